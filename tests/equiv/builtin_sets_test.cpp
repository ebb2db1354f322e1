#include "equiv/builtin_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "test_support.h"

namespace nolk {
namespace {

using nolk::testing::sjis;
using Entries = std::vector<std::pair<unsigned, unsigned>>;

// The table as the driver starts it: half-width and full-width space deleted.
EquivTable with_defaults() {
  EquivTable t;
  equiv_add_default_deletions(t);
  return t;
}

Entries singles(const EquivTable& t, int from = 0) {
  Entries e;
  for (int i = from; i < t.single_count; ++i) e.emplace_back(t.single_sources[i], t.single_replacements[i]);
  return e;
}

Entries doubles(const EquivTable& t, int from = 0) {
  Entries e;
  for (int i = from; i < t.double_count; ++i) e.emplace_back(t.double_sources[i], t.double_replacements[i]);
  return e;
}

// Pairs each code of `sources` (read `width` bytes at a time) with the
// character at the same place in `replacements`.
void append(Entries& out, const std::string& sources_utf8, size_t width, const std::string& replacements_utf8) {
  std::string src = sjis(sources_utf8);
  std::string rep = sjis(replacements_utf8);
  ASSERT_EQ(src.size() / width, rep.size() / 2);
  for (size_t i = 0; i * width < src.size(); ++i) {
    unsigned s = 0;
    for (size_t k = 0; k < width; ++k) s = s * 256 + static_cast<unsigned char>(src[i * width + k]);
    unsigned r = static_cast<unsigned char>(rep[2 * i]) * 256u + static_cast<unsigned char>(rep[2 * i + 1]);
    out.emplace_back(s, r);
  }
}

TEST(BuiltinSets, KanaEntriesInOrderAfterTheDefaults) {
  EquivTable t = with_defaults();
  add_kana_equivs(t);

  Entries single = {{0x20, 0}};
  append(single, "ｧｨｩｪｫｯｬｭｮ", 1, "アイウエオツヤユヨ");
  EXPECT_EQ(singles(t), single);

  Entries pair = {{0x8140, 0}};
  append(pair, "ｳﾞｶﾞｷﾞｸﾞｹﾞｺﾞｻﾞｼﾞｽﾞｾﾞｿﾞﾀﾞﾁﾞﾂﾞﾃﾞﾄﾞﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞ", 2, "ヴガギグゲゴザジズゼゾダヂヅデドバビブベボ");
  append(pair, "ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ", 2, "パピプペポ");
  append(pair, "ぁぃぅぇぉ", 2, "アイウエオ");
  // The hiragana cells of small ka and small ke, which have no character.
  pair.emplace_back(0x82F3, 0x834A);
  pair.emplace_back(0x82F4, 0x8350);
  append(pair, "っゃゅょゎ", 2, "ツヤユヨワ");
  append(pair, "ァィゥェォヵヶッャュョヮ", 2, "アイウエオカケツヤユヨワ");
  EXPECT_EQ(doubles(t), pair);
  EXPECT_EQ(t.single_count, 10);
  EXPECT_EQ(t.double_count, 51);
}

TEST(BuiltinSets, EachCallAppendsAgainUntilAListIsFull) {
  EquivTable t = with_defaults();
  add_kana_equivs(t);
  add_kana_equivs(t);
  EXPECT_EQ(t.single_count, 19);
  EXPECT_EQ(t.double_count, 101);
  Entries first = singles(t, 1);
  first.resize(9);
  EXPECT_EQ(singles(t, 10), first);
  try {
    add_kana_equivs(t);
    ADD_FAILURE() << "a third -rk fitted";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, ERR_TOO_MANY_EQUIVS);
  }
  // The single-byte part went in; the double-byte part filled its list with
  // 27 entries and the 28th was the 129th append.
  EXPECT_EQ(t.single_count, 28);
  EXPECT_EQ(t.double_count, EQUIV_CAPACITY);
  EXPECT_EQ(t.double_sources[EQUIV_CAPACITY - 1], 0x829F);  // ぁ, the 27th entry
}

TEST(BuiltinSets, LongVowelVariants) {
  EquivTable t;
  add_long_vowel_equivs(t, LONG_VOWEL_REPLACE);
  // ー is not entered as a replacement of itself.
  EXPECT_EQ(singles(t), (Entries{{0x2D, 0x815B}, {0xB0, 0x815B}}));
  EXPECT_EQ(doubles(t), (Entries{{0x815C, 0x815B}, {0x815D, 0x815B}, {0x8160, 0x815B}, {0x817C, 0x815B}}));

  add_long_vowel_equivs(t, LONG_VOWEL_DELETE);
  EXPECT_EQ(singles(t, 2), (Entries{{0x2D, 0}, {0xB0, 0}}));
  EXPECT_EQ(doubles(t, 4), (Entries{{0x815B, 0}, {0x815C, 0}, {0x815D, 0}, {0x8160, 0}, {0x817C, 0}}));
}

}  // namespace
}  // namespace nolk
