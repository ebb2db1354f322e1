// Equivalence table files: Shift JIS text read in text mode (carriage
// returns dropped, 0x1A ends the file), one expression per line, '#' in the
// first byte marks a comment, lines of at most EQUIV_LINE_MAX bytes.
#pragma once

#include "input/equiv_table.h"
#include "platform/input_stream.h"

namespace nolk {

inline constexpr size_t EQUIV_LINE_MAX = 256;
inline constexpr char EQUIV_COMMENT = '#';

// Loads every expression line of the file that reader reads (opened by the
// caller, who reports a file that does not open), from start to end in
// order. Throws FatalError with ERR_READ_FAILED (quoting path),
// ERR_LINE_TOO_LONG, or what the expression parser throws, these two with
// the number of the line (FatalError::line).
void load_equiv_file(EquivTable& table, ByteReader& reader, const char* path);

// The same for a file written in UTF-8 (-ru): a byte order mark at its start
// is dropped, and each line is converted to code page 932 before it is
// parsed. A line that cannot be converted throws ERR_TABLE_NOT_UTF8 or
// ERR_TABLE_NOT_CP932 with the path and the line's number.
void load_equiv_file_utf8(EquivTable& table, ByteReader& reader, const char* path);

}  // namespace nolk
