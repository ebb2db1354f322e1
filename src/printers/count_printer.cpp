#include "printers/count_printer.h"

#include "printers/colour.h"
#include "search/tags.h"

namespace nolk {

bool CountPrinter::occurrence(const Occurrence& /*o*/, InputStream& /*in*/) {
  ++lines_;
  return true;
}

void CountPrinter::finish(InputStream& /*in*/) {
  if (t_.tags) {
    write_name(t_.out, t_.name, colour_);
    t_.out.put(' ');
  }
  write_decimal(t_.out, lines_);
  t_.out.write("\r\n");
}

}  // namespace nolk
