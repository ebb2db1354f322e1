// The reference engine: a left-to-right search of the normalised character
// stream with backtracking through the input's own seek, one character at a
// time. It reports every line on which an occurrence begins, once (every
// occurrence when the sink asks for them).
//
// This engine is the definition of what a search finds; any faster engine
// must report exactly what it reports.
#pragma once

#include <cstdint>
#include <vector>

#include "search/search.h"

namespace nolk {

enum MatchState {
  MATCH_INIT,
  MATCH_FIRST,  // no candidate open: looking for the pattern's first character
  MATCH_PLAIN,  // candidate open, plain mode: no gaps, across line ends
  MATCH_SPAN,   // candidate open, fuzzy or ruled mode: within the line limit
  MATCH_FOUND,  // pattern complete: report
  MATCH_MISS,   // candidate failed: go back to just after its first character
  MATCH_DONE,
};

// The same search, character by character: the definition of the result.
void search_stream_reference(const SearchJob& job, InputStream& in, SearchSink& sink);

// Replays occurrence `o` from the input's position, which is o.from, and
// stops at its end, with its matched characters in `chars`.
void replay_occurrence(const SearchJob& job, InputStream& in, const Occurrence& o, std::vector<CharSpan>& chars);
// The same up to its first character only: that character's first byte, or
// -1 when the replay found none.
int64_t replay_first_char(const SearchJob& job, InputStream& in, const Occurrence& o);

}  // namespace nolk
