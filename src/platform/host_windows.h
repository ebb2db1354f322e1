// The real operating system on Windows. Names (file names, paths, the
// program's path, environment values) are held in UTF-8 inside and turned
// into UTF-16 at the system's calls; what the streams write goes to pipes
// and files as it is, and to a console as characters (WriteConsoleW).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_source.h"
#include "platform/output_stream.h"

namespace nolk {

// UTF-16 from UTF-8; a byte that is not UTF-8 becomes U+FFFD.
std::wstring utf8_to_wide(std::string_view utf8);
// UTF-8 from UTF-16; a lone surrogate becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view wide);
// A path as the system's wide calls take it: a long one (past the classic
// limit of 260 characters) made absolute with the \\?\ prefix, which lifts
// that limit.
std::wstring system_path(std::string_view utf8);

// The command line of wmain as UTF-8 words.
class WideArguments {
 public:
  WideArguments(int argc, wchar_t** argv);
  int count() const { return static_cast<int>(pointers_.size()); }
  const char* const* words() const { return pointers_.data(); }
  const char* program() const { return pointers_.empty() ? nullptr : pointers_[0]; }

 private:
  std::vector<std::string> words_;
  std::vector<const char*> pointers_;
};

// Turns the bytes that a stream writes into UTF-16 for a console, holding
// back the start of a character split across two writes. The bytes are
// UTF-8 unless `to_utf8` (a filter from the stream's code page to UTF-8) is
// given.
class ConsoleText {
 public:
  explicit ConsoleText(std::unique_ptr<TextFilter> to_utf8 = nullptr) : to_utf8_(std::move(to_utf8)) {}
  void convert(std::string_view bytes, std::wstring& out);

 private:
  std::unique_ptr<TextFilter> to_utf8_;
  std::string pending_;  // the start of a UTF-8 sequence
};

// Writes to a handle. A pipe whose reader has gone throws OutputClosed (the
// codes Windows and wine give for it); other failures throw WriteError. A
// console is written as characters through ConsoleText.
class HandleSink : public ByteSink {
 public:
  explicit HandleSink(void* handle);
  void write(const uint8_t* data, size_t n) override;
  bool is_console() const { return console_; }
  void set_console_text(std::unique_ptr<TextFilter> to_utf8) { text_ = ConsoleText(std::move(to_utf8)); }

 private:
  void* handle_;
  bool console_ = false;
  ConsoleText text_;
  std::wstring wide_;
};

// Reads a handle in order (table files).
class HandleReader : public ByteReader {
 public:
  explicit HandleReader(void* handle) : handle_(handle) {}
  ~HandleReader() override;
  long read(uint8_t* buf, size_t n) override;

 private:
  void* handle_;
};

// A file read at offsets (ReadFile with an offset of its own).
class HandleSource : public ByteSource {
 public:
  HandleSource(void* handle, int64_t start, bool owns, std::optional<FileId> id, int64_t size)
      : handle_(handle), start_(start), owns_(owns), id_(id), size_(size) {}
  ~HandleSource() override;
  long read_at(int64_t offset, uint8_t* buf, size_t n) override;
  int64_t start_offset() const override { return start_; }
  std::string error_reason() const override { return reason_; }
  std::optional<FileId> file_id() const override { return id_; }
  int64_t size_when_opened() const override { return size_; }

 private:
  void* handle_;
  int64_t start_;
  bool owns_;
  std::optional<FileId> id_;
  int64_t size_;
  int64_t end_seen_ = -1;  // a read ended short here, at size_
  std::string reason_;
};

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
  bool list_directory(const std::string& path, bool follow_link,
                      std::vector<DirEntry>& entries) override;
  FoundFile open_found_file(const std::string& path) override;
  unsigned processor_count() override;
  size_t name_start(std::string_view path) const override;
  char path_separator() const override { return '\\'; }
  std::string program_name(const std::string& path) const override;

 protected:
  // For a front end whose streams write code page 932: `to_utf8` makes a
  // filter from it to UTF-8 for each console, and `names` shows the UTF-8
  // names in code page 932 (it must outlive the host).
  void set_cp932_streams(std::unique_ptr<TextFilter> (*to_utf8)(), const NameForm* names);

 private:
  const char* argv0_;
  HandleSink out_sink_;
  HandleSink err_sink_;
  OutputStream out_;
  OutputStream err_;
  int vt_ = -1;  // virtual-terminal processing on the console: -1 not asked yet
  std::list<std::string> env_values_;
};

}  // namespace nolk
