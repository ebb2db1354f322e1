/*
 * Finds the last match by letting memrchr scan the range from its end.
 */
#include "platform/byte_search.h"

#include <string.h>

namespace nolk {

const uint8_t* find_last_byte(const uint8_t* d, size_t n, uint8_t byte) {
  return static_cast<const uint8_t*>(::memrchr(d, byte, n));
}

}  // namespace nolk
