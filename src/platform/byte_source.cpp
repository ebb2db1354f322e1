/*
 * Copies bytes held in memory into the caller's buffer, cutting a read short where they end.
 */
#include "platform/byte_source.h"

#include <algorithm>
#include <cstring>

namespace nolk {

long MemorySource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  if (offset < 0) return -1;
  if (offset >= static_cast<int64_t>(bytes_.size())) return 0;
  size_t count = std::min(n, bytes_.size() - static_cast<size_t>(offset));
  std::memcpy(buf, bytes_.data() + offset, count);
  return static_cast<long>(count);
}

long PrereadSource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  if (offset < start_ || offset >= end_) return source_.read_at(offset, buf, n);
  // A read across end_ stops there: with start_ 0 and end_ 100, 50 bytes asked at 80 return 20.
  const size_t count = std::min(n, static_cast<size_t>(end_ - offset));
  std::memcpy(buf, head_ + (offset - start_), count);
  return static_cast<long>(count);
}

}  // namespace nolk
