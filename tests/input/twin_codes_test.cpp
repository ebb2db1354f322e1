// The twin codes of code page 932 and how the lookup reads them under -rd.
#include <gtest/gtest.h>

#include <set>

#include "input/cp932_unicode.h"
#include "input/equiv_table.h"
#include "input/twin_codes.h"

namespace nolk {
namespace {

// Each listed code decodes to the character of its one code, which is the
// code that character is written as; and every code with a twin is listed.
TEST(TwinCodes, AreTheCodesOfCharactersWithTwoCodes) {
  EXPECT_EQ(TWIN_CODES.size(), 398u);
  std::set<char32_t> characters;
  for (size_t i = 0; i < TWIN_CODES.size(); ++i) {
    const TwinCode& t = TWIN_CODES[i];
    if (i > 0) {
      EXPECT_LT(TWIN_CODES[i - 1].code, t.code);
    }
    const int32_t u = cp932_to_unicode(t.code);
    ASSERT_GT(u, 0) << std::hex << t.code;
    EXPECT_EQ(cp932_to_unicode(t.one), u) << std::hex << t.code;
    EXPECT_EQ(unicode_to_cp932(static_cast<char32_t>(u)), t.one) << std::hex << t.code;
    EXPECT_EQ(one_of_twins(t.code), t.one);
    EXPECT_EQ(one_of_twins(t.one), t.one);
    characters.insert(static_cast<char32_t>(u));
  }
  EXPECT_EQ(characters.size(), 396u);
  size_t with_twins = 0;
  for (unsigned code = 0x8140; code <= 0xFCFC; ++code) {
    const int32_t u = cp932_to_unicode(static_cast<uint16_t>(code));
    if (u > 0 && unicode_to_cp932(static_cast<char32_t>(u)) != static_cast<int32_t>(code)) {
      EXPECT_EQ(one_of_twins(static_cast<SjisCode>(code)), unicode_to_cp932(static_cast<char32_t>(u)))
          << std::hex << code;
      ++with_twins;
    }
  }
  EXPECT_EQ(with_twins, 398u);
}

TEST(TwinCodes, TheLookupReadsATwinAsItsOneCodeAndItsEntry) {
  EquivTable table;
  equiv_add_double(table, 0xFA5C, 0x8E9A);  // 纊 (IBM) read as another kanji
  equiv_add_double(table, 0x8140, 0xED41);  // a replacement that has a twin
  EquivLookup apart(table);
  EXPECT_EQ(apart.pair(0xED, 0x40), EquivLookup::kNone);
  EXPECT_EQ(apart.pair(0x81, 0x40), 0xED41);
  table.twins = true;
  EquivLookup one(table);
  EXPECT_EQ(one.pair(0xED, 0x40), 0x8E9A);  // the entry of its one code
  EXPECT_EQ(one.pair(0xFA, 0x5C), 0x8E9A);
  EXPECT_EQ(one.pair(0xEE, 0xE0), 0xFBFC);  // 髙
  EXPECT_EQ(one.pair(0xFB, 0xFC), EquivLookup::kNone);
  EXPECT_EQ(one.pair(0x87, 0x9A), 0x81E6);  // ∵
  EXPECT_EQ(one.pair(0x81, 0x40), 0xFA5D);
  EXPECT_EQ(twins_as_one("\xEE\xE0\x8B\xB4"), "\xFB\xFC\x8B\xB4");
  EXPECT_EQ(twins_as_one("a\x87\x9A"), "a\x81\xE6");
}

}  // namespace
}  // namespace nolk
