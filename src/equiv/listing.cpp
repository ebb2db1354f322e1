/*
 * Writes the table back as expression text, building each entry in one reused string: separator,
 * source, then the replacement between separators. The escaping mirrors what parse_equiv_expr
 * accepts.
 */
#include "equiv/listing.h"

#include "equiv/expr_parser.h"

namespace nolk {

void write_escaped_byte(std::string& line, uint8_t byte) {
  if (byte == EQUIV_ESCAPE || byte == EQUIV_SEPARATOR) line += EQUIV_ESCAPE;
  line += static_cast<char>(byte);
}

void write_equiv_code(std::string& line, SjisCode code) {
  unsigned high = code >> 8;
  unsigned low = code & 0xFF;
  // The trail byte must stay raw even when it equals a backslash, as in 0x815C: the parser takes
  // lead and trail together, and an added backslash would shift everything after it.
  if (is_sjis_lead(high)) {
    line += static_cast<char>(high);
    line += static_cast<char>(low);
    return;
  }
  // A zero high half means a one-byte code, so 0x002D is written as "-" alone.
  if (high != 0) write_escaped_byte(line, static_cast<uint8_t>(high));
  write_escaped_byte(line, static_cast<uint8_t>(low));
}

// Ends the line after its source: "/<replacement>/" and a line feed, which
// text mode writes as CR LF. The line goes out whole.
static void write_entry(OutputStream& out, std::string& line, SjisCode replacement) {
  line += EQUIV_SEPARATOR;
  // A deletion leaves nothing between the separators, as in "/a//".
  if (replacement != 0) write_equiv_code(line, replacement);
  line += EQUIV_SEPARATOR;
  line += '\n';
  out.write(line);
}

void print_equivalences(const EquivTable& table, OutputStream& out) {
  std::string line;
  for (int i = 0; i < table.single_count; ++i) {
    line.assign(1, EQUIV_SEPARATOR);
    write_escaped_byte(line, table.single_sources[i]);
    write_entry(out, line, table.single_replacements[i]);
  }
  for (int i = 0; i < table.double_count; ++i) {
    line.assign(1, EQUIV_SEPARATOR);
    write_equiv_code(line, table.double_sources[i]);
    write_entry(out, line, table.double_replacements[i]);
  }
}

}  // namespace nolk
