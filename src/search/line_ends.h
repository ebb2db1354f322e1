// Scans for line ends in stored bytes, by the rule of platform/line_end_rule.h.
// They are told whether the byte before d[0] is a carriage return, so that
// the rule holds across the edges of buffers and pieces (at the start of an
// input there is none: false).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line_end_rule.h"

namespace nolk {

// The first line end in d[0, n), or n when there is none.
size_t find_line_end(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr);
// The last line end in d[0, n), or n when there is none.
size_t find_last_line_end(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr);
// The number of line ends in d[0, n).
size_t count_line_ends(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr);

}  // namespace nolk
