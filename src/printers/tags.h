// What names an input and a line on the output: the tags of -t and of
// grep's form, the name -l and -c write, and the numbers in them. Every
// printer writes them through these.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/output_settings.h"
#include "platform/output_stream.h"

namespace nolk {

// One digit character for 0..15 (0-9, then a-f); other values write nothing.
void write_digit(OutputStream& out, unsigned digit);
// A value in decimal without leading zeros.
void write_decimal(OutputStream& out, uint64_t value);

// The separator of a matched line's tag, and of a context line's.
inline constexpr char kMatchSeparator = ':';
inline constexpr char kContextSeparator = '-';

// The name of an input: as the system spells it (a file name, the -t word),
// or our own text (standard input's name when -t gave none); coloured when
// `colour`.
struct ShownName {
  std::string_view name;
  bool is_text = false;
};
void write_name(OutputStream& out, ShownName name, bool colour);
// The tag of a written line: under -t name, blank, 1-based line number,
// separator, blank (without colour and with ':' the tag of -t byte for
// byte); in grep's form the parts asked for, each followed by the
// separator (the name by a NUL under --null). `column` (from 1) only on a
// matched line; 0 writes none.
void write_line_tag(OutputStream& out, const TagForm& form, ShownName name, uint64_t line_number,
                    uint64_t column, char separator);
// What stands before the count of -c: under -t the name and a blank, in
// grep's form the name and ':' (or a NUL), else nothing.
void write_count_tag(OutputStream& out, const TagForm& form, ShownName name);
// What ends a name that -l writes: CR LF, or a NUL under --null.
void end_listed_name(OutputStream& out, const TagForm& form);
// The line "--" between groups of context lines that do not touch.
void write_group_separator(OutputStream& out, bool colour);

}  // namespace nolk
