/*
 * Checks how Shift JIS bytes turn into character codes, and how a pattern read the same way is
 * written back as bytes. The reader tests pass a string through a memory source, a stream and an
 * equivalence lookup, then compare the whole code sequence, end marker included. Table entries are
 * tried before the plain byte rules, so many cases depend on which entries exist and in what order
 * they were added.
 */
#include "input/text_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/errors.h"

namespace nolk {
namespace {

// The end marker is pushed before returning, so each expected list closes with -1, even for empty
// input.
std::vector<TextChar> read_all(const std::string& bytes, const EquivTable& table) {
  MemorySource src(bytes);
  InputStream in(src);
  EquivLookup equiv(table);
  std::vector<TextChar> out;
  for (;;) {
    TextChar c = read_text_char(in, equiv);
    out.push_back(c);
    if (c == END_OF_INPUT) return out;
  }
}

EquivTable defaults() {
  EquivTable t;
  equiv_add_default_deletions(t);
  return t;
}

TEST(TextReader, ReadsCharactersAndDropsControlBytes) {
  EXPECT_EQ(read_all("ab\r\n", EquivTable{}), (std::vector<TextChar>{0x61, 0x62, 0x0D, -1}));
  EXPECT_EQ(read_all("a b\x81\x40" "c\r\n", defaults()),
            (std::vector<TextChar>{0x61, 0x62, 0x63, 0x0D, -1}));
  // The explicit length 10 keeps the bytes after the embedded NUL, where a plain C string would
  // stop.
  EXPECT_EQ(read_all(std::string("\t\n\x1A\0\x7F\x80\xA0\xFD\xFE\xFF", 10), EquivTable{}),
            (std::vector<TextChar>{-1}));
}

TEST(TextReader, LeadBytes) {
  EXPECT_EQ(read_all("\x82\xA0\r\n", EquivTable{}), (std::vector<TextChar>{0x82A0, 0x0D, -1}));
  // A carriage return is not swallowed by a broken lead byte, so the line still ends; in the next
  // case the 1 after 0x82 is lost with it and only the 2 remains.
  EXPECT_EQ(read_all("\x82\r\n", EquivTable{}), (std::vector<TextChar>{0x0D, -1}));
  EXPECT_EQ(read_all("\x82" "12\r\n", EquivTable{}), (std::vector<TextChar>{0x32, 0x0D, -1}));
  EXPECT_EQ(read_all("\x81\xFC", EquivTable{}), (std::vector<TextChar>{0x81FC, -1}));
}

TEST(TextReader, LastByteIsNotSwallowed) {
  EXPECT_EQ(read_all("AB", EquivTable{}), (std::vector<TextChar>{0x41, 0x42, -1}));
  EXPECT_EQ(read_all("A", EquivTable{}), (std::vector<TextChar>{0x41, -1}));
  EXPECT_EQ(read_all("A\x82", EquivTable{}), (std::vector<TextChar>{0x41, -1}));
  EXPECT_EQ(read_all("A ", defaults()), (std::vector<TextChar>{0x41, -1}));
  EXPECT_EQ(read_all("", EquivTable{}), (std::vector<TextChar>{-1}));
}

TEST(TextReader, EquivalenceTableComesFirst) {
  EquivTable t;
  equiv_add_double(t, 0xB6DE, 0x834B);
  // The second 0xB6 has no 0xDE after it, so it stays itself and the a is still read.
  EXPECT_EQ(read_all("\xB6\xDE\xB6" "a", t), (std::vector<TextChar>{0x834B, 0xB6, 0x61, -1}));

  EquivTable ab;
  equiv_add_double(ab, 0x4142, 0x58);
  // The second byte of a two-byte character never begins a pair.
  EXPECT_EQ(read_all("\x83\x41" "B\r\n", ab), (std::vector<TextChar>{0x8341, 0x42, 0x0D, -1}));

  EquivTable del = defaults();
  equiv_add_double(del, 0xB6DE, 0x834B);
  // Pair lookup starts afresh after a deleted character.
  EXPECT_EQ(read_all(" \xB6\xDE", del), (std::vector<TextChar>{0x834B, -1}));

  EquivTable chain;
  equiv_add_single(chain, 'a', 'b');
  equiv_add_single(chain, 'b', 'c');
  // A replacement is not looked up again: a gives b, not c.
  EXPECT_EQ(read_all("a\r\n", chain), (std::vector<TextChar>{0x62, 0x0D, -1}));

  // The earliest entry for a byte wins, so the default deletion of the space hides the underscore
  // until the reset.
  EquivTable first_wins = defaults();
  equiv_add_single(first_wins, 0x20, '_');
  EXPECT_EQ(read_all("a b", first_wins), (std::vector<TextChar>{0x61, 0x62, -1}));
  equiv_reset(first_wins);
  equiv_add_single(first_wins, 0x20, '_');
  EXPECT_EQ(read_all("a b", first_wins), (std::vector<TextChar>{0x61, '_', 0x62, -1}));

  EquivTable lead;
  equiv_add_single(lead, 0x82, 'x');
  EXPECT_EQ(read_all("\x82\xA0" "a", lead), (std::vector<TextChar>{'x', 0x61, -1}));
}

TEST(TextReader, FullListsEndTheRun) {
  // The two lists fill separately: pairs still fit once the singles are full.
  EquivTable t;
  for (int i = 0; i < EQUIV_CAPACITY; ++i) equiv_add_single(t, static_cast<uint8_t>(i), 0);
  EXPECT_THROW(equiv_add_single(t, 1, 0), FatalError);
  for (int i = 0; i < EQUIV_CAPACITY; ++i) equiv_add_double(t, static_cast<SjisCode>(0x8140 + i), 0);
  EXPECT_THROW(equiv_add_double(t, 0x9000, 0), FatalError);
}

TEST(Sjis, PatternCharAt) {
  EXPECT_EQ(pattern_char_at("\x82\xA0"), 0x82A0);
  EXPECT_EQ(pattern_char_at("a"), 0x61);
  EXPECT_EQ(pattern_char_at(""), 0);
  // A lead byte with nothing after it becomes 0x8201, the byte in the high half and 1 in the low.
  EXPECT_EQ(pattern_char_at("\x82"), as_char_code(0x82));
  EXPECT_EQ(as_char_code(0x82), 0x8201);
  EXPECT_EQ(as_char_code(0x61), 0x61);
  // Here the byte after a lead is joined even when it is a space.
  EXPECT_EQ(pattern_char_at("\x82 "), 0x8220);
}

// -N: the pattern read as the text is, written back as bytes.
TEST(ReadAsText, DeliversThePatternsCodesAsBytes) {
  EquivTable t = defaults();
  equiv_add_single(t, 'x', 0x8341);  // x -> ア
  equiv_add_single(t, 'q', 0x98);    // q -> a lead byte alone
  EquivLookup equiv(t);
  struct Case {
    std::string in;
    unsigned folds;
    std::string out;
  } cases[] = {
      {"a b\x81\x40" "c", 0, "abc"},
      {"\x82\xAF\x82\xF1", FOLD_HIRAGANA, "\x83\x50\x83\x93"},  // けん -> ケン
      {"\x82\x62\x81\x7B", FOLD_FULLWIDTH, "C+"},                  // Ｃ＋ -> C+
      {"ab", FOLD_CASE, "AB"},
      {"xb", 0, "\x83\x41" "b"},
      {"\x82" "1b", 0, "b"},                                         // a broken pair
      // A lead byte alone as a character stays one: it does not pair with
      // the a after it.
      {"qa", 0, "\x98\x01" "a"},
      {"a\r\nb\rc", 0, "abc"},                                       // line ends left out
      {" \x81\x40", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(read_as_text(c.in, equiv, c.folds), c.out) << c.in;
}

}  // namespace
}  // namespace nolk
