// What a run needs from the operating system, behind an interface that tests
// and in-process runs replace.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_source.h"
#include "platform/output_stream.h"

namespace nolk {

// What a directory entry is, as the entry itself says (a link is not
// followed).
enum class EntryType { kRegular, kDirectory, kSymlink, kOther };

struct DirEntry {
  std::string name;  // the entry's own name, without the directory's
  EntryType type = EntryType::kOther;
};

// A file that a directory walk found, opened.
struct FoundFile {
  std::unique_ptr<ByteSource> source;  // nullptr: not opened
  bool passed_over = false;            // not a regular file (any more): no message
  bool no_descriptor = false;          // the process holds all the files it may
};

class Directory;

// A subdirectory that a walk listed, opened.
struct FoundDirectory {
  std::unique_ptr<Directory> directory;  // nullptr: not opened
  bool passed_over = false;              // not a directory (any more), a link: no message
  bool no_descriptor = false;            // the process holds all the files it may
};

// A directory that a walk has open. Its entries are opened through it
// rather than by a path from the top, so that a directory on the way that
// is swapped for a link after it was listed leads nowhere else, and a path
// may grow longer than the system would take. What it holds is the host's.
class Directory {
 public:
  virtual ~Directory() = default;
  // Appends the entries ("." and ".." left out) in the order the system
  // gives them; false when it cannot be read.
  virtual bool list(std::vector<DirEntry>& entries) = 0;
  // The entry `name`, listed as a directory; a link is never followed.
  virtual FoundDirectory open_subdirectory(const std::string& name) = 0;
  // The entry `name`, listed as a regular file: a link is not followed, and
  // anything that is not a regular file by now is passed over.
  virtual FoundFile open_file(const std::string& name) = 0;
  // Lets go of what the system holds open for it, so that a deep walk holds
  // only so much; it stays closed until reopen_above.
  virtual void close() {}
  // Opens it again as the directory that `child`, opened through it, lies
  // in; false when that is no longer this directory (the tree was moved),
  // or when the process holds all the files it may (`no_descriptor`).
  virtual bool reopen_above(Directory& /*child*/, bool& no_descriptor) {
    no_descriptor = false;
    return true;
  }
};

class Host {
 public:
  virtual ~Host() = default;
  // The running program's own path; empty when it cannot be told.
  virtual std::string program_path() = 0;
  // True when standard input is a character device (terminal, null device,
  // serial port) or is closed.
  virtual bool stdin_is_char_device() = 0;
  // Opens a named file for reading as untranslated bytes; nullptr when it
  // cannot be opened or is a directory. A FIFO, a socket or a device is read
  // in order as its bytes arrive.
  virtual std::unique_ptr<ByteSource> open_file(const std::string& path) = 0;
  // open_file, telling too whether it failed because the process holds all
  // the files it may (then another thread that lets one go makes room).
  virtual std::unique_ptr<ByteSource> open_input(const std::string& path, bool& no_descriptor) {
    no_descriptor = false;
    return open_file(path);
  }
  // Opens a named file to be read once from start to end (table files), so
  // that a pipe works too; nullptr as for open_file. By default the source
  // that open_file gives, read in order.
  virtual std::unique_ptr<ByteReader> open_reader(const std::string& path);
  // Standard input; one that cannot seek (a pipe, a socket) is read in
  // order as its bytes arrive. nullptr when it cannot be used.
  virtual std::unique_ptr<ByteSource> open_stdin() = 0;
  virtual OutputStream& out() = 0;
  virtual OutputStream& err() = 0;
  // The file standard output writes to, when that is a regular file.
  virtual std::optional<FileId> output_file() { return std::nullopt; }
  // True when `path` names a directory (a link is followed).
  virtual bool is_directory(const std::string& /*path*/) { return false; }
  // Appends the entries of the directory `path` ("." and ".." left out) in
  // the order the system gives them; false when it cannot be read. A link
  // at `path` itself is followed only when `follow_link`.
  virtual bool list_directory(const std::string& /*path*/, bool /*follow_link*/,
                              std::vector<DirEntry>& /*entries*/) {
    return false;
  }
  // Opens a file that a directory walk listed as regular: a link is not
  // followed, and anything that is not a regular file by now is passed over.
  virtual FoundFile open_found_file(const std::string& path) { return {open_file(path)}; }
  // Opens the directory `path` for a walk (a link at `path` itself is
  // followed only when `follow_link`); no directory when it cannot be
  // opened (`no_descriptor`: for want of files the process may hold). By
  // default a directory reached by its path, through list_directory and
  // open_found_file.
  virtual FoundDirectory open_directory(const std::string& path, bool follow_link);
  // The number of processors the process may run on (at least 1).
  virtual unsigned processor_count() { return 1; }
  // The most files the process may hold open at once; 0 when no bound is
  // known.
  virtual size_t open_file_limit() { return 0; }
  // A word that the option scan takes as text (the pattern, a -re
  // expression, the ruled-line characters of -K c), in the code page 932
  // form the run uses; the result lives as long as the host. May throw
  // FatalError. Words are code page 932 already unless a host says
  // otherwise.
  // Whether inputs are read in the encoding their first bytes tell, unless
  // --encoding says otherwise (the UTF-8 companion command); else they are
  // code page 932.
  virtual bool detects_encodings() { return false; }
  virtual const char* text_word(const char* word) { return word; }
  // Whether the run starts from the defaults a Linux user expects rather
  // than the classic ones: a line feed ends a line (as under -L), and the
  // pattern is read as the text is (as under -N).
  virtual bool unix_defaults() { return false; }
  // True when standard output is a terminal (for --color=auto).
  virtual bool stdout_is_terminal() { return false; }
  // An environment variable's value; nullptr when it is unset.
  virtual const char* env(const char* /*name*/) { return nullptr; }
  // The system's path form. Where the last part of `path` begins: after its
  // last directory separator (`path.size()` when it ends in one).
  virtual size_t name_start(std::string_view path) const;
  // What joins a directory's name and an entry's in the names a walk makes.
  virtual char path_separator() const { return '/'; }
  // The program's name as --version shows it, from its path.
  virtual std::string program_name(const std::string& path) const;
};

}  // namespace nolk

// The real operating system: Windows, or POSIX.
#ifdef _WIN32
#include "platform/host_windows.h"
#else
#include "platform/mapped_file.h"

namespace nolk {

// A file descriptor read in order with read().
class FdReader : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override;
  long read(uint8_t* buf, size_t n) override;

 private:
  int fd_;
};

// A sink that writes to a file descriptor. A closed pipe (EPIPE, when
// SIGPIPE is ignored) throws OutputClosed; other failures throw WriteError.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(const uint8_t* data, size_t n) override;

 private:
  int fd_;
};

// Opens each of descriptors 0, 1 and 2 that is closed read-only on
// /dev/null, so that no file the run opens can take its place: a write to
// it then fails instead of landing in that file. Returns the set of those
// that were closed, bit n for descriptor n.
unsigned claim_standard_descriptors();

// The real operating system. Claims the standard descriptors when it is
// made, so it is made before anything is opened. Standard error remembers
// a failed write and the run goes on (Host::err().failed()).
class SystemHost : public Host {
 public:
  explicit SystemHost(const char* argv0);
  ~SystemHost() override;
  std::string program_path() override;
  bool stdin_is_char_device() override;
  std::unique_ptr<ByteSource> open_file(const std::string& path) override;
  std::unique_ptr<ByteSource> open_input(const std::string& path, bool& no_descriptor) override;
  std::unique_ptr<ByteReader> open_reader(const std::string& path) override;
  std::unique_ptr<ByteSource> open_stdin() override;
  OutputStream& out() override { return out_; }
  OutputStream& err() override { return err_; }
  bool stdout_is_terminal() override;
  const char* env(const char* name) override;
  std::optional<FileId> output_file() override;
  bool is_directory(const std::string& path) override;
  FoundDirectory open_directory(const std::string& path, bool follow_link) override;
  unsigned processor_count() override;
  size_t open_file_limit() override;

 private:
  // Nothing here needs memory beyond the stream buffers, which the streams
  // can do without: an allocation that fails meets the run's handling.
  unsigned closed_at_start_;  // from claim_standard_descriptors
  const char* argv0_;
  FdSink out_sink_;
  FdSink err_sink_;
  OutputStream out_;
  OutputStream err_;
};

// A byte source over an open file descriptor, read with pread.
class FdSource : public ByteSource {
 public:
  FdSource(int fd, int64_t start, bool owns);
  // With what fstat told of the file: its identity, when it is a regular
  // file, and its size.
  FdSource(int fd, int64_t start, bool owns, std::optional<FileId> id, int64_t size)
      : fd_(fd), start_(start), owns_(owns), id_(id), size_(id ? size : -1) {}
  ~FdSource() override;
  long read_at(int64_t offset, uint8_t* buf, size_t n) override;
  // A regular file of at least kMapFrom bytes, read from its start, may be
  // read in place (view_at) from a mapping of the size it was opened with,
  // made at the first view_at; the bytes past that size are read. Smaller
  // files are read faster than mapped.
  static constexpr int64_t kMapFrom = 1 << 20;
  void allow_mapping() { may_map_ = true; }
  long view_at(int64_t offset, size_t n, const uint8_t*& data) override;
  int64_t start_offset() const override { return start_; }
  std::string error_reason() const override { return reason_; }
  std::optional<FileId> file_id() const override { return id_; }
  int64_t size_when_opened() const override { return size_; }
  // Asks the file system (SEEK_DATA); the descriptor's own offset, which
  // standard input shares with others, is left where it was.
  int64_t data_after_hole(int64_t offset) const override;

 private:
  int fd_;
  int64_t start_;
  bool owns_;
  std::string reason_;
  std::optional<FileId> id_;  // set when fd is a regular file
  int64_t size_ = -1;
  int64_t end_seen_ = -1;  // a read ended short here, at size_
  bool may_map_ = false;
  std::unique_ptr<MappedFile> map_;
  bool map_end_checked_ = false;  // the file was looked at when reading reached the mapping's end
  // Whether the mapped bytes were the file's: false once a page of them
  // could not be had (the reason is set) or, at the mapping's end
  // (`at_end`), when the file is shorter than mapped by now (its last
  // mapped page then reads as NUL bytes past the new end, without a fault).
  bool mapping_held(bool at_end);
};

}  // namespace nolk
#endif
