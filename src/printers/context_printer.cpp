#include "printers/context_printer.h"

#include <algorithm>

#include "input/text_reader.h"
#include "printers/colour.h"
#include "printers/line_printer.h"

namespace nolk {

namespace {

// The longest line a colour printer copies aside; a longer one is read
// again when it is written.
constexpr size_t kHoldLimit = 64 * 1024;

}  // namespace

bool ContextPrinter::occurrence(const Occurrence& o, InputStream& in) {
  if (pending_) {
    if (o.line_start == line_.line_start) {
      if (marks_.size() >= kHeldMarks && !write_marked_start(in)) return false;
      mark(o, in);
      return true;
    }
    if (!write_matched(in)) return false;
  }
  // Without context (colour alone) nothing comes before the line.
  if (look_.separators && !lead_in(o, in)) return false;
  line_ = o;
  column_ = target_.tags.column ? occurrence_column(job_, in, o) : 0;
  need_ = o.end;
  marks_.clear();
  started_ = false;
  pending_ = true;
  ++lines_;
  if (!look_.colour) return write_matched(in);
  // The line is taken now, while the engine still has it buffered: read
  // again later, when it is written, it could cost two reads of the input
  // (there and back). Mostly it is buffered to its end and is pinned where
  // it lies (copied aside only if the search reads on past it before it is
  // written); else it is copied aside now.
  if (locate_line(in, o.line_start, skip_lf(o.line_start), held_)) {
    in.pin(held_.from, held_.to);
  } else {
    copy_line(in, o.line_start, skip_lf(o.line_start), o.end, kHoldLimit, held_);
  }
  mark(o, in);
  if (held_.whole && held_.read.cut) return write_matched(in);
  return true;
}

void ContextPrinter::finish(InputStream& in) {
  if (cut_) return;
  if (pending_ && !write_matched(in)) return;
  while (after_left_ > 0 && printed_to_ >= 0 && line_at(in, printed_to_, skip_lf(printed_to_))) {
    if (!write_line(in, printed_to_, last_line_ + 1, kContextSeparator, 0, no_marks_)) return;
    --after_left_;
  }
}

// A matched line that waits for its colour marks is written as soon as no
// more can come, from where it is held (nothing is read again): a live
// input's found line goes out before the search waits for more bytes.
void ContextPrinter::settled(int64_t before, InputStream& in) {
  if (!pending_ || cut_ || before <= line_.line_start) return;
  if (!job_.equiv.plain_line_ends()) {
    // The line after is found by reading, and a line not held ends at a
    // byte 0x0D that may not have come yet.
    if (look_.separators || !held_.whole) return;
  }
  if (held_.whole && (held_.read.cut || !held_bytes(in, held_).data)) return;
  write_matched(in);
}

// What a later call may read: the lines after the last written one (those
// before the next matched line, and the rest of the last group's lines
// after), and a matched line that waits and is not held aside.
int64_t ContextPrinter::keep_from() const {
  int64_t keep = InputStream::kNoHold;
  if (look_.before > 0) keep = printed_to_ >= 0 ? printed_to_ : search_start_;
  if (after_left_ > 0) keep = std::min(keep, printed_to_);
  if (pending_) {
    // Unless the line ends are the bytes 0x0D, the line after it is found by
    // reading it again from its start.
    bool read_again = look_.separators && !job_.equiv.plain_line_ends();
    if (!held_.whole || read_again) {
      keep = std::min(keep, started_ && !read_again ? resume_ : line_.line_start);
    } else if (look_.after > 0) {
      keep = std::min(keep, held_.read.next);
    }
  }
  return keep;
}

bool ContextPrinter::lead_in(const Occurrence& o, InputStream& in) {
  int64_t floor = search_start_;
  if (printed_to_ >= 0) {
    for (; after_left_ > 0 && printed_to_ < o.line_start; --after_left_) {
      if (!write_line(in, printed_to_, last_line_ + 1, kContextSeparator, o.line_start, no_marks_)) {
        return false;
      }
    }
    after_left_ = 0;
    floor = printed_to_;
  }
  lines_before(in, floor, o.line_start);
  const bool counted = job_.equiv.plain_line_ends();
  const uint64_t count = counted ? before_count_ : starts_.size();
  int64_t first = count == 0 ? o.line_start : counted ? before_first_ : starts_.back();
  if (look_.separators && groups_.group_written && (printed_to_ < 0 || first > printed_to_)) {
    write_group_separator(target_.out, target_.tags.colour);
  }
  if (counted) {
    // Forward from the first, each line's end found as it is written.
    int64_t at = before_first_;
    for (uint64_t back = count; back > 0; --back) {
      uint64_t line = o.line >= back ? o.line - back : 0;
      if (!write_line(in, at, line, kContextSeparator, o.line_start, no_marks_)) return false;
      at = printed_to_;
    }
    return true;
  }
  for (size_t k = starts_.size(); k-- > 0;) {
    uint64_t back = k + 1;
    uint64_t line = o.line >= back ? o.line - back : 0;
    if (!write_line(in, starts_[k], line, kContextSeparator, o.line_start, no_marks_)) return false;
  }
  return true;
}

bool ContextPrinter::write_matched(InputStream& in) {
  pending_ = false;
  const HeldBytes held = look_.colour && held_.whole ? held_bytes(in, held_) : HeldBytes{};
  if (held.data && held_.read.cut) {
    // Cut short: not written as though it were whole.
    if (!held_.copied) in.unpin();
    if (started_) target_.out.drop_partial_line();
    cut_ = true;
    return false;
  }
  if (held.data) {
    if (!started_ && target_.tags.any()) {
      write_line_tag(target_.out, target_.tags, target_.name, line_.line + 1, column_, kMatchSeparator);
    }
    if (started_) {
      // The rest of the line, from where its start ended.
      const size_t written = static_cast<size_t>(resume_ - held_.from);
      HeldLine rest;
      rest.from = resume_;
      rest.to = held_.to;
      write_held_line(target_.out, rest, {held.data + written, held.readable - written}, marks_);
    } else {
      write_held_line(target_.out, held_, held, marks_);
    }
    if (!held_.copied) in.unpin();
    printed_to_ = line_after(in, line_.line_start, held_.read.next);
    last_line_ = line_.line;
    groups_.group_written = true;
  } else if (started_) {
    const LineRead read = report_line(in, target_.out, resume_, false, need_, marks_);
    printed_to_ = line_after(in, line_.line_start, read.next);
    last_line_ = line_.line;
    if (read.cut) {
      cut_ = true;
      return false;
    }
    groups_.group_written = true;
  } else if (!write_line(in, line_.line_start, line_.line, kMatchSeparator, need_, marks_, column_)) {
    return false;
  }
  after_left_ = look_.after;
  return true;
}

// Every mark before the last lies wholly before the occurrence that has
// come (occurrences do not overlap), so the line up to the last mark is
// written as it will be.
bool ContextPrinter::write_marked_start(InputStream& in) {
  const int64_t stop = marks_.back().first;
  const std::span<const CharSpan> before(marks_.data(), marks_.size() - 1);
  if (!started_ && target_.tags.any()) {
    write_line_tag(target_.out, target_.tags, target_.name, line_.line + 1, column_, kMatchSeparator);
  }
  const HeldBytes held = held_.whole ? held_bytes(in, held_) : HeldBytes{};
  if (held.data) {
    const int64_t from = started_ ? resume_ : held_.from;
    write_held_part(target_.out, held.data + (from - held_.from), from, stop, before);
  } else if (!write_line_part(in, target_.out, started_ ? resume_ : line_.line_start,
                              !started_ && skip_lf(line_.line_start), stop, before)) {
    if (held_.whole && !held_.copied) in.unpin();
    pending_ = false;
    cut_ = true;
    return false;
  }
  marks_.erase(marks_.begin(), marks_.end() - 1);
  started_ = true;
  resume_ = stop;
  return true;
}

bool ContextPrinter::write_line(InputStream& in, int64_t start, uint64_t line, char separator,
                                int64_t need, const std::vector<CharSpan>& marks, uint64_t column) {
  if (target_.tags.any()) write_line_tag(target_.out, target_.tags, target_.name, line + 1, column, separator);
  LineRead read = report_line(in, target_.out, start, skip_lf(start), need, marks);
  printed_to_ = line_after(in, start, read.next);
  last_line_ = line;
  if (read.cut) {
    cut_ = true;
    return false;
  }
  groups_.group_written = true;
  return true;
}

// The line ends are the ones the reader delivers, as the search counts
// them: mostly the bytes 0x0D, else found by reading the text again.
int64_t ContextPrinter::line_after(InputStream& in, int64_t start, int64_t copied_to) {
  if (job_.equiv.plain_line_ends() || !look_.separators) return copied_to;
  int64_t next = next_line_start(in, job_.equiv, start);
  return next >= 0 ? next : in.tell();  // no line after it: the end of the data
}

void ContextPrinter::lines_before(InputStream& in, int64_t floor, int64_t line_start) {
  starts_.clear();
  if (job_.equiv.plain_line_ends()) {
    // Back from the line, counting: only the first start is kept, however
    // many lines -B asks for.
    before_count_ = 0;
    before_first_ = line_start;
    for (int64_t at = line_start; before_count_ < look_.before && at > floor; ++before_count_) {
      int64_t end = last_line_end(in, floor, at - 1);
      at = end < 0 ? floor : end + 1;
      before_first_ = at;
    }
    return;
  }
  // Forward from the floor, a line start, keeping the last starts.
  if (look_.before == 0 || floor >= line_start) return;
  ring_.clear();
  in.seek(floor);
  for (int64_t at = floor; at < line_start;) {
    if (ring_.size() == look_.before) ring_.pop_front();
    ring_.push_back(at);
    TextChar c;
    while ((c = read_text_char(in, job_.equiv)) != END_OF_INPUT && c != CODE_CR) {
    }
    if (c == END_OF_INPUT) break;
    at = in.tell();
  }
  starts_.assign(ring_.rbegin(), ring_.rend());
}

void ContextPrinter::mark_chars(const Occurrence& o, InputStream& in) {
  occurrence_chars(job_, in, o, chars_);
  for (const CharSpan& c : chars_) add_mark(c);
}

}  // namespace nolk
