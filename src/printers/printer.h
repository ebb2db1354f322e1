// What every printer shares: where it writes, and what the driver asks of it
// once the search of an input is over.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/output_stream.h"
#include "printers/tags.h"
#include "search/sink.h"

namespace nolk {

// What a printer is told about the input it prints.
struct PrintTarget {
  OutputStream& out;
  TagForm tags;
  ShownName name;  // the name tags show
};

class Printer : public SearchSink {
 public:
  // The lines found: written, counted or listed.
  uint64_t lines() const { return lines_; }
  // A line ended sooner when it was read again than when it was searched:
  // the input was cut while it was searched. The search was ended there.
  bool input_cut() const { return cut_; }
  // Whether the printer only counts the lines it is handed (-c): then a
  // printer in front of it may hand it many at once.
  virtual bool counts_only() const { return false; }
  void add_lines(uint64_t n) { lines_ += n; }

 protected:
  uint64_t lines_ = 0;
  bool cut_ = false;
};

}  // namespace nolk
