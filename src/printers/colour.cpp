/*
 * Composes the tags and group separators around output lines, closing each coloured part with its
 * own reset so no colour reaches the text after it.
 */
#include "printers/colour.h"

#include "search/tags.h"

namespace nolk {

void write_name(OutputStream& out, std::string_view name, bool colour) {
  if (colour) out.write(sgr::NAME);
  out.write_name(name);
  if (colour) out.write(sgr::END);
}

void write_line_tag(OutputStream& out, std::string_view name, uint64_t line_number, char separator,
                    bool colour) {
  // write_tag takes no separator, so a context line's '-' is composed below even without colour.
  if (!colour && separator == MATCH_SEPARATOR) {
    write_tag(out, name, line_number);
    return;
  }
  write_name(out, name, colour);
  out.put(' ');
  if (colour) out.write(sgr::NUMBER);
  write_decimal(out, line_number);
  if (colour) {
    out.write(sgr::END);
    out.write(sgr::SEPARATOR);
  }
  out.put(static_cast<uint8_t>(separator));
  if (colour) out.write(sgr::END);
  out.put(' ');
}

void write_group_separator(OutputStream& out, bool colour) {
  if (colour) out.write(sgr::SEPARATOR);
  out.write("--");
  // Reset before the line end, so the colour stays on this line.
  if (colour) out.write(sgr::END);
  out.write("\r\n");
}

}  // namespace nolk
