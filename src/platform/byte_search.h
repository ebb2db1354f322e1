// Byte searches that the C library does faster than a loop, where the one
// we want is an extension of the system's library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolk {

// The last byte equal to `byte` in d[0, n), or null.
const uint8_t* find_last_byte(const uint8_t* d, size_t n, uint8_t byte);

}  // namespace nolk
