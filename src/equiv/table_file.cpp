#include "equiv/table_file.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "equiv/expr_parser.h"

namespace nolk {

static void take_line(EquivTable& table, const std::string& line) {
  if (line.size() > EQUIV_LINE_MAX) throw FatalError{ERR_LINE_TOO_LONG, {}};
  if (!line.empty() && line[0] != EQUIV_COMMENT) parse_equiv_expr(table, line.c_str());
}

// Takes one byte of the file into `line`; false at the byte 0x1A, which
// ends the file.
static bool take_byte(EquivTable& table, std::string& line, uint8_t b) {
  if (b == 0x1A) return false;
  if (b == '\r') return true;
  if (line.size() > EQUIV_LINE_MAX) throw FatalError{ERR_LINE_TOO_LONG, {}};
  if (b == '\n') {
    take_line(table, line);
    line.clear();
  } else {
    line.push_back(static_cast<char>(b));
  }
  return true;
}

void load_equiv_file(EquivTable& table, Host& host, const char* path) {
  // Read in order, never by position, so that a pipe serves as well as a file.
  std::unique_ptr<ByteReader> reader = host.open_reader(path);
  if (!reader) throw FatalError{ERR_OPEN_FAILED, path};
  std::vector<uint8_t> buf(InputStream::kMinBufferSize);
  std::string line;
  for (bool more = true; more;) {
    long got = reader->read(buf.data(), buf.size());
    if (got < 0) throw FatalError{ERR_READ_FAILED, path};
    if (got == 0) break;
    for (long i = 0; i < got && more; ++i) more = take_byte(table, line, buf[static_cast<size_t>(i)]);
  }
  // The last line counts even without a line feed.
  take_line(table, line);
}

}  // namespace nolk
