#include "printers/line_printer.h"

#include <algorithm>
#include <cstring>

#include "input/text_reader.h"
#include "printers/colour.h"

namespace nolk {

namespace {

std::string_view bytes_of(const uint8_t* d, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(d), n);
}

// Where a line's marks stand while it is written piece by piece: the first
// mark that may still be reached, and whether the match colour is on.
struct MarkState {
  size_t next = 0;
  bool open = false;
};

// The one rule of the match colour: hands d[0, n), the bytes from offset
// `at`, to `text(p, k)` in pieces, with each part that lies in `marks`
// between `colour(sgr::kMatch)` and `colour(sgr::kEnd)`. A mark that runs on
// past the piece stays open into the next one, so that a piece's edge puts
// no colour between the bytes of a character; close_marks ends the line.
template <class Text, class Colour>
void split_marked(const uint8_t* d, size_t n, int64_t at, std::span<const CharSpan> marks, MarkState& state,
                  Text text, Colour colour) {
  const int64_t end = at + static_cast<int64_t>(n);
  for (; state.next < marks.size(); ++state.next) {
    const CharSpan& m = marks[state.next];
    if (m.last < at) continue;
    if (m.first >= end) break;
    if (m.first > at) {
      text(d, static_cast<size_t>(m.first - at));
      d += m.first - at;
      at = m.first;
    }
    const int64_t stop = std::min(m.last + 1, end);
    if (!state.open) colour(sgr::kMatch);
    text(d, static_cast<size_t>(stop - at));
    d += stop - at;
    at = stop;
    state.open = m.last + 1 > end;
    if (state.open) return;  // the mark goes on in the next piece
    colour(sgr::kEnd);
    if (stop == end) break;
  }
  if (at < end) text(d, static_cast<size_t>(end - at));
}

// Ends the colour of a mark that ran on to the line's end.
template <class Colour>
void close_marks(MarkState& state, Colour colour) {
  if (state.open) colour(sgr::kEnd);
  state.open = false;
}

// Writes d[0, n), the bytes from offset `at`, with the parts that lie in
// `marks` coloured. Composed straight in the output buffer when there is
// room for the line with every mark left.
void write_marked(OutputStream& out, const uint8_t* d, size_t n, int64_t at,
                  std::span<const CharSpan> marks, MarkState& state) {
  constexpr size_t kMarkBytes = sgr::kMatch.size() + sgr::kEnd.size();
  if (char* room = out.room(n + (marks.size() - state.next) * kMarkBytes)) {
    char* w = room;
    auto put = [&w](std::string_view piece) {
      std::memcpy(w, piece.data(), piece.size());
      w += piece.size();
    };
    split_marked(d, n, at, marks, state, [&put](const uint8_t* p, size_t k) { put(bytes_of(p, k)); }, put);
    out.commit(static_cast<size_t>(w - room));
    return;
  }
  auto put = [&out](std::string_view piece) { out.write(piece); };
  split_marked(d, n, at, marks, state, [&put](const uint8_t* p, size_t k) { put(bytes_of(p, k)); }, put);
}

// Ends a line written by write_marked: the colour of a mark still open, CR LF.
void end_marked_line(OutputStream& out, MarkState& state) {
  close_marks(state, [&out](std::string_view piece) { out.write(piece); });
  out.write("\r\n");
}

}  // namespace

void step_over_lf(InputStream& in, bool skip_lf) {
  if (!skip_lf) return;
  const int before = in.line_ends() == LineEndRule::kCr ? '\r' : in.byte_before();
  int b = in.get();
  if (b >= 0 && !skipped_lf(b, skip_lf, in.line_ends(), before)) in.unget();
}

LineRead report_line(InputStream& in, OutputStream& out, int64_t line_start, bool skip_lf,
                     int64_t need, std::span<const CharSpan> marks) {
  int64_t from = 0, to = 0;
  if (marks.empty() && buffered_line(in, line_start, skip_lf, from, to)) {
    // Mostly the line lies whole in the buffer: one copy, with its CR LF.
    const auto n = static_cast<size_t>(to - from);
    const uint8_t* d = in.buffered(from, to);
    if (char* room = out.room(n + 2)) {
      std::memcpy(room, d, n);
      std::memcpy(room + n, "\r\n", 2);
      out.commit(n + 2);
    } else {
      out.write(bytes_of(d, n));
      out.write("\r\n");
    }
    in.seek(to + 1);  // past its line end
    return {.next = to + 1, .cut = false};
  }
  MarkState state;
  LineRead read;
  walk_line(in, line_start, skip_lf, need, read, [&](const uint8_t* d, size_t n) {
    if (marks.empty()) {
      out.write(bytes_of(d, n));
    } else {
      write_marked(out, d, n, in.tell(), marks, state);
    }
    return true;
  });
  if (read.cut) {
    // Not written as though it were whole: what the stream still holds of
    // it goes, and no line end follows what has gone out.
    out.drop_partial_line();
    return read;
  }
  end_marked_line(out, state);
  return read;
}

void copy_line(InputStream& in, int64_t line_start, bool skip_lf, int64_t need, size_t limit,
               HeldLine& held) {
  held.whole = false;
  held.copied = true;
  held.bytes.clear();
  const LineWalk walk = walk_line(in, line_start, skip_lf, need, held.read, [&](const uint8_t* d, size_t n) {
    if (held.bytes.size() + n > limit) return false;
    held.bytes.append(bytes_of(d, n));
    return true;
  });
  held.from = walk.first;
  if (walk.end == LineWalk::kStopped) return;
  held.to = walk.end == LineWalk::kCr ? held.read.next - 1 : held.read.next;
  held.whole = true;
}

namespace {

// Bytes a piece may be copied past its end, in whole 16-byte steps.
constexpr size_t kOverCopy = 16;

// Composes the marked line d[0, held.to - held.from) at `w`, then CR LF;
// `copy` puts a piece of text. Returns the end of what it wrote.
template <class Copy>
char* compose_marked(char* w, const uint8_t* d, const HeldLine& held,
                     std::span<const CharSpan> marks, Copy copy) {
  MarkState state;
  auto colour = [&w](std::string_view piece) {
    std::memcpy(w, piece.data(), piece.size());
    w += piece.size();
  };
  split_marked(
      d, static_cast<size_t>(held.to - held.from), held.from, marks, state,
      [&](const uint8_t* p, size_t k) { w = copy(w, p, k); }, colour);
  close_marks(state, colour);
  std::memcpy(w, "\r\n", 2);
  return w + 2;
}

}  // namespace

void write_held_line(OutputStream& out, const HeldLine& held, HeldBytes bytes,
                     std::span<const CharSpan> marks) {
  const uint8_t* d = bytes.data;
  const size_t n = static_cast<size_t>(held.to - held.from);
  constexpr size_t kMarkBytes = sgr::kMatch.size() + sgr::kEnd.size();
  char* const room = out.room(n + marks.size() * kMarkBytes + 2 + kOverCopy);
  if (!room) {
    MarkState state;
    write_marked(out, d, n, held.from, marks, state);
    end_marked_line(out, state);
    return;
  }
  // The whole line at once, straight into the output buffer. Mostly the
  // pieces are short: while the bytes after the line may be read, each is
  // copied in whole steps of 16 bytes, and the bytes written past its end
  // are written over by the next piece (or lie past what is taken).
  char* end;
  if (bytes.readable >= n + kOverCopy) {
    end = compose_marked(room, d, held, marks, [](char* w, const uint8_t* p, size_t k) {
      for (size_t i = 0; i < k; i += kOverCopy) std::memcpy(w + i, p + i, kOverCopy);
      return w + k;
    });
  } else {
    end = compose_marked(room, d, held, marks, [](char* w, const uint8_t* p, size_t k) {
      std::memcpy(w, p, k);
      return w + k;
    });
  }
  out.commit(static_cast<size_t>(end - room));
}

bool write_line_part(InputStream& in, OutputStream& out, int64_t from, bool skip_lf, int64_t stop,
                     std::span<const CharSpan> marks) {
  MarkState state;
  LineRead read;
  const LineWalk walk = walk_line(
      in, from, skip_lf, stop, read,
      [&](const uint8_t* d, size_t n) {
        write_marked(out, d, n, in.tell(), marks, state);
        return in.tell() + static_cast<int64_t>(n) < stop;  // stops where the part ends
      },
      stop);
  if (walk.end == LineWalk::kStopped) return true;
  out.drop_partial_line();
  return false;
}

void write_held_part(OutputStream& out, const uint8_t* d, int64_t at, int64_t stop,
                     std::span<const CharSpan> marks) {
  MarkState state;
  write_marked(out, d, static_cast<size_t>(stop - at), at, marks, state);
}

bool line_at(InputStream& in, int64_t line_start, bool skip_lf) {
  in.seek(line_start);
  step_over_lf(in, skip_lf);
  return in.get() >= 0;
}

int64_t last_line_end(InputStream& in, int64_t from, int64_t to) {
  const LineEndRule ends = in.line_ends();
  const int64_t step = std::max<int64_t>(static_cast<int64_t>(in.buffer_capacity() / 2), 1);
  while (to > from) {
    int64_t buffered_from = in.buffer_start();
    int64_t buffered_to = in.tell() + static_cast<int64_t>(in.available());
    int64_t lo = to > buffered_from && to <= buffered_to ? std::max(from, buffered_from)
                                                          : std::max(from, to - step);
    // Forward through [lo, to), a piece at a time (a source may give less
    // than asked), keeping the last line end seen.
    in.seek(lo);
    int64_t found = -1;
    for (int64_t at = lo; at < to;) {
      if (in.available() == 0 && !in.fill(at)) return -1;  // the data ends sooner than it did
      size_t n = std::min(static_cast<size_t>(to - at), in.available());
      const bool after_cr = ends != LineEndRule::kCr && in.after_cr();
      if (size_t end = find_last_line_end(in.data(), n, ends, after_cr); end < n) found = at + static_cast<int64_t>(end);
      in.skip(n);
      at += static_cast<int64_t>(n);
    }
    if (found >= 0) return found;
    to = lo;
  }
  return -1;
}

int64_t line_first_byte(InputStream& in, const Occurrence& o) {
  if (o.first_line) return o.line_start;
  in.seek(o.line_start);
  step_over_lf(in, true);
  return in.tell();
}

uint64_t stored_column(InputStream& in, int64_t line_first, int64_t char_first) {
  const int64_t from = in.stored_offset(line_first, false);
  const int64_t to = in.stored_offset(char_first, true);
  // Where a decoded input cannot be read again, the view's count.
  if (from < 0 || to < from) return static_cast<uint64_t>(char_first - line_first) + 1;
  return static_cast<uint64_t>(to - from) + 1;
}

uint64_t occurrence_column(const SearchJob& job, InputStream& in, const Occurrence& o) {
  const int64_t back = in.tell();
  const int64_t first_byte = line_first_byte(in, o);
  const CharSpan span = occurrence_span(job, in, o);
  in.seek(back);
  return stored_column(in, first_byte, span.first);
}

int64_t next_line_start(InputStream& in, const EquivLookup& equiv, int64_t line_start) {
  in.seek(line_start);
  if (equiv.plain_line_ends()) {
    for (;;) {
      if (in.available() == 0 && !in.fill(in.tell())) return -1;
      const uint8_t* d = in.data();
      const bool after_cr = in.line_ends() != LineEndRule::kCr && in.after_cr();
      if (size_t end = find_line_end(d, in.available(), in.line_ends(), after_cr); end < in.available()) {
        return in.tell() + static_cast<int64_t>(end) + 1;
      }
      in.skip(in.available());
    }
  }
  for (TextChar c; (c = read_text_char(in, equiv)) != END_OF_INPUT;) {
    if (c == CODE_CR) return in.tell();
  }
  return -1;
}

bool LinePrinter::occurrence(const Occurrence& o, InputStream& in) {
  ++lines_;
  if (target_.tags.any()) {
    const uint64_t column = target_.tags.column ? occurrence_column(job_, in, o) : 0;
    write_line_tag(target_.out, target_.tags, target_.name, o.line + 1, column, kMatchSeparator);
  }
  if (report_line(in, target_.out, o.line_start, !o.first_line, o.end).cut) {
    cut_ = true;
    return false;
  }
  return true;
}

}  // namespace nolk
