/*
 * Chooses the engine for a search, and finds an occurrence's matched characters again by replaying
 * it from o.from with the reference engine, then seeking back.
 */
#include "search/search.h"

#include "search/fast_engine.h"
#include "search/match_engine.h"
#include "input/text_reader.h"

namespace nolk {

LineEndRule line_ends_for(const SearchJob& job) {
  return job.settings.lf_line_ends && lone_lf_reads_as_cr(job.equiv) ? LineEndRule::kCrOrLoneLf : LineEndRule::kCr;
}

void search_stream(const SearchJob& job, InputStream& in, SearchSink& sink) {
  // Without a cache the size of the input is not considered, and the fast engine runs.
  if (job.reference || (!job.fast_only && job.cache && job.cache->leave_to_reference(in.remaining_hint()))) {
    search_stream_reference(job, in, sink);
  } else {
    search_stream_fast(job, in, sink);
  }
}

void occurrence_chars(const SearchJob& job, InputStream& in, const Occurrence& o,
                      std::vector<CharSpan>& chars) {
  // The replay empties chars only at a character that is no line end; an input ending before one
  // would leave old spans.
  chars.clear();
  int64_t back = in.tell();
  in.seek(o.from);
  replay_occurrence(job, in, o, chars);
  in.seek(back);
}

std::vector<CharSpan> occurrence_chars(const SearchJob& job, InputStream& in, const Occurrence& o) {
  std::vector<CharSpan> chars;
  occurrence_chars(job, in, o, chars);
  return chars;
}

CharSpan occurrence_span_replayed(const SearchJob& job, InputStream& in, const Occurrence& o) {
  int64_t back = in.tell();
  in.seek(o.from);
  int64_t first = replay_first_char(job, in, o);
  in.seek(back);
  // With o.end 10, a first character at 4 gives {4, 9}; a replay that found none (-1) gives {9,
  // 9}.
  return {first < 0 ? o.end - 1 : first, o.end - 1};
}

}  // namespace nolk
