#include "printers/list_printer.h"

namespace nolk {

bool ListPrinter::occurrence(const Occurrence& /*o*/, InputStream& /*in*/) {
  write_name(t_.out, t_.name, t_.tags.colour);
  end_listed_name(t_.out, t_.tags);
  lines_ = 1;
  return false;
}

}  // namespace nolk
