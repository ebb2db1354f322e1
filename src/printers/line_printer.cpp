#include "printers/line_printer.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_search.h"
#include "input/text_reader.h"
#include "printers/colour.h"

namespace nolk {

namespace {

std::string_view bytes_of(const uint8_t* d, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(d), n);
}

// Hands d[0, n), the bytes from offset `at`, to `put` in pieces, with the
// parts that lie in `marks` between the match colour and the reset; `mark` is
// the first mark that may still be reached.
template <class Put>
void put_marked(const uint8_t* d, size_t n, int64_t at, std::span<const CharSpan> marks, size_t& mark,
                Put put) {
  const int64_t end = at + static_cast<int64_t>(n);
  for (; mark < marks.size(); ++mark) {
    const CharSpan& m = marks[mark];
    if (m.last < at) continue;
    if (m.first >= end) break;
    if (m.first > at) {
      put(bytes_of(d, static_cast<size_t>(m.first - at)));
      d += m.first - at;
      at = m.first;
    }
    int64_t stop = std::min(m.last + 1, end);
    put(sgr::MATCH);
    put(bytes_of(d, static_cast<size_t>(stop - at)));
    put(sgr::END);
    d += stop - at;
    at = stop;
    if (stop == end) break;  // the mark may go on in the next piece
  }
  if (at < end) put(bytes_of(d, static_cast<size_t>(end - at)));
}

// Writes d[0, n), the bytes from offset `at`, with the parts that lie in
// `marks` coloured; `mark` is the first mark that may still be reached.
// Composed straight in the output buffer when there is room for the line
// with every mark left.
void write_marked(OutputStream& out, const uint8_t* d, size_t n, int64_t at,
                  std::span<const CharSpan> marks, size_t& mark) {
  constexpr size_t kMarkBytes = sgr::MATCH.size() + sgr::END.size();
  if (char* room = out.room(n + (marks.size() - mark) * kMarkBytes)) {
    char* w = room;
    put_marked(d, n, at, marks, mark, [&w](std::string_view piece) {
      std::memcpy(w, piece.data(), piece.size());
      w += piece.size();
    });
    out.commit(static_cast<size_t>(w - room));
    return;
  }
  put_marked(d, n, at, marks, mark, [&out](std::string_view piece) { out.write(piece); });
}

}  // namespace

LineRead report_line(InputStream& in, OutputStream& out, int64_t line_start, bool skip_lf,
                     int64_t need, std::span<const CharSpan> marks) {
  in.seek(line_start);
  if (skip_lf) {
    int b = in.get();
    if (b >= 0 && b != '\n') in.unget();
  }
  size_t mark = 0;
  LineRead read;
  for (;;) {
    if (in.available() == 0 && !in.fill(in.tell())) {
      read.next = in.tell();
      read.cut = read.next < need || in.read_error();
      if (read.cut) {
        // Not written as though it were whole: what the stream still holds
        // of it goes, and no line end follows what has gone out.
        out.drop_partial_line();
        return read;
      }
      break;
    }
    const uint8_t* d = in.data();
    size_t n = in.available();
    const void* cr = std::memchr(d, '\r', n);
    size_t take = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - d) : n;
    if (marks.empty()) {
      out.write(bytes_of(d, take));
    } else {
      write_marked(out, d, take, in.tell(), marks, mark);
    }
    in.skip(take);
    if (cr) {
      in.skip(1);
      read.next = in.tell();
      break;
    }
  }
  out.write("\r\n");
  return read;
}

void copy_line(InputStream& in, int64_t line_start, bool skip_lf, int64_t need, size_t limit,
               HeldLine& held) {
  held.read = {};
  in.seek(line_start);
  held.whole = false;
  held.copied = true;
  held.bytes.clear();
  if (skip_lf) {
    int b = in.get();
    if (b >= 0 && b != '\n') in.unget();
  }
  held.from = in.tell();
  for (;;) {
    if (in.available() == 0 && !in.fill(in.tell())) {
      held.read.next = in.tell();
      held.read.cut = held.read.next < need || in.read_error();
      held.to = held.read.next;
      held.whole = true;
      return;
    }
    const uint8_t* d = in.data();
    size_t n = in.available();
    const void* cr = std::memchr(d, '\r', n);
    size_t take = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - d) : n;
    if (held.bytes.size() + take > limit) return;
    held.bytes.append(bytes_of(d, take));
    in.skip(take);
    if (cr) {
      in.skip(1);
      held.read.next = in.tell();
      held.to = held.read.next - 1;
      held.whole = true;
      return;
    }
  }
}

namespace {

// Bytes a piece may be copied past its end, in whole 16-byte steps.
constexpr size_t kOverCopy = 16;

// Composes the marked line d[0, held.to - held.from) at `w`, then CR LF;
// `copy` puts a piece of text. Returns the end of what it wrote.
template <class Copy>
char* compose_marked(char* w, const uint8_t* d, const HeldLine& held,
                     std::span<const CharSpan> marks, Copy copy) {
  int64_t at = held.from;
  for (const CharSpan& m : marks) {
    if (m.last < at) continue;
    if (m.first >= held.to) break;
    if (m.first > at) {
      w = copy(w, d, static_cast<size_t>(m.first - at));
      d += m.first - at;
      at = m.first;
    }
    int64_t stop = std::min(m.last + 1, held.to);
    std::memcpy(w, sgr::MATCH.data(), sgr::MATCH.size());
    w = copy(w + sgr::MATCH.size(), d, static_cast<size_t>(stop - at));
    std::memcpy(w, sgr::END.data(), sgr::END.size());
    w += sgr::END.size();
    d += stop - at;
    at = stop;
  }
  w = copy(w, d, static_cast<size_t>(held.to - at));
  std::memcpy(w, "\r\n", 2);
  return w + 2;
}

}  // namespace

void write_held_line(OutputStream& out, const HeldLine& held, HeldBytes bytes,
                     std::span<const CharSpan> marks) {
  const uint8_t* d = bytes.data;
  const size_t n = static_cast<size_t>(held.to - held.from);
  constexpr size_t kMarkBytes = sgr::MATCH.size() + sgr::END.size();
  char* const room = out.room(n + marks.size() * kMarkBytes + 2 + kOverCopy);
  if (!room) {
    size_t mark = 0;
    write_marked(out, d, n, held.from, marks, mark);
    out.write("\r\n");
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

bool line_at(InputStream& in, int64_t line_start, bool skip_lf) {
  in.seek(line_start);
  int b = in.get();
  if (skip_lf && b == '\n') b = in.get();
  return b >= 0;
}

int64_t last_cr(InputStream& in, int64_t from, int64_t to) {
  const int64_t step = std::max<int64_t>(static_cast<int64_t>(in.buffer_capacity() / 2), 1);
  while (to > from) {
    int64_t buffered_from = in.buffer_start();
    int64_t buffered_to = in.tell() + static_cast<int64_t>(in.available());
    int64_t lo = to > buffered_from && to <= buffered_to ? std::max(from, buffered_from)
                                                          : std::max(from, to - step);
    // Forward through [lo, to), a piece at a time (a source may give less
    // than asked), keeping the last carriage return seen.
    in.seek(lo);
    int64_t found = -1;
    for (int64_t at = lo; at < to;) {
      if (in.available() == 0 && !in.fill(at)) return -1;  // the data ends sooner than it did
      size_t n = std::min(static_cast<size_t>(to - at), in.available());
      if (const uint8_t* cr = find_last_byte(in.data(), n, '\r')) found = at + (cr - in.data());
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
  return in.get() == '\n' ? o.line_start + 1 : o.line_start;
}

uint64_t occurrence_column(const SearchJob& job, InputStream& in, const Occurrence& o) {
  const int64_t back = in.tell();
  const int64_t first_byte = line_first_byte(in, o);
  const CharSpan span = occurrence_span(job, in, o);
  in.seek(back);
  return static_cast<uint64_t>(span.first - first_byte) + 1;
}

int64_t next_line_start(InputStream& in, const EquivLookup& equiv, int64_t line_start) {
  in.seek(line_start);
  if (equiv.plain_line_ends()) {
    for (;;) {
      if (in.available() == 0 && !in.fill(in.tell())) return -1;
      const uint8_t* d = in.data();
      if (const void* cr = std::memchr(d, '\r', in.available())) {
        return in.tell() + (static_cast<const uint8_t*>(cr) - d) + 1;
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
  if (t_.tags.any()) {
    const uint64_t column = t_.tags.column ? occurrence_column(job_, in, o) : 0;
    write_line_tag(t_.out, t_.tags, t_.name, o.line + 1, column, MATCH_SEPARATOR);
  }
  if (report_line(in, t_.out, o.line_start, !o.first_line, o.end).cut) {
    cut_ = true;
    return false;
  }
  return true;
}

}  // namespace nolk
