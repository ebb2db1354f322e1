#include "equiv/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace nolk {
namespace {

TEST(Listing, CodesAndTheirBytes) {
  const std::vector<std::pair<SjisCode, std::string>> cases = {
      {'a', "a"},           {'/', "\\/"},          {'\\', "\\\\"},       {0x815C, "\x81\x5C"},
      {0x81FC, "\x81\xFC"}, {0xB6DE, "\xB6\xDE"},  {0x612F, "a\\/"},     {0x2F5C, "\\/\\\\"},
      {0x4142, "AB"},       {0x0A, "\n"},          {0x82, "\x82"},       {0xE02F, "\xE0/"}};
  for (const auto& [code, bytes] : cases) {
    std::string line;
    write_equiv_code(line, code);
    EXPECT_EQ(line, bytes) << std::hex << code;
  }
}

// Converts code page 932 to UTF-8 chunk by chunk, as the UTF-8 companion's
// filter does; a chunk that splits a character is left unconverted.
class Utf8Filter : public TextFilter {
 public:
  void convert(std::string_view text, std::string& out) override {
    out += nolk::testing::utf8(std::string(text));
  }
};

TEST(Listing, ATextFilterSeesWholeLines) {
  EquivTable t;
  equiv_add_single(t, 'a', 0x82A0);
  equiv_add_double(t, 0x8140, 0);
  equiv_add_double(t, 0xB6DE, 0x834B);
  StringSink sink;
  OutputStream out(sink);
  Utf8Filter filter;
  out.set_filter(&filter);
  print_equivalences(t, out);
  out.flush();
  EXPECT_EQ(sink.bytes, "/a/あ/\n/　//\n/ｶﾞ/ガ/\n");
}

}  // namespace
}  // namespace nolk
