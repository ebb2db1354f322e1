// The fast engine against the character-by-character engine: random inputs,
// patterns, modes, folds and equivalence tables, output bytes compared
// exactly. Fixed seeds keep every run the same.
#include "search/fast_engine.h"
#include "search/match_engine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "equiv/builtin_sets.h"
#include "input/fold.h"
#include "input/text_reader.h"
#include "input/unit_table.h"
#include "platform/sequential_source.h"
#include "printers/count_printer.h"
#include "printers/line_printer.h"
#include "printers/selection.h"
#include "search/byte_scan.h"
#include "context_lines.h"
#include "random_text.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::kChars;
using testing::lead_byte;
using testing::Random;
using testing::random_text;
using testing::trail_byte;

std::string random_pattern(Random& r) {
  std::string p;
  unsigned k = r.below(100);
  unsigned n = k < 3 ? 0 : k < 6 ? 12 + r.below(14) : 1 + r.below(4);  // some longer than the scans go
  for (unsigned i = 0; i < n; ++i) p += r.pick(kChars);
  if (r.chance(10)) p += static_cast<char>(lead_byte(r));  // ends with a lone lead byte
  if (r.chance(5)) p = static_cast<char>(lead_byte(r)) + p;  // a lead byte that pairs with the next
  return p;
}

SjisCode random_code(Random& r) {
  switch (r.below(8)) {
    case 0: return 0;  // deletion
    case 1: return static_cast<SjisCode>(0x20 + r.below(0x5F));
    case 2: return static_cast<SjisCode>(lead_byte(r) * 256 + trail_byte(r));
    case 3: return static_cast<SjisCode>(lead_byte(r));  // a lead byte as a one-byte code
    case 4: return static_cast<SjisCode>(0xA1 + r.below(63));
    default: {
      const std::string& c = r.pick(kChars);
      return pattern_char_at(c.c_str());
    }
  }
}

unsigned random_source_byte(Random& r, bool allow_cr) {
  switch (r.below(7)) {
    case 0: return lead_byte(r);
    case 1: return 0xA1 + r.below(63);
    case 2: return trail_byte(r);
    case 3: return allow_cr ? 0x0D : 0x0A;
    case 4: return r.below(0x20);
    default: return static_cast<unsigned char>(r.pick(kChars)[0]);
  }
}

// A table as the option scan leaves it: the defaults unless -rr, then
// built-in sets and random -re entries in a random order. `allow_cr` lets
// entries name the carriage return or produce it.
EquivTable random_table(Random& r, bool allow_cr, std::string& described) {
  EquivTable t;
  if (r.chance(80)) {
    equiv_add_default_deletions(t);
  } else {
    described += " -rr";
  }
  unsigned steps = r.below(5);
  for (unsigned i = 0; i < steps; ++i) {
    if (t.single_count > EQUIV_CAPACITY - 10 || t.double_count > EQUIV_CAPACITY - 50) break;
    switch (r.below(5)) {
      case 0: add_kana_equivs(t); described += " -rk"; break;
      case 1: add_long_vowel_equivs(t, LONG_VOWEL_REPLACE); described += " -rc"; break;
      case 2: add_long_vowel_equivs(t, LONG_VOWEL_DELETE); described += " -rc2"; break;
      default: {
        unsigned entries = 1 + r.below(4);
        for (unsigned e = 0; e < entries && t.single_count < EQUIV_CAPACITY &&
                             t.double_count < EQUIV_CAPACITY;
             ++e) {
          SjisCode to = random_code(r);
          if (allow_cr && r.chance(20)) to = CODE_CR;
          char buf[40];
          if (r.chance(50)) {
            unsigned from = random_source_byte(r, allow_cr);
            equiv_add_single(t, static_cast<uint8_t>(from), to);
            std::snprintf(buf, sizeof buf, " %02X>%04X", from, to);
          } else {
            unsigned from = random_source_byte(r, allow_cr) * 256 + random_source_byte(r, allow_cr);
            equiv_add_double(t, static_cast<SjisCode>(from), to);
            std::snprintf(buf, sizeof buf, " %04X>%04X", from, to);
          }
          described += buf;
        }
      }
    }
  }
  return t;
}

using testing::hex;

struct Outcome {
  std::string bytes;
  uint64_t lines;
};

// `tags`: the line printer writes the tags of -t.
Outcome search_with(testing::Engine engine, const SearchJob& job, bool tags, const std::string& text, int64_t start,
            size_t buffer = InputStream::kMinBufferSize) {
  MemorySource src(text, start);
  InputStream in(src, buffer);
  StringSink sink;
  Outcome o;
  {
    OutputStream out(sink);
    o.lines = testing::print_search(engine, job, in, out, "f", tags);
    out.flush();
  }
  o.bytes = sink.bytes;
  return o;
}

// What a sink that asks for everything is told: each occurrence with its
// line, line start, cell, end and matched characters.
struct EventLog : SearchSink {
  EventLog(const SearchJob& j, bool every) : job(j), every_occurrence(every) {}
  SinkNeeds needs() const override { return {.line_numbers = true, .every_occurrence = every_occurrence}; }
  bool occurrence(const Occurrence& o, InputStream& in) override {
    char buf[96];
    std::snprintf(buf, sizeof buf, "line %llu start %lld%s cell %llu end %lld:",
                  static_cast<unsigned long long>(o.line), static_cast<long long>(o.line_start),
                  o.first_line ? " first" : "", static_cast<unsigned long long>(o.cell),
                  static_cast<long long>(o.end));
    events += buf;
    for (const CharSpan& c : occurrence_chars(job, in, o)) {
      std::snprintf(buf, sizeof buf, " %lld-%lld", static_cast<long long>(c.first),
                    static_cast<long long>(c.last));
      events += buf;
    }
    events += "\n";
    return true;
  }
  void finish(InputStream&) override { events += "end\n"; }
  const SearchJob& job;
  bool every_occurrence;
  std::string events;
};

// A sink that reads nothing back, as a count does: the engines keep only
// what the search goes back to, and it logs where each occurrence lies.
struct BlindLog : SearchSink {
  explicit BlindLog(bool every) : every_occurrence(every) {}
  SinkNeeds needs() const override {
    return {.line_numbers = true, .every_occurrence = every_occurrence, .reads_lines = false};
  }
  bool occurrence(const Occurrence& o, InputStream&) override {
    events += std::to_string(o.line) + "@" + std::to_string(o.line_start) + "-" + std::to_string(o.end) + " ";
    return true;
  }
  bool every_occurrence;
  std::string events;
};

std::string events(testing::Engine engine, const SearchJob& job, const std::string& text, int64_t start,
                   bool every, size_t buffer = InputStream::kMinBufferSize) {
  MemorySource src(text, start);
  InputStream in(src, buffer);
  EventLog log(job, every);
  engine(job, in, log);
  return log.events;
}

// The text as it comes out of a pipe, written in pieces of up to `piece`
// bytes, for `search` to read: in order, kept from the engine's release
// point on and, past `memory_bound`, spilled. A byte asked for before the
// release point fails the read, so an engine (or a sink) that goes back
// further than it said shows up as a difference.
struct PipeFeed {
  size_t piece, memory_bound, buffer;
  std::string temp_dir = {};  // where what passes the bound goes (empty: the default)
};

std::string over_pipe(const std::string& text, const PipeFeed& feed,
                      const std::function<std::string(InputStream&)>& search) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  ::signal(SIGPIPE, SIG_IGN);
  std::thread writer([w = fds[1], &text, piece = feed.piece] {
    for (size_t off = 0; off < text.size();) {
      ssize_t n = ::write(w, text.data() + off, std::min(piece, text.size() - off));
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(w);
  });
  std::string result;
  {
    SequentialSource src(fds[0], true, {.memory_bound = feed.memory_bound, .temp_dir = feed.temp_dir});
    InputStream in(src, feed.buffer);
    try {
      result = search(in);
    } catch (const SpillFailed&) {
      result += "<spill failed>";  // the writer stops when the source closes the pipe
    }
    if (in.read_error()) result += "<read error: " + in.error_reason() + ">";
  }
  writer.join();
  return result;
}

// The lines on which no occurrence begins (-v), as the search prints them,
// and how many.
std::string inverted(testing::Engine engine, const SearchJob& job, InputStream& in, bool tags) {
  StringSink sink;
  OutputStream out(sink);
  InvertFilter printer(std::make_unique<LinePrinter>(PrintTarget{out, TagForm{.classic = tags}, {"f"}}, job),
                       job.equiv, in.tell());
  engine(job, in, printer);
  out.flush();
  return sink.bytes + "/" + std::to_string(printer.lines());
}

struct Mix {
  SearchMode mode;
  unsigned cases;       // searches, each with its own text, pattern and settings
  size_t small_size;    // most texts are at most this long
  unsigned large_percent;
  size_t large_size;    // the others up to this: several buffers long
};

// Runs `mix.cases` random searches with both engines; `seed` fixes them all.
// Block scans that take little at a time, so that their steps, their
// vector blocks and the end of their compiled pattern fall inside short
// texts, and the vector scan's methods each get their turn.
const std::vector<FastTuning> kTunings = {
    {},
    {.span_step = 1, .filtered_bytes = 2, .candidate_lookahead = 0, .anchor = 1, .written_rest = 1,
     .kernel = ScanKernel::kScalar},
    {.span_step = 3, .filtered_bytes = 5, .candidate_lookahead = 1, .anchor = 0, .written_rest = 2,
     .scan = {.max_forms = 0}},
    {.span_step = 7, .filtered_bytes = 8, .candidate_lookahead = 3, .anchor = 99, .written_rest = 9,
     .scan = {.max_forms = 2, .max_compares = 3}},
};

void differential(uint64_t seed, const Mix& mix) {
  Random r(seed);
  Random tune(seed + 1000);  // apart from r, so that the cases stay as they were
  Random context(seed + 2000);
  unsigned failures = 0;
  // Kept across the searches, as a run keeps its cache across its files.
  std::vector<std::unique_ptr<SearchCache>> caches;
  for (const FastTuning& t : kTunings) caches.push_back(std::make_unique<SearchCache>(t));
  for (unsigned i = 0; i < mix.cases && failures < 3; ++i) {
    std::string described;
    bool allow_cr = r.chance(15);
    EquivTable table = random_table(r, allow_cr, described);
    EquivLookup equiv(table);
    // Several searches share a table, as the files of one run do.
    for (unsigned j = 0; j < 4 && failures < 3; ++j, ++i) {
      SearchSettings s;
      s.mode = mix.mode;
      s.fold_flags = static_cast<uint16_t>(r.chance(50) ? 0 : r.below(16));
      const bool tags = r.chance(40);
      static const std::vector<int64_t> limits = {0, 1, 2, -1, 3};
      s.line_limit = r.pick(limits);
      std::string rules;
      std::vector<std::string> rule_list;  // its characters, frequent in the text
      if (mix.mode == MODE_RULED) {
        static const std::vector<std::vector<std::string>> letters = {
            {"|"}, {"\x81\x62"}, {"\x84\xA0", "\x84\xAB"}, {}};
        if (r.chance(25)) {
          for (unsigned k = 1 + r.below(4); k > 0; --k) rule_list.push_back(r.pick(kChars));
        } else {
          rule_list = r.pick(letters);
        }
        for (const std::string& c : rule_list) rules += c;
      }
      s.rule_chars = rules.c_str();
      std::string pattern = random_pattern(r);
      bool large = r.below(100) < mix.large_percent;
      bool sparse = r.chance(15);
      bool long_lines = r.chance(20);
      size_t size = large    ? mix.large_size / 2 + r.below(static_cast<unsigned>(mix.large_size / 2))
                    : sparse ? r.below(static_cast<unsigned>(mix.small_size * 8))
                             : r.below(static_cast<unsigned>(mix.small_size));
      std::string text = random_text(r, size, pattern, rule_list, sparse, long_lines);
      int64_t start = r.chance(10) ? r.below(static_cast<unsigned>(std::min<size_t>(size + 1, 5))) : 0;

      unsigned tuning = tune.below(static_cast<unsigned>(kTunings.size()));
      SearchJob job{s, equiv, pattern.c_str(), caches[tuning].get()};
      Outcome want = search_with(search_stream_reference, job, tags, text, start);
      Outcome got = search_with(search_stream_fast, job, tags, text, start);
      // Both engines tell a sink the same, occurrence by occurrence.
      bool every = r.chance(50);
      std::string want_events = events(search_stream_reference, job, text, start, every);
      std::string got_events = events(search_stream_fast, job, text, start, every);
      if (got_events != want_events) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " case " << i << " tuning " << tuning << ": events differ (every occurrence "
                      << every << ") pattern [" << hex(pattern) << "] text [" << hex(text.substr(0, 400))
                      << "]\nwant " << want_events.substr(0, 600) << "\ngot  " << got_events.substr(0, 600);
      }
      if (context.chance(30)) {
        // Context lines are the lines the search counts, with its numbers.
        static const std::vector<uint64_t> counts = {0, 1, 2, 3, 50};
        std::string fault = testing::context_lines_fault(job, text, start, context.pick(counts),
                                                         context.pick(counts), context.chance(30),
                                                         context.chance(20));
        if (!fault.empty()) {
          ++failures;
          ADD_FAILURE() << "seed " << seed << " case " << i << ": context lines, table" << described
                        << " folds " << s.fold_flags << " start " << start << " pattern [" << hex(pattern)
                        << "] text " << text.size() << " bytes"
                        << (text.size() <= 400 ? " [" + hex(text) + "]" : std::string()) << "\n" << fault;
        }
      }
      if (start == 0 && r.chance(25)) {
        // Both engines over a pipe: the same bytes printed, the same events.
        static const std::vector<size_t> pieces = {1, 7, 300, 65536};
        static const std::vector<size_t> bounds = {64, 4096, SequentialSource::kDefaultMemoryBound};
        static const std::vector<size_t> buffers = {16, 100, InputStream::kMinBufferSize};
        PipeFeed feed{r.pick(pieces), r.pick(bounds), r.pick(buffers)};
        if (text.size() > 4096) feed.piece = std::max<size_t>(feed.piece, 7);  // byte by byte only for short texts
        // -v, whose lines between occurrences are handed over as the search reads on.
        const std::string want_inverted = [&] {
          MemorySource src(text, start);
          InputStream in(src);
          return inverted(search_stream_reference, job, in, tags);
        }();
        std::string want_blind;
        {
          MemorySource src(text, start);
          InputStream in(src);
          BlindLog log(every);
          search_stream_reference(job, in, log);
          want_blind = log.events;
        }
        for (testing::Engine engine : {search_stream_reference, search_stream_fast}) {
          std::string printed = over_pipe(text, feed, [&](InputStream& in) {
            StringSink sink;
            OutputStream out(sink);
            uint64_t lines = testing::print_search(engine, job, in, out, "f", tags);
            out.flush();
            return sink.bytes + "/" + std::to_string(lines);
          });
          std::string logged = over_pipe(text, feed, [&](InputStream& in) {
            EventLog log(job, every);
            engine(job, in, log);
            return log.events;
          });
          std::string blind = over_pipe(text, feed, [&](InputStream& in) {
            BlindLog log(every);
            engine(job, in, log);
            return log.events;
          });
          std::string inverted_lines =
              over_pipe(text, feed, [&](InputStream& in) { return inverted(engine, job, in, tags); });
          if (printed != want.bytes + "/" + std::to_string(want.lines) || logged != want_events ||
              blind != want_blind || inverted_lines != want_inverted) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " case " << i << ": over a pipe in pieces of " << feed.piece
                          << ", bound " << feed.memory_bound << ", buffer " << feed.buffer << ", "
                          << (engine == search_stream_fast ? "fast" : "reference") << " engine, pattern ["
                          << hex(pattern) << "] text " << text.size() << " bytes\nwant "
                          << hex(want.bytes.substr(0, 300)) << "\ngot  " << hex(printed.substr(0, 300))
                          << "\nwant events " << want_events.substr(0, 300) << "\ngot events  "
                          << logged.substr(0, 300) << "\nwant unread " << want_blind.substr(0, 300)
                          << "\ngot unread  " << blind.substr(0, 300) << "\nwant -v " << hex(want_inverted.substr(0, 300))
                          << "\ngot -v  " << hex(inverted_lines.substr(0, 300));
            break;
          }
        }
      }
      if (got.bytes != want.bytes || got.lines != want.lines) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " case " << i << " tuning " << tuning << ": mode " << s.mode << " limit "
                      << s.line_limit << " folds " << s.fold_flags << " tags "
                      << tags << " table" << described << " rules ["
                      << hex(rules) << "] start " << start << "\npattern [" << hex(pattern)
                      << "]\ntext " << text.size() << " bytes"
                      << (text.size() <= 400 ? " [" + hex(text) + "]" : std::string()) << "\nwant "
                      << want.lines << " lines [" << hex(want.bytes.substr(0, 300)) << "]\ngot  "
                      << got.lines << " lines [" << hex(got.bytes.substr(0, 300)) << "]";
      }
    }
  }
}

// The random comparisons of each mode in shards, which ctest runs side by
// side: 2,400 searches a mode, 600 a shard, each shard with a seed of its
// own (the first keeps the seed that the mode's whole run had).
struct Shard {
  const char* name;
  uint64_t seed;
  Mix mix;
};

void PrintTo(const Shard& shard, std::ostream* os) { *os << shard.name << " seed " << shard.seed; }

class SearchShard : public ::testing::TestWithParam<Shard> {};

TEST_P(SearchShard, MatchesTheReference) { differential(GetParam().seed, GetParam().mix); }

std::vector<Shard> shards() {
  const Mix mixes[] = {{MODE_PLAIN, 600, 600, 4, 120000},
                       {MODE_FUZZY, 600, 600, 4, 120000},
                       {MODE_RULED, 600, 600, 3, 80000}};
  static const char* const names[3][4] = {{"Plain0", "Plain1", "Plain2", "Plain3"},
                                          {"Fuzzy0", "Fuzzy1", "Fuzzy2", "Fuzzy3"},
                                          {"Ruled0", "Ruled1", "Ruled2", "Ruled3"}};
  std::vector<Shard> all;
  for (unsigned m = 0; m < 3; ++m) {
    for (unsigned k = 0; k < 4; ++k) all.push_back({names[m][k], m + 1 + 100 * k, mixes[m]});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(FastEngine, SearchShard, ::testing::ValuesIn(shards()),
                         [](const ::testing::TestParamInfo<Shard>& shard) { return std::string(shard.param.name); });

// Where the fast engine's block scans change how they work: the ends of the
// span scan's steps under a line limit (the first step, then one twice as
// long, and so on), the 32-byte blocks of the vector scans, the pattern
// bytes that get a compiled scan, the buffer's refills, and the line limit
// itself. Each layout puts the next character, a line end or a gap's end at
// each threshold, then one byte below and above it, for gaps of several
// kinds, and both engines must report the same.
// -v on a pipe keeps only the line it is on, on both engines: the 20,000
// lines between two matched ones pass through a bound of 4 KiB with no
// temporary file to be had, printed and counted.
TEST(BothEngines, InvertedLinesOverAPipeKeepOnlyTheLineTheyAreOn) {
  std::string text = "abc\r\n";
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "xyz " + std::to_string(i);
    text += line + "\r\n";
    want += "f " + std::to_string(i + 2) + ": " + line + "\r\n";
  }
  text += "abc\r\n";
  SearchSettings settings;
  EquivTable table;
  EquivLookup equiv(table);
  const SearchJob job{settings, equiv, "abc"};
  const PipeFeed feed{4096, 4096, InputStream::kMinBufferSize, testing::temp_dir() + "/no-such-folder"};
  for (testing::Engine engine : {search_stream_reference, search_stream_fast}) {
    const char* which = engine == search_stream_fast ? "fast" : "reference";
    EXPECT_EQ(over_pipe(text, feed, [&](InputStream& in) { return inverted(engine, job, in, true); }),
              want + "/20000")
        << which;
    const std::string counted = over_pipe(text, feed, [&](InputStream& in) {
      StringSink sink;
      OutputStream out(sink);
      InvertFilter printer(std::make_unique<CountPrinter>(PrintTarget{out, {}, {"f"}}), job.equiv, in.tell());
      engine(job, in, printer);
      out.flush();
      return sink.bytes;
    });
    EXPECT_EQ(counted, "20000\r\n") << which;
  }
}

TEST(FastEngine, ThresholdCasesMatchTheReference) {
  struct Tuned {
    FastTuning tuning;
    std::vector<size_t> thresholds;  // byte counts where its scans turn
  };
  const std::vector<Tuned> tuned = {
      // Span steps end 512, 512 + 1024 and 512 + 1024 + 2048 bytes on; the
      // vector blocks every 32 bytes; 32 pattern bytes get a scan.
      // The scan for line ends that are not bytes 0x0D of their own looks at
      // the last 256 bytes first.
      {{}, {32, 64, 256, 512, 1536, 3584}},
      {{.span_step = 3, .filtered_bytes = 4, .candidate_lookahead = 2, .kernel = ScanKernel::kScalar}, {3, 9, 21}},
      {{.span_step = 5, .filtered_bytes = 1, .scan = {.max_forms = 0}}, {5, 15, 35}},
  };
  // Gap fillers: plain bytes; two-byte characters whose second byte is the
  // pattern's b, so that a scan meets b where no unit begins; lead bytes
  // alone, which pair with whatever follows and make a unit boundary far to
  // find; deleted spaces.
  const std::vector<std::string> fillers = {"x", "\x83\x62", "\x82", "\x81\x40"};
  // Joins pieces (a chain of + on strings draws a false warning from GCC 12).
  auto cat = [](std::initializer_list<std::string> pieces) {
    std::string t;
    for (const std::string& p : pieces) t += p;
    return t;
  };
  auto gap = [&](const std::string& filler, size_t g) {
    std::string t;
    while (t.size() < g) t += filler;
    t.resize(g);
    return t;
  };
  std::string crlf;  // a line end, as the table below reads it
  auto ends = [&](unsigned e) {
    std::string t;
    for (unsigned i = 0; i < e; ++i) t += crlf;
    return t;
  };
  struct Layout {
    std::string text;
    const char* pattern;
    const char* rules;
  };
  // The layouts for a gap of g bytes and e line ends.
  auto layouts = [&](const std::string& filler, size_t g, unsigned e) {
    std::string x = gap(filler, g);
    return std::vector<Layout>{
        // The next character at the gap's end, line ends before or after it.
        {cat({"a", ends(e), x, "b", crlf}), "ab", "|"},
        {cat({"a", x, ends(e), "b", crlf, "a"}), "ab", "|"},
        // A line end inside a long gap.
        {cat({"za", x, crlf, gap(filler, 40), ends(e), "b"}), "ab", "|"},
        // Ruled mode: the cell closed for the rest of the line, and the text
        // before the cell on the next line.
        {cat({"|a|", x, ends(e), "|b|", crlf}), "ab", "|"},
        {cat({"|a", ends(e), x, "|b", crlf}), "ab", "|"},
        // No candidate open: the first character at the gap's end, candidates
        // failing near the end of the buffered bytes, a line already written.
        {cat({x, ends(e), "ab", x, "a", crlf, "a"}), "ab", ""},
        {cat({x, "a", ends(e), x, "a", crlf, x, "a"}), "a", ""},
        // A long pattern: its first filtered bytes, then character by character.
        {cat({"cc", x, ends(e), "ccccccccccccccccccccccccccccccccccb", x, "b"}), "cccccccccccccccccccccccccccccccccb", ""},
    };
  };
  // Line ends: CR LF; a lead byte and a carriage return, with CR LF deleted,
  // so that the line ends are found by their second byte; y, a carriage
  // return by an equivalence, beside the bytes 0x0D.
  struct LineEnds {
    std::string end;
    std::vector<std::pair<unsigned, SjisCode>> singles, pairs;
  };
  const std::vector<LineEnds> line_ends = {
      {"\r\n", {}, {}},
      {"\x82\r", {}, {{0x0D0A, 0}}},
      {"y", {{'y', CODE_CR}}, {}},
  };
  unsigned failures = 0;
  for (const LineEnds& le : line_ends) {
  crlf = le.end;
  EquivTable table;
  equiv_add_single(table, 0x20, 0);
  equiv_add_double(table, 0x8140, 0);
  for (auto [from, to] : le.singles) equiv_add_single(table, static_cast<uint8_t>(from), to);
  for (auto [from, to] : le.pairs) equiv_add_double(table, static_cast<SjisCode>(from), to);
  EquivLookup equiv(table);
  for (const Tuned& t : tuned) {
    std::vector<std::unique_ptr<SearchCache>> caches;  // one for each layout's pattern
    for (size_t threshold : t.thresholds) {
      const std::vector<size_t> buffers = {16384, threshold + 2, 7};  // the first holds every text
      for (size_t g = threshold > 2 ? threshold - 2 : 0; g <= threshold + 2 && failures < 5; ++g) {
        for (const std::string& filler : fillers) {
          for (unsigned e = 0; e < 3; ++e) {
            std::vector<Layout> all = layouts(filler, g, e);
            while (caches.size() < all.size()) caches.push_back(std::make_unique<SearchCache>(t.tuning));
            for (size_t i = 0; i < all.size(); ++i) {
              const Layout& l = all[i];
              for (SearchMode mode : {MODE_PLAIN, MODE_FUZZY, MODE_RULED}) {
                // Limits that the line ends just reach and just stay under,
                // and none.
                std::vector<int64_t> limits = {0};
                if (mode != MODE_PLAIN) limits = e == 0 ? std::vector<int64_t>{0, 1, -1} : std::vector<int64_t>{e, e + 1};
                for (int64_t limit : limits) {
                  SearchSettings s;
                  s.mode = mode;
                  s.line_limit = limit;
                  s.rule_chars = l.rules;
                  const bool tags = (g + e) % 2 != 0;
                  SearchJob job{s, equiv, l.pattern, caches[i].get()};
                  size_t buffer = buffers[(g + e + static_cast<unsigned>(mode)) % buffers.size()];
                  Outcome want = search_with(search_stream_reference, job, tags, l.text, 0, buffer);
                  Outcome got = search_with(search_stream_fast, job, tags, l.text, 0, buffer);
                  std::string want_events = events(search_stream_reference, job, l.text, 0, true, buffer);
                  std::string got_events = events(search_stream_fast, job, l.text, 0, true, buffer);
                  if (got.bytes != want.bytes || got.lines != want.lines || got_events != want_events) {
                    ++failures;
                    ADD_FAILURE() << "line end [" << hex(crlf) << "] threshold " << threshold << " gap " << g << " line ends " << e
                                  << " mode " << mode << " limit " << limit << " buffer " << buffer
                                  << " span step " << t.tuning.span_step << " pattern " << l.pattern
                                  << "\ntext [" << hex(l.text.substr(0, 80)) << "...]\nwant " << want_events
                                  << "got  " << got_events;
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  }
}

// The span scan under a line limit once passed a line end in its first
// step and then took one line end too many: the candidate that the line
// limit lets finish was dropped.
TEST(FastEngine, SpanScanCountsTheLineEndsOfItsFirstStep) {
  std::string text = "a\r\n";
  text += std::string(600, 'x');
  text += "b\r\n";
  EquivTable table;
  EquivLookup equiv(table);
  SearchSettings s;
  s.mode = MODE_FUZZY;
  s.line_limit = 2;
  SearchJob job{s, equiv, "ab"};
  EXPECT_EQ(search_with(search_stream_reference, job, false, text, 0).bytes, "a\r\n");
  EXPECT_EQ(search_with(search_stream_fast, job, false, text, 0).bytes, "a\r\n");
}

// Small versions of the inputs on which going back after each failed
// candidate takes time of the square of the input, which the fast engine
// avoids: long lines of a candidate's first character under a line limit,
// ruled lines whose cells later lines do not reach (or reach empty), dense
// cells, a long pattern that nearly occurs everywhere, and equivalences that
// make or remove line ends. A few characters that complete or break the
// candidates are mixed in, and both engines must report the same.
TEST(FastEngine, HostileCasesMatchTheReference) {
  Random r(11);
  auto pieces = [&](const std::vector<std::string>& from, const std::vector<unsigned>& weights, size_t size) {
    unsigned total = 0;
    for (unsigned w : weights) total += w;
    std::string t;
    while (t.size() < size) {
      unsigned k = r.below(total);
      size_t i = 0;
      while (k >= weights[i]) k -= weights[i++];
      t += from[i];
    }
    return t;
  };
  // Lines of "a|" cells, their numbers heavy-tailed, some cells empty or
  // holding b.
  auto ruled_lines = [&](size_t size) {
    std::string t;
    while (t.size() < size) {
      unsigned cells = r.chance(10) ? r.below(60) : r.below(6);
      for (unsigned c = 0; c < cells; ++c) t += r.chance(5) ? "b|" : r.chance(10) ? "|" : "a|";
      if (r.chance(20)) t += "xy";
      t += "\r\n";
    }
    return t;
  };
  struct Shape {
    SearchMode mode;
    std::vector<int64_t> limits;
    std::vector<std::string> patterns;
    std::function<std::string()> text;
    const char* rules = "|";
  };
  const std::vector<Shape> shapes = {
      {MODE_FUZZY, {1, 2, 3, -1}, {"ab", "aab", "abc"},
       [&] { return pieces({std::string(40, 'a'), "a", "\r\n", "b", "x", " "}, {20, 20, 4, 1, 2, 2}, 100 + r.below(900)); }},
      {MODE_RULED, {0, 1, 2, 3}, {"ab", "a|b", "aa"}, [&] { return ruled_lines(100 + r.below(700)); }},
      {MODE_RULED, {0, 2}, {"ab", "ba"},
       [&] {
         std::string t = pieces({"a|", "x|", "b|", "|"}, {30, 5, 1, 1}, 50 + r.below(400)) + "\r\n";
         return t + pieces({"x|", "|", "b|", "a|"}, {20, 3, 1, 5}, 50 + r.below(400)) + (r.chance(50) ? "\r\n" : "");
       }},
      {MODE_RULED, {0}, {"ab"},
       [&] { return std::string("a|a|a|a|a|\r\n") + pieces({std::string(30, 'x'), "\r\n", "|", "b"}, {10, 3, 1, 1}, 200 + r.below(800)); }},
      {MODE_PLAIN, {0}, {std::string(12, 'a') + "b", "aaab", "abab" "abac", std::string(30, 'a') + "b" + std::string(5, 'a')},
       [&] { return pieces({std::string(20, 'a'), "a", "b", "\r\n", " ", "A", "c"}, {10, 20, 1, 2, 2, 2, 1}, 100 + r.below(700)); }},
  };
  // Tables that make or remove line ends: no carriage return, x a carriage
  // return, CR LF deleted, a pair that is a line end, a lead byte's pair.
  struct Table {
    std::vector<std::pair<unsigned, SjisCode>> singles, pairs;
  };
  const std::vector<Table> tables = {
      {{{0x20, 0}}, {{0x8140, 0}}},
      {{{0x0D, 0}}, {}},
      {{{'x', CODE_CR}}, {}},
      {{}, {{0x0D0A, 0}}},
      {{}, {{'x' << 8 | 'y', CODE_CR}, {0x0D0A, 'z'}}},
      {{{'x', CODE_CR}}, {{0x820D, 'q'}}},
  };
  std::vector<std::unique_ptr<SearchCache>> caches;
  for (const FastTuning& t : kTunings) caches.push_back(std::make_unique<SearchCache>(t));
  unsigned failures = 0;
  for (unsigned i = 0; i < 2000 && failures < 3; ++i) {
    const Shape& shape = r.pick(shapes);
    const Table& tt = tables[r.chance(50) ? 0 : r.below(static_cast<unsigned>(tables.size()))];
    EquivTable table;
    for (auto [from, to] : tt.singles) equiv_add_single(table, static_cast<uint8_t>(from), to);
    for (auto [from, to] : tt.pairs) equiv_add_double(table, static_cast<SjisCode>(from), to);
    EquivLookup equiv(table);
    SearchSettings s;
    s.mode = shape.mode;
    s.line_limit = r.pick(shape.limits);
    s.rule_chars = shape.rules;
    if (r.chance(30)) s.fold_flags = FOLD_CASE;
    const bool tags = r.chance(50);
    const std::string& pattern = r.pick(shape.patterns);
    std::string text = shape.text();
    unsigned tuning = r.below(static_cast<unsigned>(kTunings.size()));
    SearchJob job{s, equiv, pattern.c_str(), caches[tuning].get()};
    static const std::vector<size_t> buffers = {InputStream::kMinBufferSize, 5, 64};
    size_t buffer = r.pick(buffers);
    bool every = r.chance(50);
    Outcome want = search_with(search_stream_reference, job, tags, text, 0, buffer);
    Outcome got = search_with(search_stream_fast, job, tags, text, 0, buffer);
    std::string want_events = events(search_stream_reference, job, text, 0, every, buffer);
    std::string got_events = events(search_stream_fast, job, text, 0, every, buffer);
    if (got.bytes != want.bytes || got.lines != want.lines || got_events != want_events) {
      ++failures;
      ADD_FAILURE() << "case " << i << ": mode " << s.mode << " limit " << s.line_limit << " folds " << s.fold_flags
                    << " tuning " << tuning << " buffer " << buffer << " pattern [" << pattern << "]\ntext ["
                    << hex(text.substr(0, 300)) << "]\nwant " << want_events.substr(0, 400) << "\ngot  "
                    << got_events.substr(0, 400);
    }
  }
}

// Ruled mode where the scans take shortcuts: ruled-line characters in
// passed text are counted unit by unit (a pair entry that begins with a
// ruled-line character's byte is none, and a two-byte one whose second byte
// lies in the lead-byte range does not shift the units after it), and a
// candidate that ran to the end of input does not end a later one whose cell
// closes before a line end.
TEST(FastEngine, RuledModeShortcutsStayExact) {
  struct Case {
    const char* rules;
    bool kana_set;
    int64_t limit;
    std::string text;
    std::string want;
  };
  // Enough text in front for the scans to run on whole vectors.
  const std::string pad(40, 'x');
  const std::vector<Case> cases = {
      {"\xB6", true, 2, "x\xB6\xDE" + pad + "\xB6" "ab\r\n\xB6" "cd\r\n", "x\xB6\xDE" + pad + "\xB6" "ab\r\n"},
      {"\x8C\x9F", false, 2, pad + "\x8C\x9F\x8C\x9F" "ab\r\n\x8C\x9F\x8C\x9F" "cd\r\n",
       pad + "\x8C\x9F\x8C\x9F" "ab\r\n"},
      {"|", false, 0, "ab|ab|\r\n|cd|\r\n|", "ab|ab|\r\n"},
  };
  for (const Case& c : cases) {
    EquivTable table;
    if (c.kana_set) add_kana_equivs(table);
    EquivLookup equiv(table);
    SearchSettings s;
    s.mode = MODE_RULED;
    s.line_limit = c.limit;
    s.rule_chars = c.rules;
    SearchJob job{s, equiv, "abcd"};
    EXPECT_EQ(search_with(search_stream_reference, job, false, c.text, 0).bytes, c.want) << hex(c.text);
    EXPECT_EQ(search_with(search_stream_fast, job, false, c.text, 0).bytes, c.want) << hex(c.text);
  }
}

// The compiled reader against the reader itself, character by character.
TEST(FastEngine, UnitTableDecodesAsTheReader) {
  Random r(4);
  for (unsigned i = 0; i < 300; ++i) {
    std::string described;
    EquivTable table = random_table(r, true, described);
    EquivLookup equiv(table);
    unsigned flags = r.below(16);
    UnitTable units(equiv, flags);
    std::string text = random_text(r, r.below(200), r.pick(kChars));

    MemorySource src(text);
    InputStream in(src);
    std::vector<TextChar> want;
    for (TextChar c; (c = next_text_char(in, equiv, flags)) != END_OF_INPUT;) want.push_back(c);

    std::vector<TextChar> got;
    for (size_t p = 0; p < text.size();) {
      SjisCode c;
      if (p + 1 == text.size()) {
        c = units.lone(static_cast<unsigned char>(text[p]));
        p += 1;
      } else {
        uint32_t e = units.entry(UnitTable::window(static_cast<unsigned char>(text[p]),
                                                   static_cast<unsigned char>(text[p + 1])));
        c = UnitTable::code(e);
        p += UnitTable::length(e);
      }
      if (c != 0) got.push_back(c);
    }
    ASSERT_EQ(got, want) << "table" << described << " folds " << flags << " text [" << hex(text) << "]";
  }
}

// Long stretches of bytes that deliver nothing (NUL and control bytes, line
// feeds, deleted spaces) and of deleted full-width spaces, across buffer
// refills and inside open candidates, in every mode: the fast engine passes
// them in block scans and reports what the reference engine reports. Some
// tables give NUL or the space a meaning, so that their stretches are text.
TEST(FastEngine, LongStretchesThatDeliverNothingMatchTheReference) {
  Random r(7);
  const std::vector<std::string> fills = {
      std::string(1, '\0'), " ", "\n", "\x01", "\x1A", "\xFF", "\x81\x40", std::string(" \0\n", 3),
  };
  const std::vector<std::string> patterns = {"ab", "a", "\x82\xA0\x82\xA9", "a|b"};
  unsigned failures = 0;
  for (unsigned i = 0; i < 160 && failures < 3; ++i) {
    EquivTable table;
    std::string described;
    switch (r.below(4)) {
      case 0: break;  // -rr: the space is text
      case 1:
        equiv_add_default_deletions(table);
        equiv_add_single(table, 0x00, 'a');  // NUL delivers a pattern character
        described = " 00>61";
        break;
      default: equiv_add_default_deletions(table); described = " defaults";
    }
    EquivLookup equiv(table);
    SearchSettings s;
    s.mode = static_cast<SearchMode>(r.below(3));
    static const std::vector<int64_t> limits = {0, 1, 2, -1};
    s.line_limit = r.pick(limits);
    s.rule_chars = "|";
    if (r.chance(30)) s.fold_flags = static_cast<uint16_t>(r.below(16));
    const bool tags = r.chance(40);
    std::string pattern = r.chance(80) ? r.pick(patterns) : random_pattern(r);

    std::string text;
    for (unsigned pieces = 1 + r.below(4); pieces > 0; --pieces) {
      text += random_text(r, r.below(60), pattern);
      if (r.chance(40)) text += pattern.substr(0, 1);  // a candidate open across the fill
      const std::string& fill = r.pick(fills);
      size_t count = r.chance(70) ? 30000 + r.below(70000) : r.below(40);
      for (size_t k = 0; k < count; ++k) text += fill;
      if (r.chance(40)) text += pattern.substr(std::min<size_t>(1, pattern.size()));
      if (r.chance(30)) text += "\r\n";
    }
    int64_t start = r.chance(10) ? 1 : 0;

    SearchCache cache;
    SearchJob job{s, equiv, pattern.c_str(), &cache};
    Outcome want = search_with(search_stream_reference, job, tags, text, start);
    Outcome got = search_with(search_stream_fast, job, tags, text, start);
    bool every = r.chance(50);
    std::string want_events = events(search_stream_reference, job, text, start, every);
    std::string got_events = events(search_stream_fast, job, text, start, every);
    if (got.bytes != want.bytes || got.lines != want.lines || got_events != want_events) {
      ++failures;
      ADD_FAILURE() << "case " << i << ": mode " << s.mode << " limit " << s.line_limit << " folds "
                    << s.fold_flags << " table" << described << " pattern [" << hex(pattern) << "] text "
                    << text.size() << " bytes\nwant " << want.lines << " lines, events "
                    << want_events.substr(0, 400) << "\ngot  " << got.lines << " lines, events "
                    << got_events.substr(0, 400);
    }
  }
}

// Bytes in memory with holes: the bytes of a hole are NUL, the source tells
// where each ends, and it counts the bytes of holes that are read.
class HoleSource : public ByteSource {
 public:
  struct Hole {
    int64_t from, to;
  };
  HoleSource(std::string bytes, std::vector<Hole> holes) : bytes_(std::move(bytes)), holes_(holes) {}
  long read_at(int64_t offset, uint8_t* buf, size_t n) override {
    int64_t size = static_cast<int64_t>(bytes_.size());
    if (offset >= size) return 0;
    n = std::min(n, static_cast<size_t>(size - offset));
    for (const Hole& h : holes_) {
      hole_bytes_read += std::max<int64_t>(0, std::min(h.to, offset + static_cast<int64_t>(n)) - std::max(h.from, offset));
    }
    std::memcpy(buf, bytes_.data() + offset, n);
    return static_cast<long>(n);
  }
  int64_t size_when_opened() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t data_after_hole(int64_t offset) const override {
    for (const Hole& h : holes_) {
      if (offset >= h.from && offset < h.to) return h.to;
    }
    return offset;
  }
  int64_t hole_bytes_read = 0;

 private:
  std::string bytes_;
  std::vector<Hole> holes_;
};

// A hole is passed over without reading it where NUL delivers nothing,
// also under an open candidate; where the table gives NUL a meaning, it is
// read like any other bytes (here NUL is a ruled-line character, so that a
// hole passed over would change the cell where a candidate begins). Either
// way the reports are the reference's.
TEST(FastEngine, HolesArePassedOverOnlyWhereNulDeliversNothing) {
  const size_t mib = size_t{1} << 20;
  const std::string head = "ab first\r\n";
  const std::string nuls(3 * mib, '\0');
  struct Case {
    std::string before, after;  // the text around the NUL bytes that hold the hole
    SjisCode nul_means;  // 0: nothing
    std::string want;    // in ruled mode
  };
  const std::vector<Case> cases = {
      {head, "\r\nlast ab\r\n", 0, "f 1: ab first\r\nf 3: last ab\r\n"},
      // A candidate open across the hole: an occurrence in plain and fuzzy
      // mode, none in ruled mode (the b is in another cell).
      {head + "x a", "|b\r\n", 0, "f 1: ab first\r\n"},
      {head, "a\r\n" + nuls + "b\r\n", '|', "f 1: ab first\r\nf 2: " + nuls + "a\r\n"},
  };
  for (const Case& c : cases) {
    EquivTable table;
    equiv_add_default_deletions(table);
    if (c.nul_means) equiv_add_single(table, 0x00, c.nul_means);
    EquivLookup equiv(table);
    for (SearchMode mode : {MODE_PLAIN, MODE_FUZZY, MODE_RULED}) {
      SearchSettings s;
      s.mode = mode;
      s.rule_chars = "|";
      std::string text = c.before + nuls + c.after;
      const auto from = static_cast<int64_t>(c.before.size() + mib / 2);
      const std::vector<HoleSource::Hole> holes = {{from, from + 2 * static_cast<int64_t>(mib)}};
      std::string want, got;
      int64_t hole_reads = 0;
      for (testing::Engine engine : {search_stream_reference, search_stream_fast}) {
        HoleSource src(text, holes);
        InputStream in(src, InputStream::kMinBufferSize);
        StringSink sink;
        {
          OutputStream out(sink);
          SearchCache cache;
          SearchJob job{s, equiv, "ab", &cache};
          testing::print_search(engine, job, in, out, "f", true);
          out.flush();
        }
        (engine == search_stream_fast ? got : want) = sink.bytes;
        hole_reads = src.hole_bytes_read;
      }
      EXPECT_EQ(got, want) << "mode " << mode << " before [" << c.before << "]";
      if (mode == MODE_RULED) {
        EXPECT_EQ(want, c.want);
      }
      if (c.nul_means == 0 && want.size() < mib) {
        EXPECT_LT(hole_reads, 2 * static_cast<int64_t>(InputStream::kMinBufferSize)) << "mode " << mode;
      }
    }
  }
}

// Small inputs go to the reference engine while nothing is compiled and
// their sizes add up to the budget; an input of unknown size, and every
// input once the tables are compiled, goes to the fast engine.
TEST(FastEngine, SmallInputsAreLeftToTheReferenceUntilTheBudgetIsSpent) {
  const int64_t budget = SearchCache::kReferenceBudget;
  SearchCache cache;
  EXPECT_FALSE(cache.leave_to_reference(-1));
  EXPECT_FALSE(cache.leave_to_reference(budget + 1));
  EXPECT_TRUE(cache.leave_to_reference(budget - 100));
  EXPECT_FALSE(cache.leave_to_reference(101));
  EXPECT_TRUE(cache.leave_to_reference(100));
  EXPECT_FALSE(cache.leave_to_reference(1));
  EXPECT_TRUE(cache.leave_to_reference(0));

  SearchCache compiled;
  EquivTable table;
  equiv_add_default_deletions(table);
  EquivLookup equiv(table);
  SearchSettings s;
  SearchJob job{s, equiv, "ab", &compiled};
  EXPECT_EQ(search_with(search_stream_fast, job, false, "x ab\r\n", 0).bytes, "x ab\r\n");
  EXPECT_FALSE(compiled.leave_to_reference(10));

  // Through search_stream, the reports are the same either way.
  SearchCache fresh;
  SearchJob chosen{s, equiv, "ab", &fresh};
  std::string text = "a b\r\nxab\r\n";
  EXPECT_EQ(search_with(search_stream, chosen, false, text, 0).bytes, search_with(search_stream_fast, job, false, text, 0).bytes);
}

// Plain mode anchored on a later character: a stretch of line ends longer
// than the buffer, before fewer characters than the anchor's place, is passed
// over at once (it was read again for each unit); the occurrences around it
// are found as before, one that runs across it too.
TEST(FastEngine, LongStretchesOfLineEndsBeforeTheAnchor) {
  EquivTable table;
  EquivLookup equiv(table);
  SearchSettings s;
  const std::string rare = "\x88\xC3";  // 暗: rarer than "a" and "b", so the scan anchors on it
  const std::string pattern = "ab" + rare;
  SearchJob job{s, equiv, pattern.c_str()};
  std::string ends;
  for (int i = 0; i < 40000; ++i) ends += "\r\n";
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"x\r\n" + ends + "ab\r\n" + rare + "\r\n", "ab\r\n"},
      {"a" + ends + "b" + rare + "z\r\n", "a\r\n"},
      {ends + "x" + ends + "ab" + rare + "\r\n", "ab" + rare + "\r\n"},
      {"x\r\n" + ends + "ab\r\n", ""},
      {ends, ""},
  };
  for (const Case& c : cases) {
    for (size_t buffer : {InputStream::kMinBufferSize, InputStream::kDefaultBufferSize}) {
      EXPECT_EQ(search_with(search_stream_reference, job, false, c.text, 0, buffer).bytes, c.want) << buffer;
      EXPECT_EQ(search_with(search_stream_fast, job, false, c.text, 0, buffer).bytes, c.want) << buffer;
    }
  }
}

// The same stretches at the edges of the vector blocks that pass them (32
// and 64 bytes), made of each kind of byte that is a line end or delivers
// nothing, lone line feeds under -L among them, with a deleted two-byte space
// that ends a stretch early: both kernels report what the reference does,
// line numbers included.
TEST(FastEngine, StretchesOfLineEndsAtTheVectorEdges) {
  EquivTable table;
  equiv_add_default_deletions(table);
  EquivLookup equiv(table);
  SearchSettings s;
  const std::string rare = "\x88\xC3";  // 暗: the anchor
  const std::string pattern = "ab" + rare;
  const std::vector<std::string> fills = {"\r\n", "\r", "\n", std::string(1, '\0'), " \r\n\t", "\r\n\r\n\x81\x40"};
  auto stretch = [](const std::string& fill, size_t length) {
    std::string t;
    while (t.size() < length) t += fill;
    t.resize(length);
    return t;
  };
  auto events_under = [&](testing::Engine engine, const SearchJob& job, const std::string& text, LineEndRule ends,
                          size_t buffer) {
    MemorySource src(text, 0);
    InputStream in(src, buffer);
    in.set_line_ends(ends);
    EventLog log(job, false);
    engine(job, in, log);
    return log.events;
  };
  unsigned failures = 0;
  for (ScanKernel kernel : {ScanKernel::kScalar, ScanKernel::kVector}) {
    for (LineEndRule ends : {LineEndRule::kCr, LineEndRule::kCrOrLoneLf}) {
      SearchCache cache(FastTuning{.kernel = kernel});
      SearchJob job{s, equiv, pattern.c_str(), &cache};
      for (const std::string& fill : fills) {
        for (size_t length : {31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 191, 192, 193}) {
          const std::string b = stretch(fill, length);
          const std::vector<std::string> texts = {
              "x" + b + "ab" + rare + "\r\n",  "a" + b + "b" + rare + b,  "ab" + b + rare + "\r\n",
              b + "ab" + rare,                   "x\r\n" + b + "ab" + b,  "a" + b + "a" + b + "b" + rare,
              "ab" + rare + b + "ab" + rare + b,
          };
          for (const std::string& text : texts) {
            for (size_t buffer : {size_t{61}, size_t{4096}}) {
              std::string want = events_under(search_stream_reference, job, text, ends, buffer);
              std::string got = events_under(search_stream_fast, job, text, ends, buffer);
              if (got != want && ++failures <= 5) {
                ADD_FAILURE() << "kernel " << static_cast<int>(kernel) << " -L " << (ends == LineEndRule::kCrOrLoneLf)
                              << " buffer " << buffer << " text [" << hex(text) << "]\nwant " << want << "got  " << got;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace nolk
