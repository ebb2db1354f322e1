// -L read from the stored bytes (InputStream::line_ends, every reader of
// line ends telling a lone line feed by the byte before it) against -L
// through a LineFeedSource (line feeds after no carriage return presented
// as carriage returns): the same bytes from every printer, both engines and
// every mode, on texts of mixed line ends (LF, CR LF, a lone CR, LF LF, a
// lead byte before a line feed), on buffers so small that every line end
// and the byte before it fall on a refill, and from a source that lets go
// of what the reader released.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "input/line_feeds.h"
#include "input/text_reader.h"
#include "printers/context_printer.h"
#include "printers/count_printer.h"
#include "printers/line_printer.h"
#include "printers/selection.h"
#include "search/fast_engine.h"
#include "search/match_engine.h"
#include "test_support.h"

namespace nolk {
namespace {

std::string random_text(std::mt19937& rng) {
  static const char* const pieces[] = {
      "a", "b", "|", " ", "\x82\xA0", "\x82\xA9", "\x84\xA0", "\x81\x40", "\xB6", "ab",
      "\n", "\n", "\r\n", "\r", "\n\n", "\x82\n", "\x82\r\n", "\r\r\n",
  };
  std::string t;
  for (auto n = rng() % 30; n > 0; --n) t += pieces[rng() % std::size(pieces)];
  return t;
}

using MakePrinter = std::function<std::unique_ptr<Printer>(const PrintTarget&, const SearchJob&,
                                                           int64_t, ContextGroups&)>;

std::string print(testing::Engine engine, const SearchJob& job, const std::string& text, bool read_bytes,
                  size_t buffer, const MakePrinter& make) {
  testing::PipeLikeSource raw(text, 0, 5);
  LineFeedSource presented(raw);
  InputStream in(read_bytes ? static_cast<ByteSource&>(raw) : presented, buffer);
  in.set_line_ends(read_bytes ? LineEndRule::kCrOrLoneLf : LineEndRule::kCr);
  StringSink sink;
  {
    OutputStream out(sink);
    ContextGroups groups;
    std::unique_ptr<Printer> printer = make({out, TagForm{.number = true, .column = true}, {"f"}}, job, 0, groups);
    engine(job, in, *printer);
    out.flush();
  }
  return sink.bytes;
}

// -L is read from the stored bytes unless the table makes line ends that
// bytes cannot tell or reads a line feed itself; then the source rewrites.
TEST(LoneLineFeeds, ReadFromTheBytesUnlessTheTableTouchesLineEnds) {
  struct Case {
    const char* what;
    void (*add)(EquivTable&);
    bool lf;
    LineEndRule want;
  };
  const Case cases[] = {
      {"no -L", [](EquivTable&) {}, false, LineEndRule::kCr},
      {"default deletions", [](EquivTable&) {}, true, LineEndRule::kCrOrLoneLf},
      {"a line feed deleted", [](EquivTable& t) { equiv_add_single(t, '\n', 0); }, true, LineEndRule::kCr},
      {"a line feed as a letter", [](EquivTable& t) { equiv_add_single(t, '\n', 'a'); }, true, LineEndRule::kCr},
      {"a letter as a line end", [](EquivTable& t) { equiv_add_single(t, 'x', '\r'); }, true, LineEndRule::kCr},
      {"a line end deleted", [](EquivTable& t) { equiv_add_single(t, '\r', 0); }, true, LineEndRule::kCr},
      {"a lead byte and a line feed", [](EquivTable& t) { equiv_add_double(t, 0x820A, 'a'); }, true,
       LineEndRule::kCrOrLoneLf},  // never read: that line feed is a line end
  };
  for (const Case& c : cases) {
    EquivTable table;
    equiv_add_default_deletions(table);
    c.add(table);
    const EquivLookup equiv(table);
    SearchSettings s;
    s.lf_line_ends = c.lf;
    EXPECT_EQ(line_ends_for(SearchJob{s, equiv, "a"}), c.want) << c.what;
  }
}

TEST(LoneLineFeeds, EveryPrinterWritesWhatThePresentedLineFeedsGive) {
  std::mt19937 rng(2021);
  EquivTable table;
  equiv_add_single(table, 0x20, 0);
  equiv_add_double(table, 0x8140, 0);
  const EquivLookup equiv(table);
  ASSERT_TRUE(lone_lf_reads_as_cr(equiv));
  const char* patterns[] = {"ab", "a", "\x82\xA0" "b", "ba", "a|b", "\x82\xA9\x82\xA0"};
  const char* rules[] = {"|", "\x84\xA0", ""};
  struct Kind {
    const char* name;
    MakePrinter make;
  };
  const Kind kinds[] = {
      {"line", [](const PrintTarget& t, const SearchJob& job, int64_t, ContextGroups&) {
         return std::make_unique<LinePrinter>(t, job);
       }},
      {"context", [](PrintTarget t, const SearchJob& job, int64_t s, ContextGroups& r) {
         t.tags.colour = true;
         return std::make_unique<ContextPrinter>(t, LineLook{2, 2, true, true}, job, s, r);
       }},
      {"invert", [](PrintTarget t, const SearchJob& job, int64_t s, ContextGroups&) {
         t.tags.column = false;  // as under -v: no line written holds an occurrence
         return std::make_unique<InvertFilter>(std::make_unique<LinePrinter>(t, job), job.equiv, s);
       }},
      {"invert-count", [](const PrintTarget& t, const SearchJob& job, int64_t s, ContextGroups&) {
         return std::make_unique<InvertFilter>(std::make_unique<CountPrinter>(t), job.equiv, s);
       }},
      {"only", [](PrintTarget t, const SearchJob& job, int64_t, ContextGroups&) {
         t.tags.colour = true;
         return std::make_unique<OnlyPrinter>(t, job);
       }},
  };
  unsigned failures = 0;
  for (int round = 0; round < 600 && failures < 3; ++round) {
    const std::string text = random_text(rng);
    SearchSettings s;
    s.lf_line_ends = true;
    s.mode = static_cast<SearchMode>(rng() % 3);
    s.line_limit = static_cast<int64_t>(rng() % 4);
    s.rule_chars = rules[rng() % 3];
    SearchCache cache;
    const SearchJob job{s, equiv, patterns[rng() % std::size(patterns)], &cache};
    for (const Kind& kind : kinds) {
      const std::string want = print(search_stream_reference, job, text, false, InputStream::kMinBufferSize, kind.make);
      for (testing::Engine engine : {testing::Engine(search_stream_reference), testing::Engine(search_stream_fast)}) {
        for (size_t buffer : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, InputStream::kMinBufferSize}) {
          const std::string got = print(engine, job, text, true, buffer, kind.make);
          if (got == want) continue;
          ++failures;
          ADD_FAILURE() << kind.name << (engine == testing::Engine(search_stream_fast) ? " fast" : " reference")
                        << " mode " << s.mode << " limit " << s.line_limit << " pattern ["
                        << testing::hex(job.pattern) << "] buffer " << buffer << "\ntext [" << testing::hex(text)
                        << "]\nwant [" << testing::hex(want) << "]\ngot  [" << testing::hex(got) << "]";
        }
      }
    }
  }
}

}  // namespace
}  // namespace nolk
