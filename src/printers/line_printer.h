// The line printer: for each line on which an occurrence begins, once, the
// tag (under -t), the line as stored, and CR LF.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/input_stream.h"
#include "platform/output_stream.h"
#include "printers/printer.h"
#include "search/line_ends.h"
#include "search/search.h"

namespace nolk {

// The rule of a line as it is written: it begins at its start, past one line
// feed there when the line before ended with a CR of a CR LF (`skip_lf`), and
// runs up to its next line end (InputStream::line_ends: a carriage return,
// under -L also a line feed after no carriage return), which ends it, or to
// the end of the data. Every reading of a line back (report_line, copy_line,
// locate_line, line_at) goes by the three below.
//
// Whether `byte`, the first of a line, is the line feed it steps over,
// `before` being the byte before it: under -L only after a carriage return
// (a line feed after a line feed is an empty line).
inline bool skipped_lf(int byte, bool skip_lf, LineEndRule ends, int before) {
  return skip_lf && byte == '\n' && (ends == LineEndRule::kCr || before == '\r');
}
// Steps the input over the line feed at a line's start, when `skip_lf`.
void step_over_lf(InputStream& in, bool skip_lf);
// How many of d[0, n) are bytes of the line: up to its line end, or all n
// when the line goes on; `after_cr`: the byte before d[0] is a CR.
inline size_t line_bytes(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr) {
  return find_line_end(d, n, ends, after_cr);
}

// How far report_line got: just past the line's CR, or the end of the data.
struct LineRead {
  int64_t next = 0;
  // The data ended, without a CR, before `need`: the input is shorter than
  // when it was searched.
  bool cut = false;
};

// How a walk along a line ended, and where its bytes begin.
struct LineWalk {
  enum End {
    kCr,       // at its carriage return, which the input has passed
    kData,     // at the end of the data
    kStopped,  // where the walker said stop, before the bytes it was handed
  } end = kData;
  int64_t first = 0;  // past the line feed stepped over
};

// Walks the line that starts at `line_start` as it is written: past the line
// feed there when `skip_lf` (the LF of a CR LF whose CR ended the line
// before), up to the next carriage return or the end of the data. Hands its
// bytes to `piece(d, n)` a buffer at a time, which returns false to stop
// there. `read` tells where the walk ended; `need`: the search read the input
// at least this far, so a line that ends with the data before it has been
// cut since. No byte at or past `stop` is handed on or looked at (the -o
// writer walks an occurrence's bytes, not the rest of its line).
template <class Piece>
LineWalk walk_line(InputStream& in, int64_t line_start, bool skip_lf, int64_t need, LineRead& read,
                   Piece piece, int64_t stop = INT64_MAX) {
  in.seek(line_start);
  step_over_lf(in, skip_lf);
  const int64_t first = in.tell();
  read = {};
  for (;;) {
    if (in.available() == 0 && !in.fill(in.tell())) {
      read.next = in.tell();
      read.cut = read.next < need || in.read_error();
      return {LineWalk::kData, first};
    }
    const uint8_t* d = in.data();
    const int64_t left = std::max<int64_t>(stop - in.tell(), 0);
    const size_t n = std::min<size_t>(in.available(), static_cast<uint64_t>(left));
    const size_t take = line_bytes(d, n, in.line_ends(), in.line_ends() != LineEndRule::kCr && in.after_cr());
    if (!piece(d, take)) return {LineWalk::kStopped, first};
    in.skip(take);
    if (take < n) {
      in.skip(1);
      read.next = in.tell();
      return {LineWalk::kCr, first};
    }
  }
}

// Copies line bytes from `line_start` (stepping over a line feed there when
// `skip_lf`) up to the next carriage return or the end of input, then writes
// CR LF. `need`: the search read the input at least this far, so a line that
// ends with the data before it has been cut since. `marks`: byte ranges in
// ascending order, written in the match colour where they lie on the line.
// Leaves the input just past the copied bytes.
LineRead report_line(InputStream& in, OutputStream& out, int64_t line_start, bool skip_lf,
                     int64_t need = 0, std::span<const CharSpan> marks = {});

// A line that a printer writes later, while it waits: where it lies in the
// input buffer, or its bytes copied aside.
struct HeldLine {
  std::string bytes;  // copied: from `from`, up to the CR or the end of data
  int64_t from = 0;
  int64_t to = 0;     // whole: just past the line's last byte (before its CR)
  LineRead read;
  bool whole = false;   // all of the line (buffered, or copied within the limit)
  bool copied = false;  // in `bytes`; else [from, to) of the input
};

// Copies the line as report_line would write it into `held`, up to `limit`
// bytes; past that, held.whole is false and the line must be read again.
void copy_line(InputStream& in, int64_t line_start, bool skip_lf, int64_t need, size_t limit,
               HeldLine& held);
// Finds the line as report_line would write it where it lies: true when it
// is buffered up to its line end, its bytes being [from, to) of the input
// (the input does not move).
inline bool buffered_line(const InputStream& in, int64_t line_start, bool skip_lf, int64_t& from, int64_t& to) {
  const int64_t end = in.buffer_end();
  const uint8_t* d = in.buffered(line_start, end);
  if (!d || end == line_start) return false;
  // step_over_lf on buffered bytes
  const LineEndRule ends = in.line_ends();
  int before = ends == LineEndRule::kCr ? '\r' : in.byte_before(line_start);
  if (before == InputStream::kNotAtHand) return false;
  const size_t lf = skipped_lf(d[0], skip_lf, ends, before) ? 1 : 0;
  if (lf) before = '\n';
  const size_t n = static_cast<size_t>(end - line_start) - lf;
  const size_t bytes = line_bytes(d + lf, n, ends, before == '\r');
  if (bytes == n) return false;
  from = line_start + static_cast<int64_t>(lf);
  to = from + static_cast<int64_t>(bytes);
  return true;
}
// The same, with `held` telling where. A pin keeps it at hand until it is
// written.
inline bool locate_line(const InputStream& in, int64_t line_start, bool skip_lf, HeldLine& held) {
  if (!buffered_line(in, line_start, skip_lf, held.from, held.to)) return false;
  held.read = {.next = held.to + 1, .cut = false};
  held.whole = true;
  held.copied = false;
  return true;
}
// The bytes of a whole held line, copied or pinned, and how many bytes from
// there may be read (at least the line's); data is null when the line is
// no longer at hand and must be read again.
struct HeldBytes {
  const uint8_t* data = nullptr;
  size_t readable = 0;
};
inline HeldBytes held_bytes(const InputStream& in, const HeldLine& held) {
  if (held.copied) return {reinterpret_cast<const uint8_t*>(held.bytes.data()), held.bytes.size()};
  HeldBytes b;
  b.data = in.pinned(held.from, held.to, b.readable);
  return b;
}
// Writes a whole held line, whose bytes are `bytes` (held_bytes), as
// report_line would.
void write_held_line(OutputStream& out, const HeldLine& held, HeldBytes bytes,
                     std::span<const CharSpan> marks);

// The start of a line that goes out before all its marks are known (a line
// of many occurrences): its bytes up to `stop`, a byte of the line after
// every one of `marks` and no part of one, written as report_line writes
// them; the rest follows from `stop` on (report_line with no line feed to
// step over, or write_held_line from there). From the input: the line at
// `from`, past a line feed there when `skip_lf`; false when the line ends
// or the data ends before `stop` (the input was cut: what the stream holds
// of the line is dropped). From held bytes: d[0, stop - at), from offset
// `at`.
bool write_line_part(InputStream& in, OutputStream& out, int64_t from, bool skip_lf, int64_t stop,
                     std::span<const CharSpan> marks);
void write_held_part(OutputStream& out, const uint8_t* d, int64_t at, int64_t stop,
                     std::span<const CharSpan> marks);

// True when a line begins at `line_start`: a byte is left there, past the
// line feed that would be stepped over.
bool line_at(InputStream& in, int64_t line_start, bool skip_lf);

// The last line end in [from, to), or -1 when there is none.
int64_t last_line_end(InputStream& in, int64_t from, int64_t to);

// The start of the line after the one that starts at `line_start`, as the
// search counts lines: just past the next line end the reader delivers
// (mostly a byte 0x0D; an equivalence may make or take one). -1 when the
// data ends first; the input is then left at its end.
int64_t next_line_start(InputStream& in, const EquivLookup& equiv, int64_t line_start);

// The offset of the first byte of occurrence `o`'s line as written (past
// the line feed of a CR LF before it). Moves the input.
int64_t line_first_byte(InputStream& in, const Occurrence& o);
// The 1-based column of the character at view offset `char_first` in the
// line whose first byte is at `line_first`: the stored bytes between them
// (of a decoded input, those of the file, not of its view), plus 1.
uint64_t stored_column(InputStream& in, int64_t line_first, int64_t char_first);
// The 1-based byte column of occurrence `o`'s first character in its line
// as written (--column). Leaves the input where it was.
uint64_t occurrence_column(const SearchJob& job, InputStream& in, const Occurrence& o);

class LinePrinter : public Printer {
 public:
  LinePrinter(const PrintTarget& target, const SearchJob& job) : target_(target), job_(job) {}
  SinkNeeds needs() const override { return {.line_numbers = target_.tags.numbers()}; }
  bool occurrence(const Occurrence& o, InputStream& in) override;

 private:
  PrintTarget target_;
  const SearchJob& job_;
};

}  // namespace nolk
