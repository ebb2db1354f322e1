// What a search reports, and to whom: the engines find occurrences and call
// a SearchSink; printers implement it and decide what becomes bytes. An
// engine writes nothing itself.
#pragma once

#include <cstdint>

#include "platform/input_stream.h"

namespace nolk {

// An occurrence of the pattern, by the line where it begins.
struct Occurrence {
  // The line, counted from 0 at the search start. Exact when the sink asks
  // for line numbers; otherwise only its order is kept.
  uint64_t line = 0;
  // The line's start marker: the search start for the first line, else just
  // past the line end before it (a line feed there is stepped over when the
  // line is written).
  int64_t line_start = 0;
  bool first_line = true;  // line_start is the search start
  // Where the engine began reading for the occurrence's first character: a
  // unit boundary, from which occurrence_chars finds its characters again.
  int64_t from = 0;
  // Ruled mode: the number of ruled-line characters before the first
  // character on its line (the cell the occurrence follows).
  uint64_t cell = 0;
  // Just past the occurrence's last byte: the search has read the input up
  // to here, so a line that ends before it when it is read again has been
  // cut since.
  int64_t end = 0;
};

// What a sink asks of the engines beyond the first occurrence on each line.
struct SinkNeeds {
  bool line_numbers = false;      // exact Occurrence::line
  bool every_occurrence = false;  // every occurrence, not only a line's first
  // The sink reads an occurrence's line back from its start marker. One
  // that does not (a count, a file list) lets the engines keep only what
  // the search itself goes back to, so that a long line never printed is
  // not held (a pipe would move it to a temporary file).
  bool reads_lines = true;
};

class SearchSink {
 public:
  virtual ~SearchSink() = default;
  virtual SinkNeeds needs() const { return {}; }
  // An occurrence begins; occurrences come in the order of their starts.
  // The sink may read `in` anywhere from o.line_start on (the engine
  // restores its position); an input that cannot seek may have let the
  // bytes before it go.
  // Returns false to end the search of this input.
  virtual bool occurrence(const Occurrence& o, InputStream& in) = 0;
  // The search has reached the end of the input (or was ended by the sink).
  virtual void finish(InputStream& /*in*/) {}
  // No occurrence still to come begins on a line that starts before
  // `before`. Told as the engine is about to read on, which on an input
  // that cannot seek may wait long for bytes: a sink that holds a whole line
  // for more occurrences on it may write it now, and one that writes the
  // lines without an occurrence may write those before `before`. It may
  // read `in` from its keep_from() up to `before`, all of which has
  // arrived (the engine restores the position, see tell_settled).
  virtual void settled(int64_t /*before*/, InputStream& /*in*/) {}
  // The lowest offset the sink will read in a later call (an occurrence or
  // the finish): the search keeps the input from there, and lets only what
  // lies before it go. kNoHold: nothing beyond each occurrence's own line
  // (nothing at all when it reads no lines).
  virtual int64_t keep_from() const { return InputStream::kNoHold; }
};

// Tells `sink` of occurrence `o`, found with the input at `in.tell()`: the
// sink may read from the occurrence's line start on, the input comes back to
// where it was, and from then on keeps what the sink still needs. Returns
// whether the search goes on. Both engines report through it.
inline bool report_occurrence(SearchSink& sink, InputStream& in, const Occurrence& o) {
  int64_t back = in.tell();
  bool go_on;
  {
    ReadHold hold(in, o.line_start);
    go_on = sink.occurrence(o, in);
  }
  in.hold(sink.keep_from());
  in.seek(back);
  return go_on;
}

// Tells `sink` that no occurrence still to come begins before the line at
// `before`, the input standing at `in.tell()`: the input comes back to where
// it was, and from then on keeps what the sink still needs.
inline void tell_settled(SearchSink& sink, InputStream& in, int64_t before) {
  int64_t back = in.tell();
  sink.settled(before, in);
  in.hold(sink.keep_from());
  in.seek(back);
}

}  // namespace nolk
