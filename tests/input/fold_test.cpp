#include "input/fold.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "input/text_reader.h"
#include "test_support.h"

namespace nolk {
namespace {

using nolk::testing::sjis;

constexpr unsigned CASE = FOLD_CASE;
constexpr unsigned FULL = FOLD_FULLWIDTH;
constexpr unsigned HIRA = FOLD_HIRAGANA;
constexpr unsigned HALF = FOLD_HALFKANA;

// The codes of a code page 932 text, one per character.
std::vector<TextChar> codes(const std::string& cp932) {
  std::vector<TextChar> out;
  for (const char* p = cp932.c_str(); *p != '\0'; p += pattern_char_size(p)) {
    out.push_back(pattern_char_at(p));
  }
  return out;
}

// Folds every character of `from` and expects the characters of `to`.
void expect_folds(unsigned flags, const std::string& from_utf8, const std::string& to_utf8) {
  std::vector<TextChar> from = codes(sjis(from_utf8));
  std::vector<TextChar> to = codes(sjis(to_utf8));
  ASSERT_EQ(from.size(), to.size());
  for (size_t i = 0; i < from.size(); ++i) {
    EXPECT_EQ(fold_char(from[i], flags), to[i]) << std::hex << "flags " << flags << " code 0x" << from[i];
  }
}

struct FoldCase {
  unsigned flags;
  TextChar in;
  TextChar out;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
  *os << std::hex << "flags " << c.flags << ": 0x" << c.in << " -> 0x" << c.out;
}

class FoldTable : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTable, FoldsOneCode) {
  const FoldCase& c = GetParam();
  EXPECT_EQ(fold_char(c.in, c.flags), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    EachFlagAndCombination, FoldTable,
    ::testing::Values(
        // No flag: everything passes.
        FoldCase{0, 0x61, 0x61}, FoldCase{0, 0x8281, 0x8281}, FoldCase{0, 0xB6, 0xB6},
        FoldCase{0, 0x82A0, 0x82A0},
        // FOLD_CASE alone: ASCII letters only; full-width letters stay two-byte.
        FoldCase{CASE, 0x61, 0x41}, FoldCase{CASE, 0x7A, 0x5A}, FoldCase{CASE, 0x60, 0x60},
        FoldCase{CASE, 0x7B, 0x7B}, FoldCase{CASE, 0x41, 0x41}, FoldCase{CASE, 0x8281, 0x8281},
        FoldCase{CASE, 0x8260, 0x8260}, FoldCase{CASE, 0xB6, 0xB6},
        // FOLD_FULLWIDTH alone: the edges of the digit and letter ranges and
        // the codes just outside them; lower case stays lower case.
        FoldCase{FULL, 0x824F, 0x30}, FoldCase{FULL, 0x8258, 0x39}, FoldCase{FULL, 0x824E, 0x824E},
        FoldCase{FULL, 0x8259, 0x8259}, FoldCase{FULL, 0x8260, 0x41}, FoldCase{FULL, 0x8279, 0x5A},
        FoldCase{FULL, 0x827A, 0x827A}, FoldCase{FULL, 0x8280, 0x8280}, FoldCase{FULL, 0x8281, 0x61},
        FoldCase{FULL, 0x829A, 0x7A}, FoldCase{FULL, 0x829B, 0x829B}, FoldCase{FULL, 0x8140, 0x8140},
        FoldCase{FULL, 0x817D, 0x817D}, FoldCase{FULL, 0x8180, 0x8180}, FoldCase{FULL, 0x8198, 0x8198},
        FoldCase{FULL, 0x815F, 0x815F}, FoldCase{FULL, 0x8165, 0x8165}, FoldCase{FULL, 0x8166, 0x27},
        FoldCase{FULL, 0xB6, 0xB6}, FoldCase{FULL, 0x82A0, 0x82A0}, FoldCase{FULL, 0x61, 0x61},
        // Both: ａ, Ａ, a and A all read as A.
        FoldCase{FULL | CASE, 0x8281, 0x41}, FoldCase{FULL | CASE, 0x8260, 0x41},
        FoldCase{FULL | CASE, 0x61, 0x41}, FoldCase{FULL | CASE, 0x41, 0x41},
        FoldCase{FULL | CASE, 0x824F, 0x30}, FoldCase{FULL | CASE, 0x8197, 0x40},
        // FOLD_HALFKANA: half-width punctuation stays.
        FoldCase{HALF, 0xA1, 0xA1}, FoldCase{HALF, 0xA5, 0xA5}, FoldCase{HALF, 0xE0, 0xE0},
        FoldCase{HALF, 0x61, 0x61},
        // Half-width results pass the full-width test unchanged; 、 and ､ meet.
        FoldCase{HALF | FULL, 0xB0, 0x815B}, FoldCase{HALF | FULL, 0x815B, 0x815B},
        FoldCase{HALF | FULL, 0xDE, 0x814A}, FoldCase{HALF | FULL, 0x8141, 0xA4},
        FoldCase{HALF | FULL, 0xA4, 0xA4},
        // FOLD_HIRAGANA: the edges of its range; katakana stays.
        FoldCase{HIRA, 0x829E, 0x829E}, FoldCase{HIRA, 0x82F5, 0x82F5}, FoldCase{HIRA, 0x82F2, 0x8394},
        FoldCase{HIRA, 0x82F3, 0x8395}, FoldCase{HIRA, 0x82F4, 0x8396}, FoldCase{HIRA, 0x834A, 0x834A},
        FoldCase{HIRA, 0xB6, 0xB6}, FoldCase{HIRA, 0x8281, 0x8281},
        // Half-width katakana, hiragana and katakana meet.
        FoldCase{HALF | HIRA, 0xB6, 0x834A}, FoldCase{HALF | HIRA, 0x82A9, 0x834A},
        FoldCase{HALF | HIRA, 0x834A, 0x834A},
        // Full-width lower case goes on to the case fold, hiragana still folds.
        FoldCase{FULL | HIRA, 0x8281, 0x61}, FoldCase{FULL | HIRA, 0x82A0, 0x8341},
        FoldCase{CASE | HIRA, 0x61, 0x41}, FoldCase{CASE | HALF, 0xB6, 0x834A},
        FoldCase{CASE | FULL | HIRA | HALF, 0x8281, 0x41}, FoldCase{CASE | FULL | HIRA | HALF, 0xB6, 0x834A},
        FoldCase{CASE | FULL | HIRA | HALF, 0x82A9, 0x834A}, FoldCase{CASE | FULL | HIRA | HALF, 0xB0, 0x815B},
        FoldCase{CASE | FULL | HIRA | HALF, 0x8175, 0xA2}));

TEST(Fold, EndOfInputAndCarriageReturnPassUnderEveryFlag) {
  for (unsigned flags = 0; flags < 16; ++flags) {
    EXPECT_EQ(fold_char(END_OF_INPUT, flags), END_OF_INPUT) << flags;
    EXPECT_EQ(fold_char(CODE_CR, flags), CODE_CR) << flags;
    // Nor does a fold make one: the line ends are the reader's alone.
    for (TextChar c = 1; c <= 0xFFFF; ++c) {
      if (c != CODE_CR && fold_char(c, flags) == CODE_CR) ADD_FAILURE() << c << " under " << flags;
    }
  }
}

TEST(Fold, EveryHalfWidthKatakana) {
  expect_folds(HALF, "ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝﾞﾟ",
               "ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜");
}

TEST(Fold, EveryHiragana) {
  expect_folds(HIRA,
               "ぁあぃいぅうぇえぉおかがきぎくぐけげこごさざしじすずせぜそぞただちぢっつづてでとどなにぬね"
               "のはばぱひびぴふぶぷへべぺほぼぽまみむめもゃやゅゆょよらりるれろゎわゐゑをん",
               "ァアィイゥウェエォオカガキギクグケゲコゴサザシジスズセゼソゾタダチヂッツヅテデトドナニヌネ"
               "ノハバパヒビピフブプヘベペホボポマミムメモャヤュユョヨラリルレロヮワヰヱヲン");
}

TEST(Fold, EveryFullWidthSymbol) {
  // The 37 symbols that fold to a single byte; every other code of the two
  // symbol ranges stays as it is.
  const std::vector<std::pair<TextChar, TextChar>> folds = {
      {0x8141, 0xA4}, {0x8142, 0xA1}, {0x8143, 0x2C}, {0x8144, 0x2E}, {0x8145, 0xA5},
      {0x8146, 0x3A}, {0x8147, 0x3B}, {0x8148, 0x3F}, {0x8149, 0x21}, {0x814D, 0x60},
      {0x814F, 0x5E}, {0x8150, 0x7E}, {0x8151, 0x5F}, {0x815E, 0x2F}, {0x8162, 0x7C},
      {0x8166, 0x27}, {0x8168, 0x22}, {0x8169, 0x28}, {0x816A, 0x29}, {0x816D, 0x5B},
      {0x816E, 0x5D}, {0x816F, 0x7B}, {0x8170, 0x7D}, {0x8175, 0xA2}, {0x8176, 0xA3},
      {0x817B, 0x2B}, {0x817C, 0x2D}, {0x8181, 0x3D}, {0x8183, 0x3C}, {0x8184, 0x3E},
      {0x818F, 0x5C}, {0x8190, 0x24}, {0x8193, 0x25}, {0x8194, 0x23}, {0x8195, 0x26},
      {0x8196, 0x2A}, {0x8197, 0x40},
  };
  std::vector<TextChar> expected(0x8198, -2);
  for (const auto& [code, byte] : folds) expected[static_cast<size_t>(code)] = byte;
  int folded = 0;
  for (TextChar c = 0x8141; c <= 0x8197; ++c) {
    if (c >= 0x817D && c <= 0x8180) continue;
    TextChar want = expected[static_cast<size_t>(c)] == -2 ? c : expected[static_cast<size_t>(c)];
    EXPECT_EQ(fold_char(c, FULL), want) << std::hex << "code 0x" << c;
    // No symbol result is a lower-case letter, so the case fold adds nothing.
    EXPECT_EQ(fold_char(c, FULL | CASE), want) << std::hex << "code 0x" << c;
    if (want != c) ++folded;
  }
  EXPECT_EQ(folded, 37);
}

TEST(Fold, TheLookupAgreesWithTheStepsForEveryCode) {
  for (unsigned flags = 0; flags < 16; ++flags) {
    for (TextChar c = -1; c <= 0xFFFF; ++c) {
      ASSERT_EQ(fold_char(c, flags), fold_steps(c, flags)) << std::hex << "flags " << flags << " code 0x" << c;
    }
  }
}

TEST(Fold, ActsOnTheReplacementsOfTheEquivalenceTable) {
  // A single-byte replacement is folded like text: x → a reads as A under
  // FOLD_CASE, y → ｶ reads as カ under FOLD_HALFKANA.
  EquivTable table;
  equiv_add_single(table, 'x', 'a');
  equiv_add_single(table, 'y', 0xB6);
  EquivLookup equiv(table);
  MemorySource src("xy\r\n");
  InputStream in(src);
  EXPECT_EQ(next_text_char(in, equiv, CASE | HALF), 0x41);
  EXPECT_EQ(next_text_char(in, equiv, CASE | HALF), 0x834A);
  EXPECT_EQ(next_text_char(in, equiv, CASE | HALF), CODE_CR);
  EXPECT_EQ(next_text_char(in, equiv, CASE | HALF), END_OF_INPUT);
}

}  // namespace
}  // namespace nolk
