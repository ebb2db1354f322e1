// Which stored bytes end a line. A line ends at a carriage return; under -L
// also at a line feed whose previous byte is not a carriage return (the
// line feed of a CR LF belongs to its CR, and LF LF is two line ends).
#pragma once

#include <cstdint>

namespace nolk {

enum class LineEndRule : uint8_t {
  kCr,          // carriage returns alone
  kCrOrLoneLf,  // carriage returns, and line feeds after no carriage return
};

// Whether `byte` ends a line, `before` being the byte before it.
inline bool is_line_end(uint8_t byte, uint8_t before, LineEndRule ends) {
  return byte == '\r' || (ends == LineEndRule::kCrOrLoneLf && byte == '\n' && before != '\r');
}

}  // namespace nolk
