#include "equiv/listing.h"

#include "equiv/expr_parser.h"

namespace nolk {

void write_escaped_byte(OutputStream& out, uint8_t byte) {
  if (byte == EQUIV_ESCAPE || byte == EQUIV_SEPARATOR) out.put(EQUIV_ESCAPE);
  out.put(byte);
}

void write_equiv_code(OutputStream& out, SjisCode code) {
  unsigned high = code >> 8;
  unsigned low = code & 0xFF;
  if (is_sjis_lead(high)) {
    out.put(static_cast<uint8_t>(high));
    out.put(static_cast<uint8_t>(low));
    return;
  }
  if (high != 0) write_escaped_byte(out, static_cast<uint8_t>(high));
  write_escaped_byte(out, static_cast<uint8_t>(low));
}

static void write_entry_tail(OutputStream& out, SjisCode replacement) {
  out.put(EQUIV_SEPARATOR);
  if (replacement != 0) write_equiv_code(out, replacement);
  out.put(EQUIV_SEPARATOR);
  out.put('\n');
}

void print_equivalences(const EquivTable& table, OutputStream& out) {
  for (int i = 0; i < table.single_count; ++i) {
    out.put(EQUIV_SEPARATOR);
    write_escaped_byte(out, table.single_sources[i]);
    write_entry_tail(out, table.single_replacements[i]);
  }
  for (int i = 0; i < table.double_count; ++i) {
    out.put(EQUIV_SEPARATOR);
    write_equiv_code(out, table.double_sources[i]);
    write_entry_tail(out, table.double_replacements[i]);
  }
}

}  // namespace nolk
