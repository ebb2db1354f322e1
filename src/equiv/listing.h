// The listing of the equivalence table in expression syntax, one entry per
// line, single-byte list first; it loads back as a table file. Each line is
// built whole and written at once, so that a text filter on the output sees
// complete characters.
#pragma once

#include <string>

#include "input/equiv_table.h"
#include "platform/output_stream.h"

namespace nolk {

// Appends a backslash as two backslashes, a slash as backslash slash, else
// the byte.
void write_escaped_byte(std::string& line, uint8_t byte);
// Appends a code with a lead-byte high half raw; otherwise each byte escaped.
void write_equiv_code(std::string& line, SjisCode code);
void print_equivalences(const EquivTable& table, OutputStream& out);

}  // namespace nolk
