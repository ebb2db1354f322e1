// The Shift JIS text reader: one normalised character per call, with the
// equivalence table applied first and the folds after it. This is the
// definition of what the search sees; faster scanners are tested against it.
#pragma once

#include <string>
#include <string_view>

#include "input/equiv_table.h"
#include "input/fold.h"
#include "input/sjis.h"
#include "platform/input_stream.h"

namespace nolk {

// Next code of the stream after the equivalence table (never 0), or
// END_OF_INPUT. The stream is left just past the bytes the code used. Where
// the stream's lines end at line feeds too (InputStream::line_ends), a line
// feed after no carriage return reads as a carriage return.
TextChar read_text_char(InputStream& in, const EquivLookup& equiv);

// read_text_char followed by the folds selected by fold_flags.
inline TextChar next_text_char(InputStream& in, const EquivLookup& equiv, unsigned fold_flags) {
  return fold_char(read_text_char(in, equiv), fold_flags);
}

// Whether, with this table, the line ends of -L are bytes that can be found
// without reading: every line end is a byte 0x0D or a line feed after no
// carriage return, the last byte of its unit, and no entry reads a line
// feed, so that one after a carriage return is a unit of its own that
// delivers nothing. Then -L is read from the stored bytes by every reader
// of line ends; else through LineFeedSource.
bool lone_lf_reads_as_cr(const EquivLookup& equiv);

// What a pattern reads as under -N: the codes next_text_char delivers for
// `text`, each written back as one byte (below 0x100) or two, so that
// pattern_char_at reads the same codes again (a lead byte alone as a
// character is two bytes, see as_char_code). Line ends are left out: in the
// text they never take part in an occurrence. Empty when nothing is left.
std::string read_as_text(std::string_view text, const EquivLookup& equiv, unsigned fold_flags);

}  // namespace nolk
