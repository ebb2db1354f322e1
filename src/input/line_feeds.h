// Line feeds as line ends (-L) where the readers of line ends cannot tell
// them from the stored bytes (the equivalence table makes or takes line
// ends, or reads a line feed: see lone_lf_reads_as_cr): a byte source that
// presents every line feed not preceded by a carriage return as a carriage
// return. The reader, both
// engines and their block scans and the printers see a line end there
// exactly as they see a carriage return, and nothing else changes: CR LF
// stays CR LF (the printer steps over its line feed as always), LF LF
// becomes CR CR (an empty line), a lead byte before the line feed reads as a
// lead byte before a carriage return, and a written line, which stops before
// its line end, is still its stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_source.h"

namespace nolk {

// The passes present_line_feeds can make: the widest vectors the machine
// has, or one named (tests compare each with the byte-by-byte one).
enum class LineFeedPass { kWidest, kAvx512, kAvx2, kSse2, kBytes };

// Whether the machine can make `pass`.
bool line_feed_pass_available(LineFeedPass pass);

// Rewrites the line feeds of buf[0..n) that follow no carriage return;
// `after_cr` tells whether the byte before buf[0] was one.
void present_line_feeds(uint8_t* buf, size_t n, bool after_cr,
                        LineFeedPass pass = LineFeedPass::kWidest);

class LineFeedSource : public ByteSource {
 public:
  // The byte before the search start counts as no carriage return.
  explicit LineFeedSource(ByteSource& raw) : raw_(raw), start_(raw.start_offset()) {}
  long read_at(int64_t offset, uint8_t* buf, size_t n) override;
  int64_t start_offset() const override { return start_; }
  // One byte more is kept: a read at the release point looks at the byte
  // before it (none before the search start).
  void release_before(int64_t offset) override {
    raw_.release_before(offset > start_ ? offset - 1 : offset);
  }
  std::string error_reason() const override { return raw_.error_reason(); }
  // Offsets and NUL bytes are the raw source's.
  int64_t size_when_opened() const override { return raw_.size_when_opened(); }
  int64_t data_after_hole(int64_t offset) const override { return raw_.data_after_hole(offset); }
  int64_t stored_offset(int64_t offset, bool past_silent) override {
    return raw_.stored_offset(offset, past_silent);
  }

 private:
  ByteSource& raw_;
  int64_t start_;
  // The stored byte before `next_` (just past the last read) was a CR: a read
  // that goes on from there needs no look back.
  int64_t next_ = -1;
  bool next_after_cr_ = false;
};

}  // namespace nolk
