// The line printer: for each line on which an occurrence begins, once, the
// tag (under -t), the line as stored, and CR LF.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/byte_stream.h"
#include "search/sink.h"

namespace nolk {

// Copies line bytes from `line_start` (stepping over a line feed there when
// `skip_lf`) up to the next carriage return or the end of input, then writes
// CR LF. Leaves the input just past the copied bytes.
void report_line(InputStream& in, OutputStream& out, int64_t line_start, bool skip_lf);

// What a printer is told about the input it prints.
struct PrintTarget {
  OutputStream& out;
  bool tags = false;
  std::string_view name;  // the name tags show
};

class LinePrinter : public SearchSink {
 public:
  explicit LinePrinter(const PrintTarget& target) : t_(target) {}
  SinkNeeds needs() const override { return {.line_numbers = t_.tags}; }
  bool occurrence(const Occurrence& o, InputStream& in) override;
  // The number of lines written.
  uint64_t lines() const { return lines_; }

 private:
  PrintTarget t_;
  uint64_t lines_ = 0;
};

}  // namespace nolk
