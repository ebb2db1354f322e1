// The file-list printer (-l): the name of an input with a line to write,
// once; the search of that input ends at its first occurrence.
#pragma once

#include <string_view>

#include "printers/printer.h"

namespace nolk {

struct ListedName {
  std::string_view name;
  // Our own text in code page 932 (standard input's name when -t gave
  // none) rather than a name as the system spells it.
  bool is_text = false;
};

class ListPrinter : public Printer {
 public:
  ListPrinter(OutputStream& out, ListedName name, bool colour)
      : out_(out), name_(name), colour_(colour) {}
  bool occurrence(const Occurrence& o, InputStream& in) override;

 private:
  OutputStream& out_;
  ListedName name_;
  bool colour_;
};

}  // namespace nolk
