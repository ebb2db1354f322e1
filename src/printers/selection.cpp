#include "printers/selection.h"

#include <algorithm>
#include <cstring>

#include "input/decoding_source.h"
#include "printers/colour.h"
#include "printers/line_printer.h"
#include "search/line_ends.h"

namespace nolk {

namespace {

// The line ends (bytes 0x0D, under -L lone line feeds too) in [from, to) of the input (to = -1: up to the
// end of the data), and just past the last of them (`from` when none).
struct LinesCounted {
  uint64_t count = 0;
  int64_t past_last = 0;
};
LinesCounted count_line_ends(InputStream& in, int64_t from, int64_t to) {
  LinesCounted ends{0, from};
  in.seek(from);
  for (int64_t at = from; to < 0 || at < to;) {
    if (in.available() == 0 && !in.fill(at)) break;
    const uint8_t* d = in.data();
    const size_t n = to < 0 ? in.available() : std::min<size_t>(in.available(), static_cast<size_t>(to - at));
    const LineEndRule rule = in.line_ends();
    const bool after_cr = rule != LineEndRule::kCr && in.after_cr();
    const auto k = static_cast<uint64_t>(nolk::count_line_ends(d, n, rule, after_cr));
    if (k > 0) {
      ends.count += k;
      ends.past_last = at + static_cast<int64_t>(find_last_line_end(d, n, rule, after_cr)) + 1;
    }
    in.skip(n);
    at += static_cast<int64_t>(n);
  }
  return ends;
}

}  // namespace

bool InvertFilter::lines_before(int64_t stop, InputStream& in) {
  // A printer that only counts is handed the lines at the end at once,
  // where the line ends are the bytes 0x0D: every line up to the last line
  // end (the bytes after it are left to the loop below).
  if (!done_ && inner_->counts_only() && equiv_.plain_line_ends()) {
    const LinesCounted ends = count_line_ends(in, next_start_, stop);
    inner_->add_lines(ends.count);
    sync();
    next_line_ += ends.count;
    next_start_ = ends.past_last;
  }
  while (!done_ && (stop < 0 || next_start_ < stop)) {
    const bool first = next_start_ == search_start_;
    // A line end after the start shows that a line is there; past the last
    // one, a line is there when a byte is.
    const int64_t next = next_line_start(in, equiv_, next_start_);
    if (stop < 0 && next < 0 && !line_at(in, next_start_, !first)) {
      done_ = true;
      break;
    }
    const Occurrence line{.line = next_line_, .line_start = next_start_, .first_line = first,
                          .from = next_start_, .cell = 0, .end = next_start_};
    const bool go_on = inner_->occurrence(line, in);
    sync();
    if (next < 0) done_ = true;
    next_start_ = next;
    ++next_line_;
    if (!go_on) {
      done_ = stopped_ = true;
      return false;
    }
  }
  return !stopped_;
}

void InvertFilter::pass_matched(InputStream& in) {
  next_start_ = next_line_start(in, equiv_, matched_start_);
  if (next_start_ < 0) done_ = true;
  matched_start_ = -1;
}

void InvertFilter::settled(int64_t before, InputStream& in) {
  // next_start_ counts only once the last matched line is passed over.
  if (!cut_ && matched_start_ >= 0 && before > matched_start_) pass_matched(in);
  if (!cut_ && matched_start_ < 0) lines_before(before, in);
  PrinterFilter::settled(before, in);
}

bool InvertFilter::occurrence(const Occurrence& o, InputStream& in) {
  if (inner_->counts_only()) {
    // The lines before it are counted from the line numbers; where the line
    // after it begins matters only once no occurrence follows.
    inner_->add_lines(o.line - next_line_);
    sync();
    next_line_ = o.line + 1;
    matched_start_ = o.line_start;
    return true;
  }
  if (!lines_before(o.line_start, in)) return false;
  // The matched line is passed over.
  next_start_ = next_line_start(in, equiv_, o.line_start);
  if (next_start_ < 0) done_ = true;
  next_line_ = o.line + 1;
  return true;
}

void InvertFilter::finish(InputStream& in) {
  if (matched_start_ >= 0 && !cut_) pass_matched(in);
  if (!cut_) lines_before(-1, in);
  PrinterFilter::finish(in);
}

int64_t InvertFilter::keep_from() const {
  const int64_t inner = inner_->keep_from();
  return done_ ? inner : std::min(inner, matched_start_ >= 0 ? matched_start_ : next_start_);
}

bool MaxCountFilter::occurrence(const Occurrence& o, InputStream& in) {
  // The n-th line takes every occurrence on it (-o, colour marks); the
  // search ends at the first on a later line, or at once when the inner
  // printer takes only a line's first.
  if (inner_->lines() >= max_ && (!passed_ || o.line_start != last_start_)) return false;
  passed_ = true;
  last_start_ = o.line_start;
  const bool go_on = inner_->occurrence(o, in);
  sync();
  return go_on && (inner_->lines() < max_ || inner_->needs().every_occurrence);
}

namespace {

// Whether the bytes just before `at`, from `line` on, are a view's mark
// that keeps the stored character of the one at `at`.
bool view_mark_before(InputStream& in, int64_t at, int64_t line) {
  const int64_t from = at - static_cast<int64_t>(kViewForeignBytes);
  if (from < line) return false;
  in.seek(from);
  uint8_t m[kViewForeignBytes];
  for (uint8_t& b : m) {
    int c = in.get();
    if (c < 0) return false;
    b = static_cast<uint8_t>(c);
  }
  return m[0] == kViewMark && m[1] == kViewStored && m[2] == kViewMark && m[4] == kViewMark && m[6] == kViewMark;
}

}  // namespace

bool OnlyPrinter::occurrence(const Occurrence& o, InputStream& in) {
  // The pieces written: in the ruled-line mode one for each line the
  // occurrence's characters lie on, from its first character there to its
  // last (the text of other cells is left out); else one from the first
  // character to the last.
  pieces_.clear();
  if (job_.settings.mode == MODE_PLAIN) {
    pieces_.push_back(occurrence_span(job_, in, o));
  } else {
    occurrence_chars(job_, in, o, chars_);
    if (chars_.empty()) return true;
    pieces_.push_back(chars_.front());
    for (size_t i = 1; i < chars_.size(); ++i) {
      const CharSpan& c = chars_[i];
      if (job_.settings.mode == MODE_RULED && count_line_ends(in, pieces_.back().last + 1, c.first).count > 0) {
        pieces_.push_back(c);
      } else {
        pieces_.back().last = c.last;
      }
    }
  }
  const CharSpan span{pieces_.front().first, pieces_.back().last};
  if (span.first < written_to_) return true;  // inside the last one written
  if (o.line != last_line_) {
    ++lines_;
    last_line_ = o.line;
  }
  int64_t floor = line_first_byte(in, o);
  if (target_.tags.any()) {
    const uint64_t column = target_.tags.column ? stored_column(in, floor, span.first) : 0;
    write_line_tag(target_.out, target_.tags, target_.name, o.line + 1, column, kMatchSeparator);
  }
  for (const CharSpan& piece : pieces_) {
    if (!write_stored(piece, floor, in)) break;
    floor = piece.last + 1;
  }
  written_to_ = span.last + 1;
  return !cut_;
}

bool OnlyPrinter::write_stored(CharSpan piece, int64_t floor, InputStream& in) {
  // The stored bytes, each line end (CR, CR LF, or under -L a line feed,
  // which reads as a CR) written as one, then a line end; under --color in
  // the match colour, closed before each line end (never between the bytes
  // of a character). In a view, the mark before a character that code page
  // 932 reads as another keeps the stored one: written with it (the mark
  // lies after `floor`, the piece's line start or the end of the last piece).
  int64_t at = piece.first;
  if (job_.view && view_mark_before(in, piece.first, floor)) at -= static_cast<int64_t>(kViewForeignBytes);
  const bool colour = target_.tags.colour;
  const int64_t end = piece.last + 1;
  if (colour) target_.out.write(sgr::kMatch);
  bool skip_lf = false;
  while (at < end) {
    LineRead read;
    auto piece_bytes = [&](const uint8_t* d, size_t n) {
      target_.out.write(std::string_view(reinterpret_cast<const char*>(d), n));
      return in.tell() + static_cast<int64_t>(n) < end;  // stops where the piece ends
    };
    const LineWalk walk = walk_line(in, at, skip_lf, end, read, piece_bytes, end);
    if (walk.end == LineWalk::kStopped) break;
    if (walk.end == LineWalk::kData) {
      cut_ = true;  // the data ends before the piece does
      break;
    }
    // The carriage return lies inside the piece: the line end is written.
    if (colour) target_.out.write(sgr::kEnd);
    target_.out.write("\r\n");
    if (colour) target_.out.write(sgr::kMatch);
    at = read.next;
    skip_lf = true;
  }
  if (colour) target_.out.write(sgr::kEnd);
  target_.out.write("\r\n");
  return !cut_;
}

}  // namespace nolk
