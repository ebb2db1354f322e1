// The match engine: a left-to-right search of the normalised character
// stream with backtracking through the input's own seek. It writes every line
// on which an occurrence begins, once, as stored, followed by CR LF.
//
// This character-at-a-time engine is the definition of what a search finds;
// any faster engine must give exactly its output.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/settings.h"
#include "input/equiv_table.h"
#include "platform/byte_stream.h"

namespace nolk {

class SearchCache;

enum MatchState {
  MATCH_INIT,
  MATCH_FIRST,  // no candidate open: looking for the pattern's first character
  MATCH_PLAIN,  // candidate open, plain mode: no gaps, across line ends
  MATCH_SPAN,   // candidate open, fuzzy or ruled mode: within the line limit
  MATCH_FOUND,  // pattern complete: report
  MATCH_MISS,   // candidate failed: go back to just after its first character
  MATCH_DONE,
};

struct SearchJob {
  const SearchSettings& settings;
  const EquivLookup& equiv;
  const char* pattern;  // NUL-terminated, compared as written
  std::string_view name;  // the name that tags show
  // Where the fast engine keeps its compiled tables from one search to the
  // next; none: they are compiled for this search alone.
  SearchCache* cache = nullptr;
  // Run the character-by-character engine instead of the fast one.
  bool reference = false;
};

// Searches `in` from its current position to its end; returns the number of
// lines written to `out`. Runs the fast engine, whose output is this
// engine's, or this engine when job.reference is set.
uint64_t search_stream(const SearchJob& job, InputStream& in, OutputStream& out);

// The same search, character by character: the definition of the result.
uint64_t search_stream_reference(const SearchJob& job, InputStream& in, OutputStream& out);

// Copies line bytes from `line_start` (stepping over a line feed there when
// `skip_lf`) up to the next carriage return or the end of input, then writes
// CR LF. Leaves the input where it was.
void report_line(InputStream& in, OutputStream& out, int64_t line_start, bool skip_lf);

// The comparison rule: a text code matches a pattern character when they are
// equal, or under the case fold when the pattern character is a..z and the
// text code is the upper-case letter the reader delivers for it.
inline bool code_matches(TextChar c, SjisCode p, bool fold_case) {
  if (c == p) return true;
  return fold_case && p >= 'a' && p <= 'z' && c == p - 0x20;
}

}  // namespace nolk
