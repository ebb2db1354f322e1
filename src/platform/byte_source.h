// Where an input's bytes come from: a byte source read at offsets (files,
// memory), and a reader of bytes read once in order (table files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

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
  // The bytes from `offset` on where the source holds them in memory (a
  // mapped file), to be read in place rather than copied: sets `data` to the
  // byte at `offset` and returns how many follow it there, up to the end of
  // what the source holds (0 where it holds none: read them with read_at),
  // or -1 when those bytes could not be had (error_reason says why). They
  // stay where they are while the source lives. `n`: how many of them the
  // reader is about to read, which the source may make ready.
  virtual long view_at(int64_t /*offset*/, size_t /*n*/, const uint8_t*& /*data*/) { return 0; }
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
  // Where the text at `offset` is stored, for a source that presents its
  // stored bytes in another form (a decoded input): the stored offset of the
  // character whose bytes hold `offset`. Stored bytes that give no text (a
  // byte order mark, an escape sequence) may come before that character:
  // `past_silent` asks for the offset after them, where the character's own
  // bytes begin, else the one before them (where a line as stored begins).
  // `offset` itself for a source whose offsets are the stored ones.
  virtual int64_t stored_offset(int64_t offset, bool /*past_silent*/) { return offset; }
  // For a source that opens a file of its own as it is read (a temporary
  // file): where the process holds all the files it may, it calls `wait`,
  // which waits for another input to let one go and tells whether to try
  // again. Without one it fails at once.
  virtual void set_descriptor_wait(std::function<bool()> /*wait*/) {}
};

// A source whose first bytes were read already (the sample an input's
// encoding is told from): reads of them are served from memory, the rest
// go to the source beneath, so that no byte of the input is read twice.
class PrereadSource : public ByteSource {
 public:
  // `head`: the `n` bytes of `source` from its start offset, which stay
  // where they are while this lives.
  PrereadSource(ByteSource& source, const uint8_t* head, size_t n)
      : source_(source), head_(head), start_(source.start_offset()), end_(start_ + static_cast<int64_t>(n)) {}
  std::optional<FileId> file_id() const override { return source_.file_id(); }
  int64_t size_when_opened() const override { return source_.size_when_opened(); }
  long read_at(int64_t offset, uint8_t* buf, size_t n) override;
  // The head was read from the same bytes.
  long view_at(int64_t offset, size_t n, const uint8_t*& data) override { return source_.view_at(offset, n, data); }
  int64_t start_offset() const override { return start_; }
  void release_before(int64_t offset) override { source_.release_before(offset); }
  std::string error_reason() const override { return source_.error_reason(); }
  int64_t data_after_hole(int64_t offset) const override { return source_.data_after_hole(offset); }
  int64_t stored_offset(int64_t offset, bool past_silent) override {
    return source_.stored_offset(offset, past_silent);
  }

 private:
  ByteSource& source_;
  const uint8_t* head_;
  int64_t start_, end_;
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

}  // namespace nolk
