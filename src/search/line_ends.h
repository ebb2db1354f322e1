// Scans for line ends in stored bytes, by the rule of platform/line_end_rule.h.
// They are told whether the byte before d[0] is a carriage return, so that
// the rule holds across the edges of buffers and pieces (at the start of an
// input there is none: false).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line_end_rule.h"

namespace nolk {

// The widest vectors the machine has, or narrower ones (tests compare each
// with the byte-by-byte scan). Every kernel finds the same.
enum class LineScanKernel : uint8_t { kWidest, kAvx2, kBytes };

// The first line end in d[0, n), or n when there is none.
size_t find_line_end(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr,
                     LineScanKernel kernel = LineScanKernel::kWidest);
// The last line end in d[0, n), or n when there is none.
size_t find_last_line_end(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr,
                          LineScanKernel kernel = LineScanKernel::kWidest);
// The number of line ends in d[0, n).
size_t count_line_ends(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr,
                       LineScanKernel kernel = LineScanKernel::kWidest);

}  // namespace nolk
