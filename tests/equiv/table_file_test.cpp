/*
 * Checks how an equivalence table file is split into lines and turned into table entries, for code
 * page 932 files and for UTF-8 ones. Nearly every test passes raw bytes to one helper, which
 * serves them from a fake host, runs the loader and returns both entry lists together with the
 * fields of a caught error. Entries survive a failure, so a test can also tell how far loading
 * got. The read-failure test drives the loader directly with its own reader, because it needs
 * short reads and an error in mid-line.
 */
#include "equiv/table_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "test_support.h"

namespace nolk {
namespace {

using nolk::testing::FakeHost;
using Entries = std::vector<std::pair<unsigned, unsigned>>;

// An empty error means that every pass finished. The subject, line and character keep their
// defaults unless a FatalError was caught.
struct Loaded {
  Entries single;
  Entries pair;
  std::optional<ErrorCode> error;
  std::string subject;
  uint64_t line = 0;
  char32_t character = 0;
};

// All passes append to the same table, so times = 2 shows what a repeated load adds. An error ends
// the remaining passes too.
Loaded load(const std::string& bytes, int times = 1, bool utf8 = false) {
  FakeHost host;
  host.files["t.tbl"] = bytes;
  EquivTable t;
  Loaded r;
  try {
    for (int i = 0; i < times; ++i) {
      // Each pass opens a new reader, since the one before has been read to its end.
      std::unique_ptr<ByteReader> reader = host.open_reader("t.tbl");
      if (utf8) {
        load_equiv_file_utf8(t, *reader, "t.tbl");
      } else {
        load_equiv_file(t, *reader, "t.tbl");
      }
    }
  } catch (const FatalError& e) {
    r.error = e.code;
    r.subject = e.subject;
    r.line = e.line;
    r.character = e.character;
  }
  // Copied after the catch, so entries made before an error are reported as well.
  for (int i = 0; i < t.single_count; ++i) r.single.emplace_back(t.single_sources[i], t.single_replacements[i]);
  for (int i = 0; i < t.double_count; ++i) r.pair.emplace_back(t.double_sources[i], t.double_replacements[i]);
  return r;
}

// A valid expression of exactly n bytes (n = 1 + 3k): k deletions of 'a'.
std::string line_of(size_t n) {
  // For n = 256 this gives the slash and 85 groups of three bytes, hence the 85 entries expected
  // below. Any n not of the form 1 + 3k fails the size check.
  std::string s = "/";
  while (s.size() + 3 <= n) s += "a//";
  EXPECT_EQ(s.size(), n);
  return s;
}

TEST(TableFile, LineEndsAndCarriageReturns) {
  const Entries want = {{'a', 'b'}, {'c', 'd'}};
  // Carriage returns vanish wherever they stand, even inside an expression, and lines left empty
  // by that are skipped.
  for (const char* bytes : {"/a/b/\r\n/c/d/\r\n", "/a/b/\n/c/d/\n", "/a/\rb/\n/c/d\r/\r\r\n",
                            "\n\r\n\r\r\n/a/b/\n\n/c/d/\n\n"}) {
    Loaded r = load(bytes);
    EXPECT_FALSE(r.error) << bytes;
    EXPECT_EQ(r.single, want) << bytes;
  }
}

TEST(TableFile, CommentsOnlyInTheFirstByte) {
  Loaded r = load("#/x/y/\n# comment\n#\n/a/#/\n");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.single, (Entries{{'a', '#'}}));

  // The leading blank makes this an expression, which fails because it does not start with a
  // slash. Loading stops there, so c is not entered.
  r = load("/a/b/\n #/x/y/\r\n/c/d/\n");
  EXPECT_EQ(r.error, ERR_BAD_EQUIV_EXPR);
  EXPECT_EQ(r.subject, " #/x/y/");  // the line without its line end
  EXPECT_EQ(r.single, (Entries{{'a', 'b'}}));
}

TEST(TableFile, LinesThatAreNotExpressions) {
  // Blanks are not trimmed; the groups before the fault stay entered.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {" ", 0}, {" /a/b/", 0}, {"/a/b/ ", 1}, {"/a/b", 1}};
  for (const auto& [line, entered] : cases) {
    Loaded r = load(line + "\r\n/c/d/\r\n");
    EXPECT_EQ(r.error, ERR_BAD_EQUIV_EXPR) << line;
    EXPECT_EQ(r.subject, line);
    EXPECT_EQ(r.single.size(), entered) << line;
  }
}

// The entries are the single-byte ones left in the table, including those from lines before a
// failing one.
struct LengthCase {
  std::string name;
  std::string bytes;
  std::optional<ErrorCode> error;
  size_t entries;
};

// GoogleTest calls this to show a parameter, which keeps the long lines out of its messages.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class TableFileLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TableFileLength, AtMost256Bytes) {
  const LengthCase& c = GetParam();
  Loaded r = load(c.bytes);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.single.size(), c.entries);
}

// Length is judged after carriage returns are dropped and before parsing: the third case has 260
// bytes ahead of its line feed yet passes, while a line of 257 enters none of its 85 valid groups.
INSTANTIATE_TEST_SUITE_P(
    Lines, TableFileLength,
    ::testing::Values(
        LengthCase{"256_then_LF", line_of(256) + "\n", std::nullopt, 85},
        LengthCase{"256_then_CRLF", line_of(256) + "\r\n", std::nullopt, 85},
        LengthCase{"256_with_CRs_inside", "\r" + line_of(256).insert(100, "\r\r") + "\r\n", std::nullopt, 85},
        LengthCase{"257_then_LF", "/x//\n" + line_of(256) + "a\n/y//\n", ERR_LINE_TOO_LONG, 1},
        LengthCase{"300_then_LF", line_of(256) + std::string(44, 'a') + "\n", ERR_LINE_TOO_LONG, 0},
        // The last line counts like any other, with or without its line feed.
        LengthCase{"256_last_without_LF", "/x//\n" + line_of(256), std::nullopt, 86},
        LengthCase{"257_last_without_LF", "/x//\n" + line_of(256) + "a", ERR_LINE_TOO_LONG, 1},
        LengthCase{"258_last_without_LF", line_of(256) + "aa", ERR_LINE_TOO_LONG, 0},
        LengthCase{"257_cut_off_by_1A", line_of(256) + "a\x1A/y//\n", ERR_LINE_TOO_LONG, 0}));

TEST(TableFile, TheLastLineWithoutALineFeedIsRead) {
  EXPECT_EQ(load("/a/b/\n/c/d/").single, (Entries{{'a', 'b'}, {'c', 'd'}}));
  EXPECT_EQ(load("/a/b/\n#/c/d/").single, (Entries{{'a', 'b'}}));
  Loaded r = load("/a/b/\r\n/c/");
  EXPECT_EQ(r.error, ERR_BAD_EQUIV_EXPR);
  EXPECT_EQ(r.subject, "/c/");
}

TEST(TableFile, Byte1AEndsTheFile) {
  EXPECT_EQ(load("/a/b/\n\x1A/c/d/\n").single, (Entries{{'a', 'b'}}));
  // A line cut off by 0x1A is the last line, and is read.
  EXPECT_EQ(load("/a/b/\n/c/d/\x1A/e/f/\n").single, (Entries{{'a', 'b'}, {'c', 'd'}}));
  // The literal is split because d is a hexadecimal digit and would otherwise become part of the
  // \x1A escape.
  Loaded r = load("/a/b/\n/c/\x1A" "d/\n");
  EXPECT_EQ(r.error, ERR_BAD_EQUIV_EXPR);
  EXPECT_EQ(r.subject, "/c/");
  EXPECT_FALSE(load("\x1A" "garbage\n").error);
}

TEST(TableFile, TwoByteEntriesAndRepeatedLoads) {
  // Loading twice doubles both lists: a repeated source is appended again, not merged.
  Loaded r = load(nolk::testing::sjis("/ｶﾞ/ガ/\r\n/a/あ/\r\n"), 2);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.single, (Entries{{'a', 0x82A0}, {'a', 0x82A0}}));
  EXPECT_EQ(r.pair, (Entries{{0xB6DE, 0x834B}, {0xB6DE, 0x834B}}));
  EXPECT_FALSE(load("").error);
  EXPECT_TRUE(load("").single.empty());
}

Loaded load_utf8(const std::string& bytes) { return load(bytes, 1, true); }

unsigned code(const std::string& utf8) { return pattern_char_at(nolk::testing::sjis(utf8).c_str()); }

TEST(Utf8TableFile, ConvertedLineByLineAfterALeadingByteOrderMark) {
  // The mark has to go before the first byte is examined, or the comment line behind it would not
  // begin with #.
  for (const char* bom : {"\xEF\xBB\xBF", ""}) {
    Loaded r = load_utf8(std::string(bom) + "# 旧字体\n/國/国/ｶﾞ/ガ/\r\n/a/あ/");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.single, (Entries{{'a', code("あ")}}));
    EXPECT_EQ(r.pair, (Entries{{code("國"), code("国")}, {0xB6DE, code("ガ")}}));
  }
  // The limit of 256 bytes is the converted line's: 426 bytes of UTF-8 here.
  std::string kana = "/";
  // Each ｱ is three bytes in UTF-8 and one in code page 932, so a group shrinks from five bytes to
  // three and the line to 1 + 85 * 3 = 256. The extra a below makes it 257.
  for (int i = 0; i < 85; ++i) kana += "ｱ//";
  EXPECT_EQ(load_utf8(kana).single.size(), 85u);
  EXPECT_EQ(load_utf8(kana + "a").error, ERR_LINE_TOO_LONG);
  // An expression that is wrong is quoted as converted.
  Loaded bad = load_utf8("/國/");
  EXPECT_EQ(bad.error, ERR_BAD_EQUIV_EXPR);
  EXPECT_EQ(bad.subject, nolk::testing::sjis("/國/"));
}

TEST(Utf8TableFile, ALineThatCannotBeConvertedIsNamed) {
  struct Case {
    std::string bytes;
    ErrorCode error;
    uint64_t line;
    char32_t character;
  } cases[] = {
      {"/a/b/\n\n/😀/x/\n", ERR_TABLE_NOT_CP932, 3, U'\U0001F600'},
      {"/a/b/\r\n\xEF\xBB\xBF/c/d/", ERR_TABLE_NOT_CP932, 2, 0xFEFF},  // a mark past the start
      {"\xEF\xBB/a/b/", ERR_TABLE_NOT_UTF8, 1, 0},
      {"# \x82\xA0\n", ERR_TABLE_NOT_UTF8, 1, 0},  // Shift JIS, even in a comment
  };
  for (const Case& c : cases) {
    Loaded r = load_utf8(c.bytes);
    EXPECT_EQ(r.error, c.error) << c.bytes;
    EXPECT_EQ(r.subject, "t.tbl");
    EXPECT_EQ(r.line, c.line) << c.bytes;
    EXPECT_EQ(r.character, c.character) << c.bytes;
  }
  EXPECT_EQ(load_utf8("/a/b/\n/c/d/\n").single.size(), 2u);
}

// Bytes that come two at a time, and then a read that fails.
TEST(TableFile, AReadErrorEndsTheRunQuotingThePath) {
  // Two bytes per read make each line span several reads. Once the bytes run out it returns -1
  // rather than 0, so the loader sees a failure and not an end of file.
  struct Reader : ByteReader {
    std::string bytes = "/a/b/\n/c/";
    size_t at = 0;
    long read(uint8_t* buf, size_t n) override {
      if (at == bytes.size()) return -1;
      size_t take = std::min({n, size_t{2}, bytes.size() - at});
      bytes.copy(reinterpret_cast<char*>(buf), take, at);
      at += take;
      return static_cast<long>(take);
    }
  } reader;
  EquivTable t;
  try {
    load_equiv_file(t, reader, "dir/t.tbl");
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    // The pending "/c/" must not be parsed as a last line, which would give ERR_BAD_EQUIV_EXPR
    // instead.
    EXPECT_EQ(e.code, ERR_READ_FAILED);
    EXPECT_EQ(e.subject, "dir/t.tbl");
  }
  EXPECT_EQ(t.single_count, 1);  // the line before the fault stays entered
}

}  // namespace
}  // namespace nolk
