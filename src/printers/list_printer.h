// The file-list printer (-l): the name of an input with a line to write,
// once; the search of that input ends at its first occurrence.
#pragma once

#include "printers/printer.h"

namespace nolk {

class ListPrinter : public Printer {
 public:
  // `target.name`: the name as messages give it (standard input's is the -t
  // word, else our own text).
  explicit ListPrinter(const PrintTarget& target) : target_(target) {}
  SinkNeeds needs() const override { return {.reads_lines = false}; }
  bool occurrence(const Occurrence& o, InputStream& in) override;

 private:
  PrintTarget target_;
};

}  // namespace nolk
