// The count printer (-c): per input, the number of lines on which an
// occurrence begins, 0 included; under -t the name as tags give it first.
#pragma once

#include "printers/printer.h"

namespace nolk {

class CountPrinter : public Printer {
 public:
  CountPrinter(const PrintTarget& target, bool colour) : t_(target), colour_(colour) {}
  bool occurrence(const Occurrence& o, InputStream& in) override;
  void finish(InputStream& in) override;

 private:
  PrintTarget t_;
  bool colour_;
};

}  // namespace nolk
