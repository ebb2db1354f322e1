// Colour on the output, in the terminal's SGR sequences with grep's default
// colours: file names 35, line numbers 32, separators 36, matched text 01;31.
// Each coloured part is closed by the reset sequence.
#pragma once

#include <string_view>

namespace nolk::sgr {

inline constexpr std::string_view kName = "\33[35m";
inline constexpr std::string_view kNumber = "\33[32m";
inline constexpr std::string_view kSeparator = "\33[36m";
inline constexpr std::string_view kMatch = "\33[01;31m";
inline constexpr std::string_view kEnd = "\33[m";

}  // namespace nolk::sgr
