// The buffered output stream: buffers writes into a replaceable sink and can
// translate line feeds to CR LF (text mode), with a filter for the text and a
// form for names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/uninitialized_allocator.h"

namespace nolk {

// Receives the bytes an output stream flushes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all n bytes or throws WriteError or OutputClosed.
  virtual void write(const uint8_t* data, size_t n) = 0;
};

// A failed write.
struct WriteError {};
// The reader of the output has gone (a closed pipe): nothing more can be
// written, and nothing went wrong that needs a word.
struct OutputClosed {};

class StringSink : public ByteSink {
 public:
  void write(const uint8_t* data, size_t n) override {
    bytes.append(reinterpret_cast<const char*>(data), n);
  }
  std::string bytes;
};

// Converts code page 932 text on its way out (the UTF-8 companion command
// installs one); names (file names, tag names) bypass it. A filter may hold
// back the start of a character split across two writes until the next one.
class TextFilter {
 public:
  // The most room that convert() takes beyond what `out` holds for `n`
  // bytes: three for each, what it held back before, and room to store
  // past the end.
  static constexpr size_t most_bytes(size_t n) { return 3 * n + 20; }
  virtual ~TextFilter() = default;
  virtual void convert(std::string_view text, std::string& out) = 0;
  // Converts into `room`, which holds at least most_bytes(text.size())
  // bytes, and returns the end of what it wrote; null (having taken
  // nothing) from a filter that writes only through convert().
  virtual char* convert_to(std::string_view /*text*/, char* /*room*/) { return nullptr; }
  // Gives up whatever is held back: a name or the end of the output follows.
  virtual void finish(std::string& /*out*/) {}
  // A filter of the same kind with nothing held back, for another stream
  // that must write the same bytes; nullptr when the kind cannot be copied.
  virtual std::unique_ptr<TextFilter> fresh() const { return nullptr; }
  // A character of stored text that code page 932 lacks (an input in
  // another encoding): 〓 (0x81AC) unless the filter can write it.
  virtual void foreign(char32_t /*c*/, std::string& out) { convert("\x81\xAC", out); }
};

// Shows names that the system holds in another form than the text's (names
// in UTF-8 where the text is code page 932). It converts whole names and
// keeps nothing between calls, so that streams on several threads may share
// one.
class NameForm {
 public:
  virtual ~NameForm() = default;
  virtual void convert(std::string_view name, std::string& out) const = 0;
};

class OutputStream {
 public:
  // A buffer that cannot be allocated leaves the stream unbuffered: every
  // write goes straight to the sink, so a message still gets out.
  explicit OutputStream(ByteSink& sink, size_t buffer_size = 64 * 1024);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Line flush: the buffered lines are written out at the end of every
  // write that holds a line feed, so each line leaves as it is completed
  // (a terminal, or a reader that wants lines as they come); the start of a
  // line after the last line feed stays buffered.
  void set_line_flush(bool on) { line_flush_ = on; }

  // Text mode: every line feed byte is written as CR LF.
  void set_text_mode(bool on) { text_mode_ = on; }
  // While a filter is set, text passes through it and it alone decides the
  // line ends: text mode has no effect.
  void set_filter(TextFilter* filter);
  TextFilter* filter() const { return filter_; }
  // Names pass through `form` while no filter is set (a filter's text is in
  // the names' own form already).
  void set_name_form(const NameForm* form) { name_form_ = form; }
  // Writes what the filter holds back into the buffer, as a name or the
  // end of the output would.
  void finish_filter_now() { finish_filter(); }

  // Text in code page 932.
  void put(uint8_t byte) {
    if (!filter_ && !text_mode_ && !line_flush_ && len_ < buf_.size()) {
      buf_[len_++] = byte;
      return;
    }
    char c = static_cast<char>(byte);
    write(std::string_view(&c, 1));
  }
  void write(std::string_view text) {
    if (!filter_ && !text_mode_ && !line_flush_ && !text.empty() && text.size() <= buf_.size() - len_) {
      std::memcpy(buf_.data() + len_, text.data(), text.size());
      len_ += text.size();
      return;
    }
    write_through(text);
  }
  // Room for up to n bytes of text written straight into the buffer, which
  // commit() then takes; null when the text must go through write() (a
  // filter, text mode or line flush is set, or n exceeds the buffer).
  char* room(size_t n) {
    if (filter_ || text_mode_ || line_flush_ || n > buf_.size()) return nullptr;
    if (n > buf_.size() - len_) drain();
    return buf_.data() + len_;
  }
  // Takes the first n bytes written at room().
  void commit(size_t n) { len_ += n; }
  // A name that is the system's own bytes (file or tag name): not filtered,
  // but translated in text mode like any other byte (when no filter is set).
  void write_name(std::string_view name);
  // Writes out everything buffered (and anything the filter holds back).
  // With a filter set, the last flush must come while the filter is there.
  void flush();
  // Drops the buffered bytes after the last line feed, the start of a line
  // that will not be finished, with anything the filter holds back.
  void drop_partial_line();

  // For messages: a failed write no longer throws; the stream remembers it
  // and drops everything written from then on.
  void set_remember_failures(bool on) { remember_failures_ = on; }
  // True once a write has failed in that mode.
  bool failed() const { return failed_; }
  // Bytes that are already what the sink must receive (written by a stream
  // of the same form, see take_form_of): neither filtered nor translated.
  void write_final(std::string_view bytes);
  // Makes this stream turn text into bytes as `model` does: the same text
  // mode and line flush, and a fresh copy of its filter, kept in `filter`.
  // False when the model's filter cannot be copied.
  bool take_form_of(const OutputStream& model, std::unique_ptr<TextFilter>& filter);

 private:
  void write_through(std::string_view text);
  void write_filtered(std::string_view text);
  void convert(std::string_view text);
  void convert_pending();
  void finish_filter();
  void drain();
  void raw(const char* data, size_t n);
  void raw_translated(const char* data, size_t n);
  void send(const char* data, size_t n);
  void end_of_write(std::string_view text) {
    if (line_flush_ && text.find('\n') != std::string_view::npos) drain_lines();
  }
  void drain_lines();

  ByteSink& sink_;
  std::vector<char, UninitializedAllocator<char>> buf_;
  size_t len_ = 0;
  bool text_mode_ = false;
  bool line_flush_ = false;
  TextFilter* filter_ = nullptr;
  // Text written while a filter is set, not yet through it: the filter
  // takes it in pieces of up to kPending bytes rather than a write at a
  // time (a line, its line end), and before anything else reaches the
  // buffer or the filter changes.
  std::string pending_;
  static constexpr size_t kPending = 16 * 1024;
  std::string filtered_;
  const NameForm* name_form_ = nullptr;
  bool remember_failures_ = false;
  bool failed_ = false;
};

}  // namespace nolk
