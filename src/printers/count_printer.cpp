/*
 * Tallies lines as occurrences arrive and writes the total at finish.
 */
#include "printers/count_printer.h"

#include "printers/tags.h"

namespace nolk {

bool CountPrinter::occurrence(const Occurrence& /*o*/, InputStream& /*in*/) {
  // Needs one call per line; a second would count it twice.
  ++lines_;
  return true;
}

void CountPrinter::finish(InputStream& /*in*/) {
  write_count_tag(target_.out, target_.tags, target_.name);
  write_decimal(target_.out, lines_);
  target_.out.write("\r\n");
}

}  // namespace nolk
