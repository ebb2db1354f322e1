// The byte searches where the C library has no memrchr.
#include "platform/byte_search.h"

namespace nolk {

const uint8_t* find_last_byte(const uint8_t* d, size_t n, uint8_t byte) {
  while (n > 0) {
    if (d[--n] == byte) return d + n;
  }
  return nullptr;
}

}  // namespace nolk
