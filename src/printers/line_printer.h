// The line printer: for each line on which an occurrence begins, once, the
// tag (under -t), the line as stored, and CR LF.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/byte_stream.h"
#include "printers/printer.h"
#include "search/search.h"

namespace nolk {

// How far report_line got: just past the line's CR, or the end of the data.
struct LineRead {
  int64_t next = 0;
  // The data ended, without a CR, before `need`: the input is shorter than
  // when it was searched.
  bool cut = false;
};

// Copies line bytes from `line_start` (stepping over a line feed there when
// `skip_lf`) up to the next carriage return or the end of input, then writes
// CR LF. `need`: the search read the input at least this far, so a line that
// ends with the data before it has been cut since. `marks`: byte ranges in
// ascending order, written in the match colour where they lie on the line.
// Leaves the input just past the copied bytes.
LineRead report_line(InputStream& in, OutputStream& out, int64_t line_start, bool skip_lf,
                     int64_t need = 0, std::span<const CharSpan> marks = {});

// A line's bytes copied aside while they are still buffered, for a printer
// that writes the line later.
struct HeldLine {
  std::string bytes;  // from `from`, up to the CR or the end of data
  int64_t from = 0;
  LineRead read;
  bool whole = false;  // all of the line (it was no longer than the limit)
};

// Reads the line as report_line would write it into `held`, up to `limit`
// bytes; past that, held.whole is false and the line must be read again.
void hold_line(InputStream& in, int64_t line_start, bool skip_lf, int64_t need, size_t limit,
               HeldLine& held);
// Writes a whole held line as report_line would.
void write_held_line(OutputStream& out, const HeldLine& held, std::span<const CharSpan> marks);

// True when a line begins at `line_start`: a byte is left there, past the
// line feed that would be stepped over.
bool line_at(InputStream& in, int64_t line_start, bool skip_lf);

// The last carriage return in [from, to), or -1 when there is none.
int64_t last_cr(InputStream& in, int64_t from, int64_t to);

class LinePrinter : public Printer {
 public:
  explicit LinePrinter(const PrintTarget& target) : t_(target) {}
  SinkNeeds needs() const override { return {.line_numbers = t_.tags}; }
  bool occurrence(const Occurrence& o, InputStream& in) override;

 private:
  PrintTarget t_;
};

}  // namespace nolk
