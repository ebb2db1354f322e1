#include "printers/list_printer.h"

#include "printers/colour.h"

namespace nolk {

bool ListPrinter::occurrence(const Occurrence& /*o*/, InputStream& /*in*/) {
  if (name_.is_text) {
    if (colour_) out_.write(sgr::NAME);
    out_.write(name_.name);
    if (colour_) out_.write(sgr::END);
  } else {
    write_name(out_, name_.name, colour_);
  }
  out_.write("\r\n");
  lines_ = 1;
  return false;
}

}  // namespace nolk
