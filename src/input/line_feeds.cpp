#include "input/line_feeds.h"

#include <cstring>

namespace nolk {

void present_line_feeds(uint8_t* buf, size_t n, bool after_cr) {
  uint8_t* const end = buf + n;
  // A line feed rewritten just before another was no carriage return.
  const uint8_t* rewritten = nullptr;
  for (uint8_t* p = buf; p < end; ++p) {
    p = static_cast<uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!p) break;
    bool cr_before = p == buf ? after_cr : p[-1] == '\r' && p - 1 != rewritten;
    if (!cr_before) {
      *p = '\r';
      rewritten = p;
    }
  }
}

long LineFeedSource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  long got = raw_.read_at(offset, buf, n);
  if (got <= 0) return got;
  bool after_cr = false;
  if (offset == next_) {
    after_cr = next_after_cr_;
  } else if (offset > start_) {
    uint8_t before = 0;
    long r = raw_.read_at(offset - 1, &before, 1);
    if (r < 0) return -1;
    after_cr = r == 1 && before == '\r';
  }
  size_t len = static_cast<size_t>(got);
  next_ = offset + got;
  next_after_cr_ = buf[len - 1] == '\r';
  present_line_feeds(buf, len, after_cr);
  return got;
}

}  // namespace nolk
