#include "printers/count_printer.h"

#include "printers/tags.h"

namespace nolk {

bool CountPrinter::occurrence(const Occurrence& /*o*/, InputStream& /*in*/) {
  ++lines_;
  return true;
}

void CountPrinter::finish(InputStream& /*in*/) {
  write_count_tag(t_.out, t_.tags, t_.name);
  write_decimal(t_.out, lines_);
  t_.out.write("\r\n");
}

}  // namespace nolk
