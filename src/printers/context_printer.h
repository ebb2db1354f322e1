// The line printer with context and colour: each line on which an
// occurrence begins, once, with up to `before` lines ahead of it and `after`
// lines behind it (-B, -A, -C). Context lines are tagged with '-' where a
// matched line has ':', and a line "--" stands between groups that do not
// touch. With colour, every occurrence that begins on a written line is
// marked on it, and the tags are coloured.
//
// The lines are the search's: each ends where the reader delivers a line
// end, so that a line has one number whether it is written as context or
// as a matched line (an equivalence that makes or takes a carriage return
// moves the line ends; a line is still written from its start up to the
// next byte 0x0D). Occurrences come in line order, so every line between
// two matched lines is unmatched: the lines after a matched line are
// written when the next occurrence on another line arrives (or at the end),
// the lines before one are found back from it, never past the last written
// line or the search start. With colour a matched line
// waits until an occurrence on another line (or the end) shows that it has
// all its marks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "printers/line_printer.h"
#include "printers/printer.h"
#include "search/search.h"

namespace nolk {

// What the context printers that write to one stream share: whether a
// group has been written, so that groups of different inputs are separated
// too.
struct ContextGroups {
  bool group_written = false;
};

// The most marks a matched line holds while it waits for more: past that,
// the line is written up to its last mark (which the next occurrence may
// still join), and the marks before it go, so that a long line of many
// occurrences costs no more than this.
inline constexpr size_t kHeldMarks = 4096;

struct LineLook {
  uint64_t before = 0;
  uint64_t after = 0;
  bool separators = false;  // context was asked for (-A, -B or -C, even 0): "--" between groups
  bool colour = false;  // the occurrences marked (the tags and "--" are coloured as the target's tags say)
};

class ContextPrinter : public Printer {
 public:
  ContextPrinter(const PrintTarget& target, const LineLook& look, const SearchJob& job,
                 int64_t search_start, ContextGroups& groups)
      : target_(target), look_(look), job_(job), search_start_(search_start), groups_(groups) {}
  SinkNeeds needs() const override {
    return {.line_numbers = target_.tags.numbers(), .every_occurrence = look_.colour};
  }
  bool occurrence(const Occurrence& o, InputStream& in) override;
  void finish(InputStream& in) override;
  void settled(int64_t before, InputStream& in) override;
  int64_t keep_from() const override;

 private:
  // Writes the lines before the matched line of `o` (the rest of the last
  // group's lines after, the separator, the lines before it).
  bool lead_in(const Occurrence& o, InputStream& in);
  bool write_matched(InputStream& in);
  // Writes line_ (with its tag, the first time) up to its last mark.
  bool write_marked_start(InputStream& in);
  bool write_line(InputStream& in, int64_t start, uint64_t line, char separator, int64_t need,
                  const std::vector<CharSpan>& marks, uint64_t column = 0);
  // The start of the line after the one at `start`, whose copy ended at
  // `copied_to` (just past its byte 0x0D, or at the end of the data).
  int64_t line_after(InputStream& in, int64_t start, int64_t copied_to);
  // Finds up to `before` lines ahead of the one at `line_start`, none
  // before `floor`: with line ends that are the bytes 0x0D, their number and
  // the first one's start (before_count_, before_first_); else starts_ holds
  // their starts.
  void lines_before(InputStream& in, int64_t floor, int64_t line_start);
  void mark(const Occurrence& o, InputStream& in) {
    need_ = std::max(need_, o.end);
    if (job_.settings.mode == MODE_PLAIN) {
      // From the first character to the last, whatever was deleted between.
      add_mark(occurrence_span(job_, in, o));
    } else {
      mark_chars(o, in);
    }
  }
  // Fuzzy and ruled mode: each found character.
  void mark_chars(const Occurrence& o, InputStream& in);
  // Adds a marked span, joined to the last one when they touch or overlap.
  void add_mark(CharSpan span) {
    if (!marks_.empty() && span.first <= marks_.back().last + 1) {
      marks_.back().last = std::max(marks_.back().last, span.last);
    } else {
      marks_.push_back(span);
    }
  }
  bool skip_lf(int64_t start) const { return start != search_start_; }

  PrintTarget target_;
  LineLook look_;
  const SearchJob& job_;
  int64_t search_start_;
  ContextGroups& groups_;

  int64_t printed_to_ = -1;   // the start of the line after the last written one; -1: none yet
  uint64_t last_line_ = 0;    // the number of the last written line
  uint64_t column_ = 0;       // --column: of line_'s first occurrence
  uint64_t after_left_ = 0;   // lines still to write after the last matched line
  bool pending_ = false;      // line_ is a matched line not written yet
  Occurrence line_;
  int64_t need_ = 0;          // how far the search read for line_'s occurrences
  std::vector<CharSpan> marks_;
  std::vector<CharSpan> chars_;  // one occurrence's characters
  HeldLine held_;                // line_, while it waits for its marks
  bool started_ = false;         // line_ is written up to resume_ (write_marked_start)
  int64_t resume_ = 0;
  uint64_t before_count_ = 0;
  int64_t before_first_ = 0;
  std::vector<int64_t> starts_;  // the lines before, nearest first
  std::deque<int64_t> ring_;     // the last line starts read forward
  const std::vector<CharSpan> no_marks_;
};

}  // namespace nolk
