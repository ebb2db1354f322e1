// The expression parser on arbitrary bytes: it either appends its pairs or
// rejects the expression (message 7) or fills a list (message 4); it never
// reads past the terminating NUL, and whatever it appended lists and reads
// back as the same entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "equiv/expr_parser.h"
#include "fuzz_support.h"

using namespace nolk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<char> text = fuzz::c_string(bytes);
  EquivTable table;
  try {
    parse_equiv_expr(table, text.data());
  } catch (const FatalError& e) {
    if (e.code != ERR_BAD_EQUIV_EXPR && e.code != ERR_TOO_MANY_EQUIVS) fuzz::fail("error code 7 or 4");
    if (e.code == ERR_BAD_EQUIV_EXPR && e.subject != text.data()) fuzz::fail("message 7 quotes the whole expression");
  }
  fuzz::check_listing_reads_back(table);
  return 0;
}
