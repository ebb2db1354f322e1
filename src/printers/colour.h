// Colour on the output, in the terminal's SGR sequences with grep's default
// colours: file names 35, line numbers 32, separators 36, matched text 01;31.
// Each coloured part is closed by the reset sequence.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/byte_stream.h"

namespace nolk::sgr {

inline constexpr std::string_view NAME = "\33[35m";
inline constexpr std::string_view NUMBER = "\33[32m";
inline constexpr std::string_view SEPARATOR = "\33[36m";
inline constexpr std::string_view MATCH = "\33[01;31m";
inline constexpr std::string_view END = "\33[m";

}  // namespace nolk::sgr

namespace nolk {

// The separator of a matched line's tag, and of a context line's.
inline constexpr char MATCH_SEPARATOR = ':';
inline constexpr char CONTEXT_SEPARATOR = '-';

// A name as the system spells it (a file name, the -t word), coloured when
// `colour`.
void write_name(OutputStream& out, std::string_view name, bool colour);
// The tag of a written line: name, blank, 1-based line number, separator,
// blank. Without colour and with ':' it is the tag of -t byte for byte.
void write_line_tag(OutputStream& out, std::string_view name, uint64_t line_number, char separator,
                    bool colour);
// The line "--" between groups of context lines that do not touch.
void write_group_separator(OutputStream& out, bool colour);

}  // namespace nolk
