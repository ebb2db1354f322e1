#include "equiv/table_file.h"

#include <string>

#include "core/errors.h"
#include "equiv/expr_parser.h"

namespace nolk {

static void take_line(EquivTable& table, const std::string& line) {
  if (line.size() > EQUIV_LINE_MAX) throw FatalError{ERR_LINE_TOO_LONG, {}};
  if (!line.empty() && line[0] != EQUIV_COMMENT) parse_equiv_expr(table, line.c_str());
}

void load_equiv_file(EquivTable& table, Host& host, const char* path) {
  std::unique_ptr<ByteSource> source = host.open_file(path);
  if (!source) throw FatalError{ERR_OPEN_FAILED, path};
  InputStream in(*source, InputStream::kMinBufferSize);
  std::string line;
  for (;;) {
    int b = in.get();
    if (b < 0 || b == 0x1A) break;  // a read error ends the file as its end does
    if (b == '\r') continue;
    if (line.size() > EQUIV_LINE_MAX) throw FatalError{ERR_LINE_TOO_LONG, {}};
    if (b == '\n') {
      take_line(table, line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(b));
    }
  }
  // The last line counts even without a line feed.
  take_line(table, line);
}

}  // namespace nolk
