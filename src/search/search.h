// A search of one input: the pattern, the settings and the equivalence
// table, against the normalised character stream of an input stream. The
// engines report what they find to a SearchSink.
#pragma once

#include <cstdint>
#include <vector>

#include "core/settings.h"
#include "input/equiv_table.h"
#include "input/sjis.h"
#include "input/unit_rule.h"
#include "platform/input_stream.h"
#include "search/sink.h"

namespace nolk {

class SearchCache;

struct SearchJob {
  const SearchSettings& settings;
  const EquivLookup& equiv;
  const char* pattern;  // NUL-terminated, compared as written
  // Where the fast engine keeps its compiled tables from one search to the
  // next; none: they are compiled for this search alone.
  SearchCache* cache = nullptr;
  // Run the character-by-character engine instead of the fast one.
  bool reference = false;
  // Never leave a small input to the reference engine (unless `reference`).
  bool fast_only = false;
  // The input is the code page 932 view of another encoding (DecodingSource).
  bool view = false;
};

// Which bytes end lines in an input of `job`, as its InputStream is to be
// told: under -L, where the table lets the reader tell a lone line feed by
// the byte before it (lone_lf_reads_as_cr), line feeds after no carriage
// return too; else carriage returns alone (-L is then read through a
// LineFeedSource, which presents those line feeds as carriage returns).
LineEndRule line_ends_for(const SearchJob& job);

// Searches `in` from its current position to its end. Runs the fast engine,
// whose reports are the reference engine's, or the reference engine when
// job.reference is set or, unless job.fast_only is, the cache leaves a
// small input to it (SearchCache::leave_to_reference).
void search_stream(const SearchJob& job, InputStream& in, SearchSink& sink);

// The first and last byte of one matched character.
struct CharSpan {
  int64_t first = 0;
  int64_t last = 0;
};

// The characters that matched the pattern in occurrence `o` of a search of
// `in` with `job`, in pattern order (the gaps of fuzzy and ruled mode and the
// characters deleted inside a plain occurrence are not among them). Leaves
// the input where it was.
std::vector<CharSpan> occurrence_chars(const SearchJob& job, InputStream& in, const Occurrence& o);
// The same into `chars` (emptied first), whose storage is reused.
void occurrence_chars(const SearchJob& job, InputStream& in, const Occurrence& o,
                      std::vector<CharSpan>& chars);

// The same, found by replaying the occurrence up to its first character.
CharSpan occurrence_span_replayed(const SearchJob& job, InputStream& in, const Occurrence& o);

// From the first byte of the occurrence's first character to the last byte
// of its last one, without finding the characters between. Leaves the input
// where it was.
inline CharSpan occurrence_span(const SearchJob& job, InputStream& in, const Occurrence& o) {
  // Mostly the first character is the unit at o.from: then it delivers a
  // character. Otherwise a replay finds it.
  if (const uint8_t* d = in.buffered(o.from, o.from + 2)) {
    int32_t code = unit_at(job.equiv, d[0], d[1]).code;
    if (code != 0 && code != CODE_CR) return {o.from, o.end - 1};
  }
  return occurrence_span_replayed(job, in, o);
}

// The comparison rule: a text code matches a pattern character when they are
// equal, or under the case fold when the pattern character is a..z and the
// text code is the upper-case letter the reader delivers for it.
inline bool code_matches(TextChar c, SjisCode p, bool fold_case) {
  if (c == p) return true;
  return fold_case && p >= 'a' && p <= 'z' && c == p - 0x20;
}

}  // namespace nolk
