/*
 * Checks the exact bytes a search prints, and the byte offsets of the characters it matched,
 * against expectations worked out by hand. The printing tests go through Search, which builds a
 * job from its settings and deletion table, runs search_stream over a byte source and returns what
 * reached a string sink. Settings and tags therefore have to be set before print is called. The
 * last test skips printing: a logging sink asks for the characters of every occurrence, once with
 * the reference engine and once with the fast one.
 */
#include "search/match_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "input/fold.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::sjis;

// Bytes that sit at a given offset of an otherwise unreadable source, so
// that a search can begin far out in a file without reading up to there.
class OffsetSource : public ByteSource {
 public:
  OffsetSource(int64_t base, std::string bytes) : base_(base), mem_(std::move(bytes)) {}
  // Offsets are absolute: with a base of 5 << 30, offset base + 5 reads byte 5 of the stored
  // bytes. Anything below the base fails with -1, so a seek that lost its high bits gets no data
  // instead of plausible text.
  long read_at(int64_t offset, uint8_t* buf, size_t n) override {
    return offset < base_ ? -1 : mem_.read_at(offset - base_, buf, n);
  }
  int64_t start_offset() const override { return base_; }

 private:
  int64_t base_;
  MemorySource mem_;
};

struct Search {
  SearchSettings settings;
  EquivTable table;
  std::string name = "f";
  bool with_tags = false;  // the tags of -t

  Search() { equiv_add_default_deletions(table); }
  // Returns the object itself so that a temporary can be configured and used in one expression, as
  // in Search().tags().print(...).
  Search& tags() {
    with_tags = true;
    return *this;
  }

  // Compiles the table and opens new streams on every call, so changes to settings or table
  // between calls take effect. The number of lines printed is stored only if the caller passes a
  // place for it.
  std::string print(const std::string& pattern, ByteSource& source, uint64_t* lines = nullptr) {
    EquivLookup equiv(table);
    SearchJob job{settings, equiv, pattern.c_str()};
    InputStream in(source);
    StringSink sink;
    OutputStream out(sink);
    uint64_t n = testing::print_search(search_stream, job, in, out, name, with_tags);
    // The returned copy of sink.bytes is made before out is destroyed, so output still buffered at
    // that point would be missing from the result.
    out.flush();
    if (lines) *lines = n;
    return sink.bytes;
  }
  std::string print(const std::string& pattern, const std::string& text) {
    MemorySource source(text);
    return print(pattern, source);
  }
};

struct PlainCase {
  const char* what;
  std::string pattern;
  std::string text;
  std::string expected;
};

// The first case shows the backtracking: "aab" in "aaab" matches offsets 0 and 1, fails at 2, and
// must restart at 1 to find 1-3. In the trail byte case the second byte of the katakana is 0x41,
// the code of "A", so a bytewise search would match wrongly.
TEST(MatchEngine, PlainMode) {
  const std::string ken = sjis("検"), saku = sjis("索");
  const PlainCase cases[] = {
      {"resumes after the first character of a failed candidate", "aab", "aaab\r\n", "aaab\r\n"},
      {"spaces are deleted, the line is printed as stored", "ab", "a b\r\n", "a b\r\n"},
      {"a pattern holding a space never matches", "a b", "a b\r\n", ""},
      {"full-width space deleted", ken + saku, ken + sjis("　") + saku + "\r\n",
       ken + sjis("　") + saku + "\r\n"},
      {"dropped bytes are printed raw", "ab", "a\tb\x7F\r\n", "a\tb\x7F\r\n"},
      {"two occurrences on a line print it once", "ab", "abxab\r\nno\r\n", "abxab\r\n"},
      {"occurrences do not overlap", "aa", "aaa\r\n", "aaa\r\n"},
      {"an occurrence runs over line ends; the first line is printed", ken + saku,
       std::string("x") + ken + "\r\n\r\n" + saku + "y\r\n", std::string("x") + ken + "\r\n"},
      {"one-character pattern prints each line once", "b", "ab\r\nc\r\nbb\r\nb\r\n",
       "ab\r\nbb\r\nb\r\n"},
      {"the empty pattern matches nothing", "", "ab\r\n", ""},
      {"end of input inside a candidate", "abc", "xab\r\nab", ""},
      {"a trail byte is no character of its own", "A", sjis("ア") + "\r\n", ""},
      {"a two-byte character is matched whole", sjis("ア"), std::string("A") + sjis("ア") + "\r\n",
       std::string("A") + sjis("ア") + "\r\n"},
      {"a pattern ending in a lead byte wants that byte alone", "a\x82", "a\x82\x41\r\n", ""},
      {"line feeds alone do not end lines", "ab", "xa\nb\ny\n", "xa\nb\ny\n\r\n"},
      {"the last line without a line end gets CR LF", "ab", "ab\r\nxab", "ab\r\nxab\r\n"},
      {"a lone CR ends a line and keeps the next line whole", "cd", "ab\rcd\rcd", "cd\r\ncd\r\n"},
      {"the last character of the input is searched", "b", "x\r\nab", "ab\r\n"},
  };
  for (const PlainCase& c : cases) {
    // A new Search per case keeps settings from leaking between rows, and a failing row is named
    // without stopping the rest.
    EXPECT_EQ(Search().print(c.pattern, c.text), c.expected) << c.what;
  }
}

TEST(MatchEngine, CaseFoldMatchesPatternLettersOfEitherCase) {
  Search s;
  s.settings.fold_flags = FOLD_CASE;
  EXPECT_EQ(s.print("aB", "AB\r\nab\r\nAb\r\naB\r\nac\r\n"), "AB\r\nab\r\nAb\r\naB\r\n");
}

TEST(MatchEngine, TagsNameTheLineWhereTheOccurrenceBegan) {
  EXPECT_EQ(Search().tags().print("abc", "xab\r\ncd\r\n"), "f 1: xab\r\n");
  // The second occurrence begins on line 1, already printed; the third on
  // line 2, whose own text is written.
  EXPECT_EQ(Search().tags().print("abc", "abcab\r\ncabc\r\n"), "f 1: abcab\r\nf 2: cabc\r\n");
  EXPECT_EQ(Search().tags().print("c", "a\rb\rc"), "f 3: c\r\n");
  EXPECT_EQ(Search().print("b", "ab\r\nb\r\n"), "ab\r\nb\r\n");  // no tag without -t
}

TEST(MatchEngine, LineNumbersDoNotWrapAt65536) {
  std::string text = "ab\r\n";
  for (int i = 0; i < 65535; ++i) text += "x\r\n";
  text += "ab\r\nx\r\nab";  // lines 65537 and 65539
  uint64_t lines = 0;
  MemorySource source(text);
  EXPECT_EQ(Search().tags().print("ab", source, &lines), "f 1: ab\r\nf 65537: ab\r\nf 65539: ab\r\n");
  EXPECT_EQ(lines, 3u);
}

TEST(MatchEngine, LineZeroIsCopiedFromWhereTheSearchBegan) {
  MemorySource source("skipab\r\nab\r\n", 4);
  EXPECT_EQ(Search().tags().print("ab", source), "f 1: ab\r\nf 2: ab\r\n");
}

TEST(MatchEngine, OffsetsPastFourGigabytes) {
  // Misses and reports seek to offsets that do not fit in 32 bits.
  OffsetSource source(int64_t{5} << 30, "aab\r\nxa\r\nb aab\r\nab");
  EXPECT_EQ(Search().tags().print("ab", source), "f 1: aab\r\nf 2: xa\r\nf 3: b aab\r\nf 4: ab\r\n");
}

TEST(MatchEngine, ReportsTheMatchedLineBeyondTheBuffer) {
  // The line starts one buffer and more before the occurrence ends.
  std::string line(InputStream::kDefaultBufferSize + 100, 'x');
  line += "ab";
  // The short "ab" line after the long one shows that the search picks up at the right place once
  // the report has gone back to copy the long line.
  EXPECT_EQ(Search().print("ab", std::string("c\r\n") + line + "\r\nab\r\n"), line + "\r\nab\r\n");
}

// The characters of each occurrence, as a sink that asks for every
// occurrence finds them again: "first-last" byte offsets per character.
struct CharLog : SearchSink {
  // Keeps a reference, so the job must outlive the log.
  explicit CharLog(const SearchJob& j) : job(j) {}
  // Without this request a second occurrence on a line need not be delivered; "ab ab" has to log
  // both.
  SinkNeeds needs() const override { return {.every_occurrence = true}; }
  bool occurrence(const Occurrence& o, InputStream& in) override {
    if (!log.empty()) log += " |";
    // Both offsets are inclusive: a one-byte character at 1 logs as "1-1", a two-byte one as
    // "1-2".
    for (const CharSpan& c : occurrence_chars(job, in, o)) {
      log += ' ';
      log += std::to_string(c.first);
      log += '-';
      log += std::to_string(c.last);
    }
    return true;
  }
  const SearchJob& job;
  std::string log;
};

// In the last case "a" at offset 2 follows one bar, so its cell is number 1. The line end resets
// the count, "z" at 7 lies in cell 0 and is passed over, and after the bar at 8 "b" at 9 is in
// cell 1 and matches.
TEST(MatchEngine, OccurrenceCharactersAreTheMatchedOnes) {
  const std::string ken = sjis("検"), saku = sjis("索");
  struct Case {
    const char* what;
    SearchMode mode;
    int64_t limit;
    std::string pattern;
    std::string text;
    std::string chars;
  };
  const Case cases[] = {
      {"plain, a deleted space inside", MODE_PLAIN, 0, "ab", "xa b", " 1-1 3-3"},
      {"plain, spaces before the first character are not its own", MODE_PLAIN, 0, "ab", "  ab", " 2-2 3-3"},
      {"two-byte characters", MODE_PLAIN, 0, ken + saku, "x" + ken + "\r\n" + saku, " 1-2 5-6"},
      {"every occurrence on a line", MODE_PLAIN, 0, "ab", "ab ab", " 0-0 1-1 | 3-3 4-4"},
      {"after a failed candidate", MODE_PLAIN, 0, "ab", "aab", " 1-1 2-2"},
      {"fuzzy: the found characters, not the gaps", MODE_FUZZY, 2, "ac", "abc\r\nxc", " 0-0 2-2"},
      {"fuzzy across a line end", MODE_FUZZY, 2, "ac", "ab\r\nxc", " 0-0 5-5"},
      {"ruled: the characters in the cell", MODE_RULED, 0, "ab", "a|x\r\nb|y", " 0-0 5-5"},
      {"ruled: a later cell", MODE_RULED, 0, "ab", "x|a|y\r\nz|b|", " 2-2 9-9"},
  };
  for (const Case& c : cases) {
    SearchSettings s;
    s.mode = c.mode;
    s.line_limit = c.limit;
    s.rule_chars = "|";
    EquivTable table;
    // A replacement of 0 deletes the character, which is why the spaces in these texts never
    // appear among the logged offsets.
    equiv_add_single(table, 0x20, 0);
    EquivLookup equiv(table);
    // Both engines must log identical offsets. The source and stream are rebuilt for each run
    // because a search reads its stream forward from the start.
    for (bool reference : {true, false}) {
      SearchJob job{s, equiv, c.pattern.c_str(), nullptr, reference};
      MemorySource source(c.text);
      InputStream in(source);
      CharLog log(job);
      search_stream(job, in, log);
      EXPECT_EQ(log.log, c.chars) << c.what << (reference ? " (reference)" : " (fast)");
    }
  }
}

}  // namespace
}  // namespace nolk
