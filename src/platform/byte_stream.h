// Buffered byte streams: the input side reads with get / push back / tell /
// seek over a replaceable byte source; the output side buffers writes into a
// replaceable sink and can translate line feeds to CR LF (text mode).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolk {

// Which file an open descriptor refers to: its device and inode.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Where an input stream's bytes come from. Positions are absolute offsets.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The file the bytes are read from, when they come from a regular file.
  virtual std::optional<FileId> file_id() const { return std::nullopt; }
  // The size of a regular file when it was opened; -1 when not known. A
  // look at the start of the file may stop there (reads still go on to the
  // end of the data, which a growing file moves).
  virtual int64_t size_when_opened() const { return -1; }
  // Reads up to n bytes at offset into buf. Returns the number read, 0 at
  // the end of the data, or -1 on a read error.
  virtual long read_at(int64_t offset, uint8_t* buf, size_t n) = 0;
  // The offset at which a search of this source begins.
  virtual int64_t start_offset() const { return 0; }
  // The reader will ask for no byte before offset again: a source that
  // cannot seek lets those bytes go. Offsets lower than one already given
  // change nothing.
  virtual void release_before(int64_t /*offset*/) {}
  // Why the last read failed, in the system's words (C locale); empty when
  // there is nothing to say.
  virtual std::string error_reason() const { return {}; }
  // Where stored data resumes at or after `offset`: the bytes in between
  // are a hole of the file, which reads as NUL bytes. `offset` itself when
  // data is stored there or the source cannot tell.
  virtual int64_t data_after_hole(int64_t offset) const { return offset; }
};

// Bytes read once, in order, from start to end (table files): a pipe will do.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to n bytes into buf. Returns the number read, 0 at the end of
  // the data, or -1 on a read error.
  virtual long read(uint8_t* buf, size_t n) = 0;
};

// A byte source over bytes held in memory (tests, fuzzing).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, int64_t start = 0)
      : bytes_(std::move(bytes)), start_(start) {}
  long read_at(int64_t offset, uint8_t* buf, size_t n) override;
  int64_t start_offset() const override { return start_; }
  int64_t size_when_opened() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
  int64_t start_;
};

// Storage that is not cleared when it is made: a reader fills its buffer
// before it reads from it, and a run that opens many small files should not
// pay for clearing a whole buffer each time.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Buffered reader. A seek to a position inside the buffered data only moves
// the read position; a refill keeps the bytes before the read position that
// the reader still needs (from fill's keep_from, or from a hold at most an
// eighth of the buffer back; an eighth of the buffer when get() refills), up
// to half the buffer, so that a seek back across the refill costs no new
// read. A seek outside the buffered data keeps that data aside in a second
// buffer, so that a reader that goes back and forth between two places (a
// search that looks far ahead and comes back) reads each only once.
class InputStream {
 public:
  static constexpr size_t kDefaultBufferSize = 256 * 1024;
  // The smallest buffer the program reads with, the one table files get:
  // 32,767 bytes (0x7FFF, the largest positive 16-bit count). The stream
  // itself works with any size of at least one byte; tests use tiny buffers
  // so that candidates and reports cross refills all the time.
  static constexpr size_t kMinBufferSize = 32767;
  // The first read of a stream asks for at most this much: about what a
  // first scan needs, so that a search that ends at its first line (a file
  // list, say) reads little more. Later reads fill the buffer.
  static constexpr size_t kFirstReadSize = 64 * 1024;

  // The buffer holds `buffer_size` bytes, or fewer when the source's size
  // tells that fewer are left to read.
  explicit InputStream(ByteSource& source,
                       size_t buffer_size = kDefaultBufferSize);

  // Next byte 0..255, or -1 at the end of the data or on a read error.
  int get() {
    if (pos_ < len_) return buf_[pos_++];
    return refill();
  }
  // Pushes back the byte just read by get().
  void unget() { --pos_; }
  int64_t tell() const { return buf_start_ + static_cast<int64_t>(pos_); }
  void seek(int64_t offset) {
    if (offset >= buf_start_ && offset <= buf_start_ + static_cast<int64_t>(len_)) {
      pos_ = static_cast<size_t>(offset - buf_start_);
      return;
    }
    restart_at(offset);
  }
  // True once a read of the source has failed. From then on only the bytes
  // already buffered are delivered.
  bool read_error() const { return read_error_; }
  // The source's reason for the failed read (empty when it gives none).
  std::string error_reason() const { return read_error_ ? source_.error_reason() : std::string(); }

  // Direct access to the buffered bytes for block scanners: the bytes from
  // the read position to the end of the buffered data (may be empty).
  const uint8_t* data() const { return buf_.data() + pos_; }
  size_t available() const { return len_ - pos_; }
  void skip(size_t n) { pos_ += n; }
  // Offset of the first buffered byte, and the buffer's size: for scans
  // back over what is buffered.
  int64_t buffer_start() const { return buf_start_; }
  size_t buffer_capacity() const { return buf_.size(); }
  // Just past the last buffered byte.
  int64_t buffer_end() const { return buf_start_ + static_cast<int64_t>(len_); }
  // The bytes [from, to) where they lie in the buffer, or null when not all
  // of them are buffered. Valid until the next fill.
  const uint8_t* buffered(int64_t from, int64_t to) const {
    if (from < buf_start_ || from > to || to > buf_start_ + static_cast<int64_t>(len_)) return nullptr;
    return buf_.data() + (from - buf_start_);
  }
  // Loads more data so that available() > 0, keeping bytes from `keep_from`
  // (an offset at or before tell()) buffered when possible. Returns false at
  // the end of the data. `keep_from` is also the lowest offset the caller
  // may still seek back to: the source may let the bytes before it go (or
  // before the hold, when that is lower).
  bool fill(int64_t keep_from);
  // At the end of the buffered data, moves the read position past a hole
  // of the source that begins there (ByteSource::data_after_hole), as if
  // its NUL bytes had been read.
  void skip_hole();
  // The bytes after the read position as far as the size the source was
  // opened with tells (ByteSource::size_when_opened), or -1 when it does not.
  int64_t remaining_hint() const;

  // What the source may let go, for readers that cannot seek back at will.
  // A reader that refills through get() alone names the lowest offset it may
  // still seek back to; until it does, refills from get() let nothing go.
  void release_before(int64_t offset) { release_ = offset; }
  // Keeps the bytes from `offset` on whatever fill() and release_before()
  // say, until the hold is set again; returns the hold it replaces (kNoHold
  // when none). A printer that reads ahead and then seeks back holds the
  // start of what it prints. A hold no further back than an eighth of the
  // buffer also stays in the buffer across refills, so going back to it
  // reads nothing again.
  static constexpr int64_t kNoHold = INT64_MAX;
  int64_t hold(int64_t offset) {
    int64_t before = hold_;
    hold_ = offset;
    return before;
  }
  int64_t held() const { return hold_; }

  // Keeps the bytes [from, to), which are buffered now, at hand for pinned()
  // until the next pin or unpin: a refill or seek that lets them go from the
  // buffer copies them aside first. For a line that waits to be written
  // while the search reads on.
  void pin(int64_t from, int64_t to) {
    pin_from_ = from;
    pin_to_ = to;
    pin_copied_ = false;
  }
  void unpin() {
    pin_from_ = pin_to_ = -1;
    pin_copied_ = false;
  }
  // The bytes [from, to): pinned, or else buffered; null when they are
  // neither. `readable`: how many bytes from there may be read, at least
  // to - from (up to the end of the buffer's storage when buffered).
  const uint8_t* pinned(int64_t from, int64_t to, size_t& readable) const {
    if (pin_copied_ && from == pin_from_ && to == pin_to_) {
      readable = pin_copy_.size();
      return reinterpret_cast<const uint8_t*>(pin_copy_.data());
    }
    const uint8_t* d = buffered(from, to);
    readable = d ? static_cast<size_t>(storage_end() - d) : 0;
    return d;
  }

 private:
  int refill();
  // The end of the buffer's storage: the bytes between the end of the
  // buffered data and it are stale but may be read, by copies that go in
  // whole vectors.
  const uint8_t* storage_end() const { return buf_.data() + buf_.size(); }
  // A seek outside the buffered data: into the other buffer when it holds
  // `offset`, else the buffer starts again, empty, at `offset` (the data it
  // held becomes the other buffer).
  void restart_at(int64_t offset);
  // Copies the pinned bytes aside when the buffer is to let go of the bytes
  // before `keep_from`.
  void save_pin(int64_t keep_from) {
    if (pin_from_ >= 0 && !pin_copied_ && pin_from_ < keep_from) save_pin_bytes();
  }
  void save_pin_bytes();
  bool load(int64_t keep_from, int64_t release_to);

  ByteSource& source_;
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> buf_;
  int64_t buf_start_;
  size_t pos_ = 0;
  size_t len_ = 0;
  // The data buffered before the last far seek.
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> other_;
  int64_t other_start_ = 0;
  size_t other_len_ = 0;
  bool read_error_ = false;
  bool read_once_ = false;  // the first read has been made
  int64_t release_ = INT64_MIN;
  int64_t hold_ = kNoHold;
  int64_t pin_from_ = -1;
  int64_t pin_to_ = -1;
  bool pin_copied_ = false;
  std::string pin_copy_;
};

// Holds the bytes from an offset on while it lives; an earlier hold that is
// lower stays in force.
class ReadHold {
 public:
  ReadHold(InputStream& in, int64_t offset) : in_(in), before_(in.hold(std::min(offset, in.held()))) {}
  ~ReadHold() { in_.hold(before_); }
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;

 private:
  InputStream& in_;
  int64_t before_;
};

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
  std::string filtered_;
  const NameForm* name_form_ = nullptr;
  bool remember_failures_ = false;
  bool failed_ = false;
};

}  // namespace nolk
