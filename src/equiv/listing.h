// The listing of the equivalence table in expression syntax, one entry per
// line, single-byte list first; it loads back as a table file.
#pragma once

#include "input/equiv_table.h"
#include "platform/byte_stream.h"

namespace nolk {

// A backslash as two backslashes, a slash as backslash slash, else the byte.
void write_escaped_byte(OutputStream& out, uint8_t byte);
// A code with a lead-byte high half raw; otherwise each byte escaped.
void write_equiv_code(OutputStream& out, SjisCode code);
void print_equivalences(const EquivTable& table, OutputStream& out);

}  // namespace nolk
