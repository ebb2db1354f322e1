// Helpers shared by the tests: code page 932 from readable UTF-8, an
// in-memory host for in-process runs, and running the real binary.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/host.h"
#include "search/search.h"

namespace nolk::testing {

// Converts UTF-8 text to code page 932 bytes (aborts the test on failure).
std::string sjis(const std::string& utf8);
// Converts code page 932 bytes to UTF-8, for readable failure messages.
std::string utf8(const std::string& cp932);
// Code page 932 bytes as nolk-u8 writes them (Utf8Output: LF line ends, and
// a replacement for each broken code).
std::string as_u8(const std::string& cp932);
// Each byte as two upper-case hexadecimal digits and a space.
std::string hex(const std::string& bytes);

// A host whose files, standard input and streams live in memory.
class FakeHost : public Host {
 public:
  FakeHost();
  std::string program_path() override { return program; }
  bool stdin_is_char_device() override { return !stdin_bytes.has_value(); }
  std::unique_ptr<ByteSource> open_file(const std::string& path) override;
  std::unique_ptr<ByteSource> open_stdin() override;
  OutputStream& out() override { return out_; }
  OutputStream& err() override { return err_; }
  bool stdout_is_terminal() override { return stdout_terminal; }
  const char* env(const char* name) override {
    auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  }
  bool is_directory(const std::string& path) override;
  bool list_directory(const std::string& path, bool follow_link,
                      std::vector<DirEntry>& entries) override;
  FoundFile open_found_file(const std::string& path) override;
  unsigned processor_count() override { return processors; }

  std::string program = "/usr/bin/nolk";
  std::map<std::string, std::string> files;
  // Files whose source the test makes itself (checked before `files`).
  std::map<std::string, std::function<std::unique_ptr<ByteSource>()>> sources;
  bool stdout_terminal = false;
  std::map<std::string, std::string> environment;
  // A tree: directories by path ("." holds the paths without a slash), and
  // entries that are neither files nor directories (links, FIFOs...). A
  // directory lists the files, directories and others just below it.
  std::set<std::string> dirs;
  std::map<std::string, EntryType> others;
  std::set<std::string> unreadable;  // files that do not open, directories that do not list
  unsigned processors = 1;
  std::optional<std::string> stdin_bytes;  // nullopt: standard input is a terminal
  // Each sink keeps its own bytes and adds them to `both`, as standard
  // output and standard error reach one file under 2>&1.
  class MergingSink : public StringSink {
   public:
    explicit MergingSink(std::string& both) : both_(both) {}
    void write(const uint8_t* data, size_t n) override {
      StringSink::write(data, n);
      both_.append(reinterpret_cast<const char*>(data), n);
    }

   private:
    std::string& both_;
  };
  std::string both;
  MergingSink out_sink{both};
  MergingSink err_sink{both};

 private:
  OutputStream out_;
  OutputStream err_;
};

// An input that cannot seek back at will, as a pipe: a read before the
// point the reader let go fails, and a read gives at most `most_a_read`
// bytes.
class PipeLikeSource : public ByteSource {
 public:
  explicit PipeLikeSource(std::string bytes, int64_t start = 0, size_t most_a_read = SIZE_MAX)
      : mem_(std::move(bytes), start), start_(start), most_a_read_(most_a_read) {}
  long read_at(int64_t offset, uint8_t* buf, size_t n) override {
    if (offset < released_) return -1;
    return mem_.read_at(offset, buf, std::min(n, most_a_read_));
  }
  int64_t start_offset() const override { return start_; }
  void release_before(int64_t offset) override { released_ = std::max(released_, offset); }

 private:
  MemorySource mem_;
  int64_t start_;
  size_t most_a_read_;
  int64_t released_ = 0;
};

// Bytes held in memory that a reader may read in place (ByteSource::view_at),
// as a mapped file's are: the first `in_place` of them; those after are
// read, as what a file gained after it was mapped.
class InPlaceSource : public ByteSource {
 public:
  explicit InPlaceSource(std::string bytes, size_t in_place = SIZE_MAX)
      : bytes_(std::move(bytes)), in_place_(std::min(in_place, bytes_.size())) {}
  long read_at(int64_t offset, uint8_t* buf, size_t n) override {
    if (offset < 0) return -1;
    if (offset >= static_cast<int64_t>(bytes_.size())) return 0;
    const size_t count = std::min(n, bytes_.size() - static_cast<size_t>(offset));
    std::copy_n(bytes_.data() + offset, count, buf);
    copied += count;
    return static_cast<long>(count);
  }
  long view_at(int64_t offset, size_t /*n*/, const uint8_t*& data) override {
    if (offset < 0 || offset >= static_cast<int64_t>(in_place_)) return 0;
    data = reinterpret_cast<const uint8_t*>(bytes_.data()) + offset;
    return static_cast<long>(in_place_ - static_cast<size_t>(offset));
  }
  int64_t size_when_opened() const override { return static_cast<int64_t>(bytes_.size()); }
  size_t copied = 0;  // bytes read rather than read in place

 private:
  std::string bytes_;
  size_t in_place_;
};

// A file that is cut to its first `cut` bytes once a read has reached
// `trigger`: a file truncated while it is searched.
class ShrinkingSource : public ByteSource {
 public:
  ShrinkingSource(std::string bytes, int64_t trigger, size_t cut)
      : bytes_(std::move(bytes)), trigger_(trigger), cut_(cut) {}
  long read_at(int64_t offset, uint8_t* buf, size_t n) override {
    long got = MemorySource(bytes_).read_at(offset, buf, n);
    if (got > 0 && offset + got >= trigger_ && bytes_.size() > cut_) bytes_.resize(cut_);
    return got;
  }

 private:
  std::string bytes_;
  int64_t trigger_;
  size_t cut_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::string both;  // in-process runs: both streams as one file receives them
};

// One in-process run with the given words after the program name.
RunResult run_in_process(FakeHost& host, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// How the real binary's standard input is set up.
struct Stdin {
  enum Kind { kFile, kPipe, kNull, kClosed } kind = kNull;  // kNull: /dev/null, a character device
  std::string bytes;       // kFile, kPipe
  long file_offset = 0;    // kFile: where the descriptor stands at start
  std::string path = {};   // kFile: open this existing path instead of writing bytes

  static Stdin of(Kind k) {
    Stdin s;
    s.kind = k;
    return s;
  }
  static Stdin file(std::string b, long offset = 0) {
    Stdin s = of(kFile);
    s.bytes = std::move(b);
    s.file_offset = offset;
    return s;
  }
  static Stdin pipe(std::string b) {
    Stdin s = of(kPipe);
    s.bytes = std::move(b);
    return s;
  }
  static Stdin open(std::string p, long offset = 0) {
    Stdin s = of(kFile);
    s.path = std::move(p);
    s.file_offset = offset;
    return s;
  }
};

// Runs the built nolk binary with args (and optionally another program path
// as argv[0]); stdout is read as bytes.
RunResult run_binary(const std::vector<std::string>& args, const Stdin& in = {},
                     const std::string& binary = "");
// The same with standard input /dev/null, the child taking the user and
// group ids given before exec (POSIX only; the caller must be root).
RunResult run_binary_as(unsigned uid, unsigned gid, const std::vector<std::string>& args);

// An engine (search_stream, search_stream_fast, search_stream_reference).
using Engine = void (*)(const SearchJob&, InputStream&, SearchSink&);
// Runs `engine` with the line printer writing to `out` (the tags of -t,
// showing `name`, when `tags`); returns the number of lines written.
uint64_t print_search(Engine engine, const SearchJob& job, InputStream& in, OutputStream& out,
                      std::string_view name, bool tags);

// A temporary directory removed at the end of the test program.
std::string temp_dir();
// Writes bytes to a file in the temporary directory; returns its path.
std::string write_temp_file(const std::string& name, const std::string& bytes);

}  // namespace nolk::testing
