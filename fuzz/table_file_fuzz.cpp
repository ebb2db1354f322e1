// The table-file reader on arbitrary file contents: the file loads, or the
// run ends with message 7, 5 or 4; what loaded lists and reads back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "equiv/table_file.h"
#include "fuzz_support.h"
#include "test_support.h"

using namespace nolk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::FakeHost host;
  host.files["table.tbl"] = std::string(reinterpret_cast<const char*>(data), size);
  EquivTable table;
  try {
    load_equiv_file(table, *host.open_reader("table.tbl"), "table.tbl");
  } catch (const FatalError& e) {
    if (e.code != ERR_BAD_EQUIV_EXPR && e.code != ERR_LINE_TOO_LONG && e.code != ERR_TOO_MANY_EQUIVS) {
      fuzz::fail("error code 7, 5 or 4");
    }
    if (e.code == ERR_BAD_EQUIV_EXPR && e.subject.size() > EQUIV_LINE_MAX) {
      fuzz::fail("message 7 quotes a line of at most 256 bytes");
    }
  }
  fuzz::check_listing_reads_back(table);
  return 0;
}
