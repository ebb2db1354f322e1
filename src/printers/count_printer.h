// The count printer (-c): per input, the number of lines on which an
// occurrence begins, 0 included; under -t the name as tags give it first.
#pragma once

#include "printers/printer.h"

namespace nolk {

class CountPrinter : public Printer {
 public:
  explicit CountPrinter(const PrintTarget& target) : target_(target) {}
  SinkNeeds needs() const override { return {.reads_lines = false}; }
  bool occurrence(const Occurrence& o, InputStream& in) override;
  void finish(InputStream& in) override;
  bool counts_only() const override { return true; }

 private:
  PrintTarget target_;
};

}  // namespace nolk
