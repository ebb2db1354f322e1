/*
 * Writes the input's name at the first occurrence, then returns false to stop.
 */
#include "printers/list_printer.h"

namespace nolk {

bool ListPrinter::occurrence(const Occurrence& /*o*/, InputStream& /*in*/) {
  write_name(target_.out, target_.name, target_.tags.colour);
  end_listed_name(target_.out, target_.tags);
  lines_ = 1;
  return false;
}

}  // namespace nolk
