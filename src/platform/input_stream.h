// The buffered input stream: reads with get / push back / tell / seek over a
// replaceable byte source.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/line_end_rule.h"
#include "platform/uninitialized_allocator.h"

namespace nolk {

// Buffered reader. A seek to a position inside the buffered data only moves
// the read position; a refill keeps the bytes before the read position that
// the reader still needs (from fill's keep_from, or from a hold at most an
// eighth of the buffer back; an eighth of the buffer when get() refills), up
// to half the buffer, so that a seek back across the refill costs no new
// read. A seek outside the buffered data keeps that data aside in a second
// buffer, so that a reader that goes back and forth between two places (a
// search that looks far ahead and comes back) reads each only once.
//
// Where the source holds its bytes in memory (ByteSource::view_at, a mapped
// file), the buffer is a window onto them instead: a refill moves the
// window, copies nothing, and keeps every byte from keep_from on; the bytes
// past what the source holds are read into the buffer as before.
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
  // list, say) reads little more, and touches only the buffer's first pages,
  // each a fault when fresh. Later reads fill the buffer.
  static constexpr size_t kFirstReadSize = 16 * 1024;

  // The buffer holds `buffer_size` bytes, or fewer when the source's size
  // tells that fewer are left to read.
  explicit InputStream(ByteSource& source,
                       size_t buffer_size = kDefaultBufferSize);
  // Storage a stream takes its buffers from and gives back when it goes, so
  // that a thread that reads many inputs one after another allocates them
  // once. What it holds in between is never read as data.
  struct Buffers {
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> main;
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> other;
  };
  InputStream(ByteSource& source, size_t buffer_size, Buffers& lent);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Next byte 0..255, or -1 at the end of the data or on a read error.
  int get() {
    if (pos_ < len_) return base_[pos_++];
    return refill();
  }
  // Pushes back the byte just read by get().
  void unget() { --pos_; }

  // Which bytes end the input's lines; set before the first read. Under
  // kCrOrLoneLf whether a line feed ends a line depends on the byte before
  // it, so the stream keeps that byte at hand: it lets the source release
  // no byte at or after the one before what it lets go, and remembers the
  // byte before its buffer.
  LineEndRule line_ends() const { return line_ends_; }
  void set_line_ends(LineEndRule ends) { line_ends_ = ends; }
  // The stored byte before the read position, -1 at the start of the
  // source (a line feed there follows no carriage return) or when it
  // cannot be read.
  int byte_before() {
    if (pos_ > 0) return base_[pos_ - 1];
    return byte_before_buffer();
  }
  // Whether the byte before the read position is a carriage return.
  bool after_cr() { return byte_before() == '\r'; }
  // The stored byte before `offset` where it is at hand without a read:
  // -1 at the start of the source, kNotAtHand when it is not buffered.
  static constexpr int kNotAtHand = -2;
  int byte_before(int64_t offset) const {
    if (offset <= source_.start_offset()) return -1;
    if (offset > buf_start_ && offset <= buf_start_ + static_cast<int64_t>(len_)) {
      return base_[static_cast<size_t>(offset - 1 - buf_start_)];
    }
    if (offset == buf_start_ && before_ >= -1) return before_;
    return kNotAtHand;
  }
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
  const uint8_t* data() const { return base_ + pos_; }
  size_t available() const { return len_ - pos_; }
  void skip(size_t n) { pos_ += n; }
  // Offset of the first buffered byte, and the buffer's size (the window's,
  // where the bytes are read in place): for scans back over what is
  // buffered.
  int64_t buffer_start() const { return buf_start_; }
  size_t buffer_capacity() const { return buf_.size(); }
  // Just past the last buffered byte.
  int64_t buffer_end() const { return buf_start_ + static_cast<int64_t>(len_); }
  // The bytes [from, to) where they lie in the buffer, or null when not all
  // of them are buffered. Valid until the next fill.
  const uint8_t* buffered(int64_t from, int64_t to) const {
    if (from < buf_start_ || from > to || to > buf_start_ + static_cast<int64_t>(len_)) return nullptr;
    return base_ + (from - buf_start_);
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
  // The stored offset of the text at `offset` (ByteSource::stored_offset).
  int64_t stored_offset(int64_t offset, bool past_silent) { return source_.stored_offset(offset, past_silent); }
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
    pin_place_ = nullptr;
  }
  void unpin() {
    pin_from_ = pin_to_ = -1;
    pin_copied_ = false;
    pin_place_ = nullptr;
  }
  // The bytes [from, to): pinned, or else buffered; null when they are
  // neither. `readable`: how many bytes from there may be read, at least
  // to - from (up to the end of the buffer's storage when buffered).
  const uint8_t* pinned(int64_t from, int64_t to, size_t& readable) const {
    if (pin_copied_ && from == pin_from_ && to == pin_to_) {
      if (pin_place_) {
        readable = static_cast<size_t>(pin_place_end_ - pin_place_);
        return pin_place_;
      }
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
  // buffered data and it are stale (or, in place, the source's next ones)
  // but may be read, by copies that go in whole vectors.
  const uint8_t* storage_end() const { return base_end_; }
  // The buffered bytes are buf_'s again.
  void use_buffer() {
    in_place_ = false;
    base_ = buf_.data();
    base_end_ = base_ + buf_.size();
  }
  // A seek outside the buffered data: into the other buffer when it holds
  // `offset`, else the buffer starts again, empty, at `offset` (the data it
  // held becomes the other buffer).
  void restart_at(int64_t offset);
  // Copies the pinned bytes aside (or, in place, notes where they lie) when
  // the buffer is to let go of the bytes before `keep_from`.
  void save_pin(int64_t keep_from) {
    if (pin_from_ >= 0 && !pin_copied_ && pin_from_ < keep_from) save_pin_bytes();
  }
  void save_pin_bytes();
  bool load(int64_t keep_from, int64_t release_to);
  int byte_before_buffer();

  ByteSource& source_;
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> buf_;
  // The buffered bytes, at buf_start_: buf_'s, or the source's read in
  // place (in_place_), readable up to base_end_.
  const uint8_t* base_;
  const uint8_t* base_end_;
  bool in_place_ = false;
  int64_t buf_start_;
  size_t pos_ = 0;
  size_t len_ = 0;
  // The stored byte before buf_start_ (-1: none), or kNotAtHand.
  int before_ = -1;
  // The data buffered before the last far seek.
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> other_;
  int64_t other_start_ = 0;
  size_t other_len_ = 0;
  int other_before_ = kNotAtHand;
  LineEndRule line_ends_ = LineEndRule::kCr;
  bool read_error_ = false;
  bool read_once_ = false;  // the first read has been made
  int64_t release_ = INT64_MIN;
  int64_t hold_ = kNoHold;
  int64_t pin_from_ = -1;
  int64_t pin_to_ = -1;
  bool pin_copied_ = false;
  std::string pin_copy_;
  // Pinned bytes read in place: they stay there, readable to pin_place_end_.
  const uint8_t* pin_place_ = nullptr;
  const uint8_t* pin_place_end_ = nullptr;
  Buffers* lent_ = nullptr;  // where the buffers go back to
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

}  // namespace nolk
