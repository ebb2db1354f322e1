// Line feeds as line ends (-L) through both engines and the line printer: a
// text whose lines end in LF, searched with its line feeds presented as line
// ends, gives exactly the bytes that the same text with CR LF line ends gives
// without -L (tags, line limits, ruled-line cells, each line once, a lead
// byte before the line end), whatever the buffer size, so that line ends
// fall on every refill boundary, and from a source that lets go of the bytes
// the reader has released.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "equiv/builtin_sets.h"
#include "input/line_feeds.h"
#include "search/fast_engine.h"
#include "search/match_engine.h"
#include "test_support.h"

namespace nolk {
namespace {

struct Texts {
  std::string lf;    // lines ended by LF, CR LF or a lone CR
  std::string crlf;  // the same with every LF alone made CR LF
};

Texts random_texts(std::mt19937& rng) {
  auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  static const std::vector<std::string> chars = {
      "a", "b", "|", " ", "\x82\xA0", "\x82\xA9", "\x84\xA0", "\x81\x40", "\xB6", "\xDE", "x", "ab",
  };
  Texts t;
  unsigned lines = below(12);
  bool need_content = false;  // after a lone CR, so that it stays one
  for (unsigned i = 0; i < lines; ++i) {
    std::string line;
    unsigned n = below(6);
    if (need_content && n == 0) n = 1;
    for (unsigned k = 0; k < n; ++k) line += chars[rng() % chars.size()];
    if (rng() % 5 == 0) line += '\x82';  // a lead byte before the line end
    unsigned end = below(10);
    t.lf += line;
    t.crlf += line;
    need_content = false;
    if (end < 7) {
      t.lf += "\n";
      t.crlf += "\r\n";
    } else if (end < 9) {
      t.lf += "\r\n";
      t.crlf += "\r\n";
    } else {
      t.lf += "\r";
      t.crlf += "\r";
      need_content = true;
    }
  }
  if (need_content || rng() % 2) {
    t.lf += "ab";  // a last line without a line end
    t.crlf += "ab";
  }
  return t;
}

std::string search(testing::Engine engine, const SearchJob& job, bool tags, ByteSource& source, size_t buffer) {
  InputStream in(source, buffer);
  StringSink sink;
  {
    OutputStream out(sink);
    testing::print_search(engine, job, in, out, "f", tags);
    out.flush();
  }
  return sink.bytes;
}

TEST(LineFeedSearch, LfTextSearchesAsItsCrLfForm) {
  std::mt19937 rng(11);
  EquivTable plain;
  equiv_add_single(plain, 0x20, 0);
  equiv_add_double(plain, 0x8140, 0);
  EquivTable kana = plain;
  add_kana_equivs(kana);
  const EquivLookup lookups[] = {EquivLookup(plain), EquivLookup(kana)};
  SearchCache caches[2];
  const char* patterns[] = {"ab", "a", "\x82\xA0" "b", "ba", "a|b", "\x82\xA9\x82\xA0", "x"};
  const char* rules[] = {"|", "\x84\xA0", ""};
  unsigned failures = 0;
  for (int round = 0; round < 1500 && failures < 3; ++round) {
    Texts t = random_texts(rng);
    SearchSettings s;
    s.mode = static_cast<SearchMode>(rng() % 3);
    s.line_limit = static_cast<int64_t>(rng() % 4);
    s.rule_chars = rules[rng() % 3];
    const bool tags = rng() % 2 != 0;
    size_t table = rng() % 2;
    SearchJob job{s, lookups[table], patterns[rng() % std::size(patterns)], &caches[table]};

    MemorySource crlf(t.crlf);
    const std::string want = search(search_stream_reference, job, tags, crlf, InputStream::kMinBufferSize);
    for (testing::Engine engine : {testing::Engine(search_stream_reference), testing::Engine(search_stream_fast)}) {
      for (size_t buffer : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, InputStream::kMinBufferSize}) {
        testing::PipeLikeSource raw(t.lf);
        LineFeedSource lf(raw);
        std::string got = search(engine, job, tags, lf, buffer);
        if (got != want) {
          ++failures;
          ADD_FAILURE() << (engine == testing::Engine(search_stream_fast) ? "fast" : "reference")
                        << " mode " << s.mode << " limit " << s.line_limit << " pattern ["
                        << testing::utf8(job.pattern) << "] buffer " << buffer << "\ntext ["
                        << t.lf << "]\nwant [" << want << "]\ngot  [" << got << "]";
        }
      }
    }
  }
}

}  // namespace
}  // namespace nolk
