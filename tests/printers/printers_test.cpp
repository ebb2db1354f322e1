// The printers on the sink: context lines and their groups, colour marks,
// counts, file lists, and a line that is cut when it is read again. Each
// search runs on both engines and on buffers small enough that lines and
// the scans back for earlier lines cross refills.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "printers/colour.h"
#include "printers/context_printer.h"
#include "printers/count_printer.h"
#include "printers/line_printer.h"
#include "printers/list_printer.h"
#include "search/fast_engine.h"
#include "search/match_engine.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::sjis;
using testing::utf8;

// Readable colour: the SGR sequences written as <n> <#> <s> <m> and </>.
std::string shown(const std::string& bytes) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {sgr::kName, "<n>"}, {sgr::kNumber, "<#>"}, {sgr::kSeparator, "<s>"},
      {sgr::kMatch, "<m>"}, {sgr::kEnd, "</>"}};
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    const auto named = std::find_if(std::begin(names), std::end(names),
                                    [&](const auto& n) { return bytes.compare(at, n.first.size(), n.first) == 0; });
    if (named == std::end(names)) {
      out += bytes[at++];
    } else {
      out += named->second;
      at += named->first.size();
    }
  }
  return out;
}

using MakePrinter = std::function<std::unique_ptr<Printer>(const PrintTarget&, const SearchJob&,
                                                           int64_t search_start, ContextGroups&)>;

struct Print {
  SearchSettings settings;
  bool tags = true;  // the tags of -t
  EquivTable table;
  int64_t start = 0;  // where the search begins in the text

  Print() {
    equiv_add_single(table, 0x20, 0);
    equiv_add_double(table, 0x8140, 0);
  }

  // The output of one printer, the same from both engines, every buffer
  // size and an input that lets go what lies behind the search (else the
  // test fails).
  std::string print(const std::string& pattern, const std::string& text, const MakePrinter& make) {
    EquivLookup equiv(table);
    SearchJob job{settings, equiv, pattern.c_str()};
    std::string first;
    bool have_first = false;
    for (auto engine : {search_stream_reference, search_stream_fast}) {
      for (size_t buffer : {size_t{1}, size_t{5}, InputStream::kDefaultBufferSize, size_t{0}}) {
        MemorySource memory(text, start);
        testing::PipeLikeSource pipe(text, start, 3);
        ByteSource& source = buffer == 0 ? static_cast<ByteSource&>(pipe) : memory;
        InputStream in(source, buffer == 0 ? 4 : buffer);
        StringSink sink;
        OutputStream out(sink);
        ContextGroups groups;
        std::unique_ptr<Printer> printer =
            make({out, TagForm{.classic = tags}, {"f"}}, job, in.tell(), groups);
        engine(job, in, *printer);
        out.flush();
        if (!have_first) {
          first = sink.bytes;
          have_first = true;
        }
        EXPECT_EQ(shown(sink.bytes), shown(first)) << "buffer " << buffer;
      }
    }
    return first;
  }

  std::string context(const std::string& pattern, const std::string& text, uint64_t before,
                      uint64_t after, bool colour = false) {
    return print(pattern, text, [&](PrintTarget t, const SearchJob& job, int64_t s, ContextGroups& g) {
      t.tags.colour = colour;
      return std::make_unique<ContextPrinter>(t, LineLook{before, after, true, colour}, job, s, g);
    });
  }
  std::string colour(const std::string& pattern, const std::string& text) {
    return shown(print(pattern, text, [&](PrintTarget t, const SearchJob& job, int64_t s, ContextGroups& g) {
      t.tags.colour = true;
      return std::make_unique<ContextPrinter>(t, LineLook{0, 0, false, true}, job, s, g);
    }));
  }
};

// Ten lines; "ab" on lines 2, 6 and 10 (the last, without a line end).
const std::string kTen = "l1\r\nab\r\nl3\r\nl4\r\nl5\r\nab\r\nl7\r\nl8\r\nl9\r\nab";

TEST(ContextPrinter, LinesAroundEachMatchedLineInGroups) {
  struct Case {
    uint64_t before, after;
    std::string out;
  };
  const Case cases[] = {
      {0, 1, "f 2: ab\r\nf 3- l3\r\n--\r\nf 6: ab\r\nf 7- l7\r\n--\r\nf 10: ab\r\n"},
      {1, 0, "f 1- l1\r\nf 2: ab\r\n--\r\nf 5- l5\r\nf 6: ab\r\n--\r\nf 9- l9\r\nf 10: ab\r\n"},
      // -A0: no context lines, but the groups are still set apart.
      {0, 0, "f 2: ab\r\n--\r\nf 6: ab\r\n--\r\nf 10: ab\r\n"},
      // Groups that touch or overlap are one group; no line is written twice.
      {2, 2,
       "f 1- l1\r\nf 2: ab\r\nf 3- l3\r\nf 4- l4\r\nf 5- l5\r\nf 6: ab\r\nf 7- l7\r\nf 8- l8\r\n"
       "f 9- l9\r\nf 10: ab\r\n"},
      {1, 2,
       "f 1- l1\r\nf 2: ab\r\nf 3- l3\r\nf 4- l4\r\nf 5- l5\r\nf 6: ab\r\nf 7- l7\r\nf 8- l8\r\n"
       "f 9- l9\r\nf 10: ab\r\n"},
      // More lines than the input has, both ways.
      {9, 9,
       "f 1- l1\r\nf 2: ab\r\nf 3- l3\r\nf 4- l4\r\nf 5- l5\r\nf 6: ab\r\nf 7- l7\r\nf 8- l8\r\n"
       "f 9- l9\r\nf 10: ab\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Print().context("ab", kTen, c.before, c.after), c.out) << c.before << " " << c.after;
  }
}

TEST(ContextPrinter, AMatchedLineAmongTheContextIsWrittenAsMatched) {
  EXPECT_EQ(Print().context("ab", "ab\r\nab\r\nx\r\ny", 1, 1), "f 1: ab\r\nf 2: ab\r\nf 3- x\r\n");
}

TEST(ContextPrinter, LineEndsAtTheEndAndAtTheStart) {
  Print p;
  // A last CR LF ends the last line: no empty line after it.
  EXPECT_EQ(p.context("ab", "ab\r\n", 0, 3), "f 1: ab\r\n");
  // An empty line is a line; its line feed is stepped over as in matched lines.
  EXPECT_EQ(p.context("ab", "ab\r\n\r\nz\r\n", 0, 3), "f 1: ab\r\nf 2- \r\nf 3- z\r\n");
  EXPECT_EQ(p.context("z", "\r\n\r\nz", 5, 0), "f 1- \r\nf 2- \r\nf 3: z\r\n");
  // Context stops at the search start (standard input read from an offset).
  p.start = 4;
  EXPECT_EQ(p.context("ab", "zz\r\nl1\r\nab", 5, 0), "f 1- l1\r\nf 2: ab\r\n");
}

TEST(ContextPrinter, AnOccurrenceAcrossLinesShowsTheLinesItRunsOn) {
  EXPECT_EQ(Print().context(sjis("検索"), sjis("見本の検\r\n索です\r\n終わり"), 0, 1),
            sjis("f 1: 見本の検\r\nf 2- 索です\r\n"));
}

TEST(ContextPrinter, ColourMarksEachOccurrenceThatBeginsOnTheLine) {
  Print p;
  p.tags = false;
  // Plain: from the first character to the last, deleted spaces between
  // them included, not those before; every occurrence on the line.
  EXPECT_EQ(p.colour("abc", "x a bcx ab c\r\nabc"), "x <m>a bc</>x <m>ab c</>\r\n<m>abc</>\r\n");
  // A part that runs on to the next line is not marked there.
  EXPECT_EQ(p.colour("abc", "xab\r\ncd"), "x<m>ab</>\r\n");
  EXPECT_EQ(p.colour(sjis("検索"), sjis("の検　索だ")), sjis("の<m>検　索</>だ\r\n"));
  // Fuzzy and ruled: each character found.
  p.settings.mode = MODE_FUZZY;
  EXPECT_EQ(p.colour("abc", "axbyc\r\n"), "<m>a</>x<m>b</>y<m>c</>\r\n");
  EXPECT_EQ(p.colour("abc", "abyc\r\n"), "<m>ab</>y<m>c</>\r\n");
  p.settings.mode = MODE_RULED;
  p.settings.line_limit = 2;
  p.settings.rule_chars = std::string(1, '|');  // GCC 12 -O3 warns (-Wrestrict) on assigning the literal here
  EXPECT_EQ(p.colour("abcd", "|ab|x|\r\n|cd|y|\r\n"), "|<m>ab</>|x|\r\n");
}

// A line of more occurrences than a waiting line holds marks for is
// written in parts as they come, with the bytes of one line written at once:
// a mark that the next occurrence joins, characters split between reads,
// each character of a fuzzy occurrence; with context around it, and after
// it a line of few occurrences. The lines are longer than a colour
// printer copies aside, so that on small buffers they are read again.
TEST(ContextPrinter, ALineOfManyOccurrencesIsWrittenAsItWouldBeAtOnce) {
  struct Case {
    SearchMode mode;
    std::string pattern;
    std::string unit;    // repeated to make the line
    std::string marked;  // how each is written
  };
  const Case cases[] = {
      {MODE_PLAIN, "ab", "abab x", "<m>abab</> x"},
      {MODE_PLAIN, sjis("検索"), sjis("検索の"), sjis("<m>検索</>の")},
      {MODE_FUZZY, "ab", "a.b x", "<m>a</>.<m>b</> x"},
  };
  for (const Case& c : cases) {
    const size_t units = std::max<size_t>(2 * kHeldMarks + 9, 70000 / c.unit.size());
    Print p;
    p.settings.mode = c.mode;
    p.settings.line_limit = 1;
    std::string line;
    std::string marked;
    for (size_t i = 0; i < units; ++i) {
      line += c.unit;
      marked += c.marked;
    }
    const std::string text = "head\r\n" + line + "\r\nx " + c.unit + "\r\n" + line;
    const std::string lines = "<n>f</> <#>2</><s>:</> " + marked + "\r\n<n>f</> <#>3</><s>:</> x " + c.marked +
                              "\r\n<n>f</> <#>4</><s>:</> " + marked + "\r\n";
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(p.colour(c.pattern, text), lines);
    EXPECT_EQ(shown(p.context(c.pattern, text, 1, 0, true)), "<n>f</> <#>1</><s>-</> head\r\n" + lines);
  }
}

TEST(ContextPrinter, ColourTagsAndSeparators) {
  Print p;
  EXPECT_EQ(shown(p.context("ab", "ab\r\nx\r\ny\r\nab", 0, 1, true)),
            "<n>f</> <#>1</><s>:</> <m>ab</>\r\n<n>f</> <#>2</><s>-</> x\r\n<s>--</>\r\n"
            "<n>f</> <#>4</><s>:</> <m>ab</>\r\n");
}

TEST(CountPrinter, LinesPerInputUnderTagsTheNameFirst) {
  Print p;
  auto count = [](bool colour) {
    return [colour](PrintTarget t, const SearchJob&, int64_t, ContextGroups&) {
      t.tags.colour = colour;
      return std::make_unique<CountPrinter>(t);
    };
  };
  EXPECT_EQ(p.print("ab", kTen, count(false)), "f 3\r\n");
  EXPECT_EQ(p.print("ab", "ab ab ab", count(false)), "f 1\r\n");  // lines, not occurrences
  EXPECT_EQ(shown(p.print("zz", kTen, count(true))), "<n>f</> 0\r\n");
  p.tags = false;
  EXPECT_EQ(p.print("ab", kTen, count(false)), "3\r\n");
}

TEST(ListPrinter, TheNameOnceAndTheSearchEnds) {
  Print p;
  uint64_t calls = 0;
  struct Counted : ListPrinter {
    Counted(OutputStream& out, uint64_t& calls) : ListPrinter({out, {}, {"f"}}), calls_(calls) {}
    bool occurrence(const Occurrence& o, InputStream& in) override {
      ++calls_;
      return ListPrinter::occurrence(o, in);
    }
    uint64_t& calls_;
  };
  EXPECT_EQ(p.print("ab", kTen,
                  [&](const PrintTarget& t, const SearchJob&, int64_t, ContextGroups&) {
                    return std::make_unique<Counted>(t.out, calls);
                  }),
            "f\r\n");
  EXPECT_EQ(calls, 8u);  // one occurrence per search (two engines, four inputs)
  EXPECT_EQ(p.print("zz", kTen,
                  [&](const PrintTarget& t, const SearchJob&, int64_t, ContextGroups&) {
                    return std::make_unique<ListPrinter>(PrintTarget{t.out, {}, {"f"}});
                  }),
            "");
  // Standard input's own name is text (converted by a filter), not a name.
  EXPECT_EQ(shown(p.print("ab", kTen,
                        [&](const PrintTarget& t, const SearchJob&, int64_t, ContextGroups&) {
                          return std::make_unique<ListPrinter>(PrintTarget{t.out, {.colour = true}, {"in", true}});
                        })),
            "<n>in</>\r\n");
}

// A line that ends sooner when it is read again than when it was searched:
// what was read is written, and the printer ends the search.
TEST(Printers, ALineCutBetweenTheSearchAndItsReReadEndsTheSearch) {
  const std::string text = std::string(40, 'x') + "abc\r\nabc\r\n";
  SearchSettings settings;
  EquivTable table;
  EquivLookup equiv(table);
  SearchJob job{settings, equiv, "abc"};
  using Make = std::function<std::unique_ptr<Printer>(OutputStream&, ContextGroups&)>;
  const Make printers[] = {
      [&](OutputStream& out, ContextGroups&) { return std::make_unique<LinePrinter>(PrintTarget{out, {}, {"f"}}, job); },
      [&](OutputStream& out, ContextGroups& groups) {
        return std::make_unique<ContextPrinter>(PrintTarget{out, {}, {"f"}}, LineLook{1, 1, true, false}, job, 0, groups);
      },
      [&](OutputStream& out, ContextGroups& groups) {
        return std::make_unique<ContextPrinter>(PrintTarget{out, {}, {"f"}}, LineLook{0, 0, false, true}, job, 0, groups);
      },
  };
  for (const Make& make : printers) {
    for (auto engine : {search_stream_reference, search_stream_fast}) {
      // Cut to 20 bytes once the search has read past the first "abc".
      testing::ShrinkingSource source(text, 43, 20);
      InputStream in(source, 16);
      StringSink sink;
      OutputStream out(sink);
      ContextGroups groups;
      std::unique_ptr<Printer> printer = make(out, groups);
      engine(job, in, *printer);
      out.flush();
      EXPECT_TRUE(printer->input_cut());
      // Still in the stream's buffer, the cut line is not written at all.
      EXPECT_EQ(shown(sink.bytes), "");
    }
  }
  // Not cut: the whole line is there when it is read again.
  MemorySource whole(text);
  InputStream in(whole, 16);
  StringSink sink;
  OutputStream out(sink);
  LinePrinter printer({out, {}, {"f"}}, job);
  search_stream(job, in, printer);
  EXPECT_FALSE(printer.input_cut());
  EXPECT_EQ(printer.lines(), 2u);
}

}  // namespace
}  // namespace nolk
