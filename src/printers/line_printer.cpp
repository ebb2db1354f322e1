#include "printers/line_printer.h"

#include <cstring>

#include "search/tags.h"

namespace nolk {

void report_line(InputStream& in, OutputStream& out, int64_t line_start, bool skip_lf) {
  in.seek(line_start);
  if (skip_lf) {
    int b = in.get();
    if (b >= 0 && b != '\n') in.unget();
  }
  for (;;) {
    if (in.available() == 0 && !in.fill(in.tell())) break;
    const uint8_t* d = in.data();
    size_t n = in.available();
    const void* cr = std::memchr(d, '\r', n);
    size_t take = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - d) : n;
    out.write(std::string_view(reinterpret_cast<const char*>(d), take));
    in.skip(take);
    if (cr) break;
  }
  out.write("\r\n");
}

bool LinePrinter::occurrence(const Occurrence& o, InputStream& in) {
  if (t_.tags) write_tag(t_.out, t_.name, o.line + 1);
  report_line(in, t_.out, o.line_start, !o.first_line);
  ++lines_;
  return true;
}

}  // namespace nolk
