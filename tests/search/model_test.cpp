// A differential test of the search: a deliberately simple model of what a
// search must find, written from the rules alone, is compared with the real
// engine on many random inputs in every mode.
//
// The model decodes the whole input at once into normalised codes, each with
// the byte offset just past it and its line, then tries every start position
// naively with indices instead of seeks. It shares nothing with the engine
// but the public types used to set the engine up.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "input/equiv_table.h"
#include "input/fold.h"
#include "input/text_reader.h"
#include "platform/input_stream.h"
#include "platform/output_stream.h"
#include "search/fast_engine.h"
#include "search/match_engine.h"
#include "test_support.h"

namespace nolk {
namespace {

// ---------------------------------------------------------------------------
// The model.

struct Entry {
  uint16_t source;
  uint16_t replacement;  // 0 deletes
};

struct Table {
  std::vector<Entry> singles;  // sources below 0x100
  std::vector<Entry> pairs;    // sources of two bytes
};

// The earliest entry for a source is the one in force.
std::optional<uint16_t> lookup(const std::vector<Entry>& list, unsigned source) {
  for (const Entry& e : list) {
    if (e.source == source) return e.replacement;
  }
  return std::nullopt;
}

bool lead(unsigned b) { return (0x81 <= b && b <= 0x9F) || (0xE0 <= b && b <= 0xFC); }
bool trail(unsigned b) { return (0x40 <= b && b <= 0x7E) || (0x80 <= b && b <= 0xFC); }
bool one_byte_text(unsigned b) { return b == 0x0D || (0x20 <= b && b <= 0x7E) || (0xA1 <= b && b <= 0xDF); }

// Half-width katakana and sound marks to their full-width forms.
const std::map<unsigned, unsigned> kHalfKana = {
    {0xA6, 0x8392}, {0xA7, 0x8340}, {0xA8, 0x8342}, {0xA9, 0x8344}, {0xAA, 0x8346}, {0xAB, 0x8348},
    {0xAC, 0x8383}, {0xAD, 0x8385}, {0xAE, 0x8387}, {0xAF, 0x8362}, {0xB0, 0x815B}, {0xB1, 0x8341},
    {0xB2, 0x8343}, {0xB3, 0x8345}, {0xB4, 0x8347}, {0xB5, 0x8349}, {0xB6, 0x834A}, {0xB7, 0x834C},
    {0xB8, 0x834E}, {0xB9, 0x8350}, {0xBA, 0x8352}, {0xBB, 0x8354}, {0xBC, 0x8356}, {0xBD, 0x8358},
    {0xBE, 0x835A}, {0xBF, 0x835C}, {0xC0, 0x835E}, {0xC1, 0x8360}, {0xC2, 0x8363}, {0xC3, 0x8365},
    {0xC4, 0x8367}, {0xC5, 0x8369}, {0xC6, 0x836A}, {0xC7, 0x836B}, {0xC8, 0x836C}, {0xC9, 0x836D},
    {0xCA, 0x836E}, {0xCB, 0x8371}, {0xCC, 0x8374}, {0xCD, 0x8377}, {0xCE, 0x837A}, {0xCF, 0x837D},
    {0xD0, 0x837E}, {0xD1, 0x8380}, {0xD2, 0x8381}, {0xD3, 0x8382}, {0xD4, 0x8384}, {0xD5, 0x8386},
    {0xD6, 0x8388}, {0xD7, 0x8389}, {0xD8, 0x838A}, {0xD9, 0x838B}, {0xDA, 0x838C}, {0xDB, 0x838D},
    {0xDC, 0x838F}, {0xDD, 0x8393}, {0xDE, 0x814A}, {0xDF, 0x814B},
};

// Full-width symbols that read as one byte; the rest of their two ranges
// stays as it is.
const std::map<unsigned, unsigned> kSymbols = {
    {0x8141, 0xA4}, {0x8142, 0xA1}, {0x8143, 0x2C}, {0x8144, 0x2E}, {0x8145, 0xA5}, {0x8146, 0x3A},
    {0x8147, 0x3B}, {0x8148, 0x3F}, {0x8149, 0x21}, {0x814D, 0x60}, {0x814F, 0x5E}, {0x8150, 0x7E},
    {0x8151, 0x5F}, {0x815E, 0x2F}, {0x8162, 0x7C}, {0x8166, 0x27}, {0x8168, 0x22}, {0x8169, 0x28},
    {0x816A, 0x29}, {0x816D, 0x5B}, {0x816E, 0x5D}, {0x816F, 0x7B}, {0x8170, 0x7D}, {0x8175, 0xA2},
    {0x8176, 0xA3}, {0x817B, 0x2B}, {0x817C, 0x2D}, {0x8181, 0x3D}, {0x8183, 0x3C}, {0x8184, 0x3E},
    {0x818F, 0x5C}, {0x8190, 0x24}, {0x8193, 0x25}, {0x8194, 0x23}, {0x8195, 0x26}, {0x8196, 0x2A},
    {0x8197, 0x40},
};

unsigned model_fold(unsigned c, unsigned flags) {
  if ((flags & FOLD_HALFKANA) && kHalfKana.count(c)) c = kHalfKana.at(c);
  if (c >= 0x100) {
    if (flags & FOLD_FULLWIDTH) {
      if ((0x824F <= c && c <= 0x8258) || (0x8260 <= c && c <= 0x8279)) return c - 0x821F;
      if (0x8281 <= c && c <= 0x829A) {
        c -= 0x8220;  // a lower-case letter, on to the case fold
        return (flags & FOLD_CASE) ? c - 0x20 : c;
      }
      if (kSymbols.count(c)) return kSymbols.at(c);
      if ((0x8141 <= c && c <= 0x817C) || (0x8181 <= c && c <= 0x8197)) return c;
    }
    if ((flags & FOLD_HIRAGANA) && 0x829F <= c && c <= 0x82F4) return c <= 0x82DD ? c + 0xA1 : c + 0xA2;
    return c;
  }
  if ((flags & FOLD_CASE) && 'a' <= c && c <= 'z') c -= 0x20;
  return c;
}

struct Char {
  unsigned code;
  int64_t end;    // byte offset just past the bytes it used
  uint64_t line;  // 0-based: line ends before it
};

// The whole input from `start` as the search sees it.
std::vector<Char> decode(const std::string& bytes, size_t start, const Table& t, unsigned flags) {
  std::vector<Char> out;
  auto emit = [&](unsigned code, size_t end) {
    out.push_back({model_fold(code, flags), static_cast<int64_t>(end), 0});
  };
  const size_t n = bytes.size();
  size_t p = start;
  while (p < n) {
    unsigned b = static_cast<unsigned char>(bytes[p]);
    if (p + 1 == n) {  // the last byte, with nothing to pair with
      if (auto r = lookup(t.singles, b)) {
        if (*r) emit(*r, n);
      } else if (!lead(b) && one_byte_text(b)) {
        emit(b, n);
      }
      break;
    }
    unsigned a = static_cast<unsigned char>(bytes[p + 1]);
    if (auto r = lookup(t.pairs, b * 256 + a)) {
      p += 2;
      if (*r) emit(*r, p);
    } else if (auto s = lookup(t.singles, b)) {
      p += 1;
      if (*s) emit(*s, p);
    } else if (lead(b)) {
      p += 2;
      if (trail(a)) emit(b * 256 + a, p);
      if (a == 0x0D) emit(0x0D, p);
    } else {
      p += 1;
      if (one_byte_text(b)) emit(b, p);
    }
  }
  uint64_t line = 0;
  for (Char& c : out) {
    c.line = line;
    if (c.code == 0x0D) ++line;
  }
  return out;
}

// The characters of a NUL-terminated text such as the pattern.
std::vector<unsigned> split(const std::string& text) {
  std::vector<unsigned> chars;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned c = static_cast<unsigned char>(text[i]);
    if (lead(c) && i + 1 < text.size()) {
      chars.push_back(c * 256 + static_cast<unsigned char>(text[++i]));
    } else {
      chars.push_back(c);
    }
  }
  return chars;
}

struct Case {
  std::string bytes;
  size_t start = 0;
  std::string pattern;
  SearchMode mode = MODE_PLAIN;
  int64_t limit = 0;
  std::string rules;  // ruled-line characters
  unsigned folds = 0;
  bool tags = false;
  Table table;
  size_t buffer = InputStream::kDefaultBufferSize;
};

struct Outcome {
  bool found = false;
  size_t last = 0;        // index of the occurrence's last character
  uint64_t rule_count = 0;  // ruled-line count on that character's line
};

struct Model {
  const Case& k;
  std::vector<Char> text;
  std::vector<unsigned> pat;
  std::vector<unsigned> rules;

  explicit Model(const Case& c)
      : k(c), text(decode(c.bytes, c.start, c.table, c.folds)), pat(split(c.pattern)), rules(split(c.rules)) {}

  bool matches(unsigned code, unsigned p) const {
    return code == p || ((k.folds & FOLD_CASE) && 'a' <= p && p <= 'z' && code == p - 0x20);
  }
  bool is_rule(unsigned code) const {
    for (unsigned r : rules) {
      if (r == code) return true;
    }
    return false;
  }
  // A candidate that has passed `ends` line ends has gone past the limit.
  bool past_limit(uint64_t ends) const {
    if (k.limit == 0) return false;
    return k.limit < 0 || ends >= static_cast<uint64_t>(k.limit);
  }

  // The occurrence that begins at text[i] (its first character matched),
  // `count` ruled-line characters into its line.
  Outcome attempt(size_t i, uint64_t count) const {
    size_t next = 1;  // pattern character to match
    uint64_t ends = 0;
    const uint64_t cell = count;
    for (size_t j = i + 1; j < text.size(); ++j) {
      unsigned c = text[j].code;
      if (c == 0x0D) {
        ++ends;
        count = 0;
        if (k.mode != MODE_PLAIN && past_limit(ends)) return {};
        continue;
      }
      bool in_cell = k.mode != MODE_RULED || count == cell;
      if (in_cell && matches(c, pat[next])) {
        if (++next == pat.size()) return {true, j, count};
        continue;
      }
      if (k.mode == MODE_PLAIN) return {};
      if (k.mode == MODE_RULED) {
        if (is_rule(c)) {
          ++count;
        } else if (count == cell) {
          return {};
        }
      }
    }
    return {};  // the input ended inside the candidate
  }

  // Where line `line` begins: the search's start for the first line, else
  // just past its line end mark, stepping over a line feed there.
  size_t line_begin(uint64_t line) const {
    if (line == 0) return k.start;
    uint64_t seen = 0;
    for (const Char& c : text) {
      if (c.code == 0x0D && ++seen == line) {
        size_t at = static_cast<size_t>(c.end);
        return at < k.bytes.size() && k.bytes[at] == '\n' ? at + 1 : at;
      }
    }
    ADD_FAILURE() << "no line " << line;
    return k.bytes.size();
  }

  void report(uint64_t line, std::string& out) const {
    if (k.tags) out += "name " + std::to_string(line + 1) + ": ";
    size_t from = line_begin(line);
    size_t cr = k.bytes.find('\r', from);
    out += k.bytes.substr(from, cr == std::string::npos ? std::string::npos : cr - from);
    out += "\r\n";
  }

  std::string print(uint64_t* lines) const {
    std::string out;
    *lines = 0;
    if (pat.empty()) return out;
    std::optional<uint64_t> printed;
    uint64_t count = 0;  // ruled-line characters so far on the current line
    size_t i = 0;
    while (i < text.size()) {
      const Char& c = text[i];
      if (c.code == 0x0D) {
        count = 0;
        ++i;
        continue;
      }
      if (matches(c.code, pat[0])) {
        Outcome o = pat.size() == 1 ? Outcome{true, i, count} : attempt(i, count);
        if (o.found) {
          if (printed != c.line) {
            report(c.line, out);
            printed = c.line;
            ++*lines;
          }
          count = o.rule_count;
          i = o.last + 1;
        } else {
          ++i;  // a character that began a candidate is never counted
        }
        continue;
      }
      if (k.mode == MODE_RULED && is_rule(c.code)) ++count;
      ++i;
    }
    return out;
  }
};

// ---------------------------------------------------------------------------
// The real engine on the same case.

using Search = nolk::testing::Engine;

bool same_table(const Table& a, const Table& b) {
  auto same_list = [](const std::vector<Entry>& x, const std::vector<Entry>& y) {
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const Entry& p, const Entry& q) {
             return p.source == q.source && p.replacement == q.replacement;
           });
  };
  return same_list(a.singles, b.singles) && same_list(a.pairs, b.pairs);
}

// The compiled table for the case, kept while cases share their table (as a
// run keeps one table for all its files).
const EquivLookup& lookup_for(const Table& t) {
  static Table last;
  static std::unique_ptr<EquivLookup> compiled;
  if (!compiled || !same_table(t, last)) {
    EquivTable table;
    for (const Entry& e : t.singles) equiv_add_single(table, static_cast<uint8_t>(e.source), e.replacement);
    for (const Entry& e : t.pairs) equiv_add_double(table, e.source, e.replacement);
    compiled = std::make_unique<EquivLookup>(table);
    last = t;
  }
  return *compiled;
}

std::string engine(const Case& k, Search search, uint64_t* lines) {
  SearchSettings s;
  s.mode = k.mode;
  s.line_limit = k.limit;
  s.fold_flags = static_cast<uint16_t>(k.folds);
  s.rule_chars = k.rules.c_str();
  static SearchCache cache;  // the fast engine's tables, reused from case to case
  SearchJob job{s, lookup_for(k.table), k.pattern.c_str(), &cache};
  MemorySource src(k.bytes, static_cast<int64_t>(k.start));
  InputStream in(src, k.buffer);
  StringSink sink;
  {
    OutputStream out(sink, 7);  // a small output buffer flushes often
    *lines = nolk::testing::print_search(search, job, in, out, "name", k.tags);
  }
  return sink.bytes;
}

using testing::hex;

std::string describe(const Case& k) {
  std::ostringstream o;
  o << "mode " << k.mode << " limit " << k.limit << " folds " << k.folds << " tags " << k.tags << " buffer "
    << k.buffer << " start " << k.start << "\npattern: " << hex(k.pattern) << "\nrules: " << hex(k.rules)
    << "\nsingles:";
  for (const Entry& e : k.table.singles) o << ' ' << std::hex << e.source << "->" << e.replacement;
  o << "\npairs:";
  for (const Entry& e : k.table.pairs) o << ' ' << std::hex << e.source << "->" << e.replacement;
  o << "\ninput: " << hex(k.bytes);
  return o.str();
}

// Returns false (after a failure naming the case) when the model and either
// engine differ: the one the program runs and the character-by-character one.
bool agree(const Case& k) {
  uint64_t model_lines = 0;
  std::string want = Model(k).print(&model_lines);
  bool ok = true;
  for (auto [name, search] : {std::pair{"search_stream", &search_stream},
                              std::pair{"search_stream_reference", &search_stream_reference}}) {
    uint64_t engine_lines = 0;
    std::string got = engine(k, search, &engine_lines);
    if (want == got && model_lines == engine_lines) continue;
    ADD_FAILURE() << describe(k) << "\nmodel (" << model_lines << " lines): " << hex(want) << "\n" << name
                  << " (" << engine_lines << " lines): " << hex(got);
    ok = false;
  }
  return ok;
}

// The reader's codes and positions, one call at a time.
std::vector<Char> reader(const std::string& bytes, const Table& t, unsigned flags, size_t buffer) {
  EquivTable table;
  for (const Entry& e : t.singles) equiv_add_single(table, static_cast<uint8_t>(e.source), e.replacement);
  for (const Entry& e : t.pairs) equiv_add_double(table, e.source, e.replacement);
  EquivLookup equiv(table);
  MemorySource src(bytes);
  InputStream in(src, buffer);
  std::vector<Char> out;
  uint64_t line = 0;
  for (TextChar c; (c = next_text_char(in, equiv, flags)) != END_OF_INPUT;) {
    out.push_back({static_cast<unsigned>(c), in.tell(), line});
    if (c == 0x0D) ++line;
  }
  return out;
}

bool same(const std::vector<Char>& a, const std::vector<Char>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].code != b[i].code || a[i].end != b[i].end || a[i].line != b[i].line) return false;
  }
  return true;
}

// Every one- and two-byte character under every combination of folds.
TEST(SearchModel, DecodesEveryCharacterAsTheReaderDoes) {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    if (!lead(static_cast<unsigned>(b))) all += {static_cast<char>(b), '\n'};
  }
  for (int b = 0x81; b <= 0xFC; ++b) {
    if (!lead(static_cast<unsigned>(b))) continue;
    for (int t = 0x40; t <= 0xFC; ++t) all += {static_cast<char>(b), static_cast<char>(t)};
  }
  for (unsigned flags = 0; flags < 16; ++flags) {
    std::vector<Char> want = decode(all, 0, Table{}, flags);
    std::vector<Char> got = reader(all, Table{}, flags, InputStream::kDefaultBufferSize);
    ASSERT_EQ(want.size(), got.size()) << "folds " << flags;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(want[i].code, got[i].code) << "folds " << flags << " at " << want[i].end;
      ASSERT_EQ(want[i].end, got[i].end) << "folds " << flags;
    }
  }
}

// ---------------------------------------------------------------------------
// Random cases.

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<size_t>(below(static_cast<int>(v.size())))]; }

  // Text built from pieces that make candidates, ruled lines, line ends of
  // every kind and broken Shift JIS likely.
  std::string text(int pieces, bool long_stretches) {
    static const std::vector<std::string> kPieces = {
        "a", "b", "c", "ab", "abc", "A", "|", "||", "\r\n", "\r\n", "\r", "\n", " ",
        "\x81\x40",            // full-width space
        "\x82\xA0", "\x82\xA2",  // あ い
        "\x84\xA0", "\x84\xAB",  // │ ┃
        "\x81\x62",            // ｜
        "\x82\x81", "\x82\x60",  // ａ Ａ
        "\xB6", "\xDE", "\x82\xA9", "\x83\x4A",  // ｶ ﾞ か カ
        "\x82", "\x82\r\n", "\x82" "1", "\t", "\x1A", std::string(1, '\0'), "\xFF", "\x80",
    };
    std::string s;
    for (int i = 0; i < pieces; ++i) {
      if (long_stretches && chance(3)) {
        s += std::string(static_cast<size_t>(20 + below(80)), 'x');
      } else if (chance(3)) {
        s += static_cast<char>(below(256));
      } else {
        s += pick(kPieces);
      }
    }
    return s;
  }

  // Mostly a stretch of the decoded text itself (so that it occurs), now and
  // then with letters lowered for the case rule, else random pieces.
  std::string pattern(const Case& k) {
    std::vector<Char> text = decode(k.bytes, k.start, k.table, k.folds);
    std::string p;
    if (!text.empty() && chance(75)) {
      size_t from = static_cast<size_t>(below(static_cast<int>(text.size())));
      size_t len = 1 + static_cast<size_t>(below(4));
      for (size_t i = from; i < text.size() && i < from + len; ++i) {
        unsigned c = text[i].code;
        if (k.mode != MODE_PLAIN && c == 0x0D) continue;
        if (c >= 0x100) p += static_cast<char>(c >> 8);
        if ((k.folds & FOLD_CASE) && 'A' <= c && c <= 'Z' && chance(50)) c += 0x20;
        p += static_cast<char>(c & 0xFF);
      }
    } else {
      static const std::vector<std::string> kChars = {"a", "b", "c", "|", "\x82\xA0", "\x84\xA0", "x", "B"};
      int n = 1 + below(4);
      for (int i = 0; i < n; ++i) p += pick(kChars);
    }
    return p.substr(0, p.find('\0'));
  }

  Table table() {
    Table t;
    if (chance(90)) {
      t.singles.push_back({0x20, 0});
      t.pairs.push_back({0x8140, 0});
    }
    static const std::vector<Entry> kSingles = {
        {'c', 'a'}, {'b', 0}, {'|', 'x'}, {'a', 0x82A0}, {'x', 0x0D}, {0x82, 'q'}, {'\n', 'n'}, {0xB6, 0},
        {'A', 'a'}, {'\r', 0},
    };
    static const std::vector<Entry> kPairs = {
        {0x6162, 'x'},  {0x0D0A, 0},     {0x610D, 'a'},   {0x82A0, 0}, {0xB6DE, 0x834B},
        {0x7C7C, '|'},  {0x82A2, 0x84A0}, {0x8161, 0x7C}, {0x6120, 'Z'},
    };
    if (chance(40)) {
      int n = 1 + below(3);
      for (int i = 0; i < n; ++i) {
        if (chance(50)) {
          t.singles.push_back(pick(kSingles));
        } else {
          t.pairs.push_back(pick(kPairs));
        }
      }
    }
    return t;
  }

  Case make(SearchMode mode, int pieces, bool long_stretches, bool tiny_buffers) {
    Case k;
    k.mode = mode;
    k.bytes = text(pieces, long_stretches);
    if (!k.bytes.empty() && chance(15)) k.start = static_cast<size_t>(below(static_cast<int>(k.bytes.size())));
    if (chance(30)) k.folds = static_cast<unsigned>(below(16));
    k.table = table();
    k.tags = chance(50);
    static const std::vector<int64_t> kLimits = {0, 1, 2, 3, -1, 5};
    if (mode != MODE_PLAIN) k.limit = pick(kLimits);
    if (mode == MODE_RULED) {
      static const std::vector<std::string> kRules = {
          "|", "\x81\x62", "\x84\xA0\x84\xAB", "", "|\x82\xA0", "b", "\x84\xA0|", "\x82",
      };
      k.rules = pick(kRules);
    }
    static const std::vector<size_t> kTiny = {1, 2, 3, 5, 8, 13};
    static const std::vector<size_t> kAny = {1, 4, 16, 64, 4096};
    k.buffer = tiny_buffers ? pick(kTiny) : pick(kAny);
    k.pattern = pattern(k);
    return k;
  }

 private:
  std::mt19937 rng_;
};

// Each setting (pattern, table, folds, limit, ruled lines) is tried on ten
// texts made of the same pieces, so that what an engine compiles for a
// setting is reused as it is in a run over several files.
void check_cases(SearchMode mode, uint32_t seed, int settings, int pieces, bool long_stretches, bool tiny) {
  Generator g(seed);
  int failures = 0;
  for (int i = 0; i < settings && failures < 3; ++i) {
    Case k = g.make(mode, 1 + g.below(pieces), long_stretches, tiny);
    for (int t = 0; t < 10 && failures < 3; ++t) {
      if (t > 0) {
        k.bytes = g.text(1 + g.below(pieces), long_stretches);
        k.start = !k.bytes.empty() && g.chance(15) ? static_cast<size_t>(g.below(static_cast<int>(k.bytes.size()))) : 0;
      }
      if (!agree(k)) ++failures;
    }
  }
}

// Random bytes and tables, read through one- to thirteen-byte buffers.
TEST(SearchModel, DecodesRandomBytesAsTheReaderDoes) {
  Generator g(9);
  static const std::vector<size_t> kBuffers = {1, 2, 3, 5, 13, 64};
  for (int i = 0; i < 10000; ++i) {
    std::string bytes = g.text(1 + g.below(40), false);
    Table t = g.table();
    unsigned flags = static_cast<unsigned>(g.below(16));
    size_t buffer = g.pick(kBuffers);
    Case k;
    k.bytes = bytes;
    k.table = t;
    k.folds = flags;
    k.buffer = buffer;
    ASSERT_TRUE(same(decode(bytes, 0, t, flags), reader(bytes, t, flags, buffer))) << describe(k);
  }
}

TEST(SearchModel, Plain) { check_cases(MODE_PLAIN, 1, 2000, 40, false, false); }
TEST(SearchModel, Fuzzy) { check_cases(MODE_FUZZY, 2, 2000, 40, false, false); }
TEST(SearchModel, Ruled) { check_cases(MODE_RULED, 3, 2000, 40, false, false); }

// Long lines and one- to thirteen-byte buffers: candidates straddle refills,
// and reports seek back over them to a line start long gone from the buffer.
TEST(SearchModel, AcrossBufferRefills) {
  check_cases(MODE_PLAIN, 4, 300, 150, true, true);
  check_cases(MODE_FUZZY, 5, 300, 150, true, true);
  check_cases(MODE_RULED, 6, 300, 150, true, true);
}

// Many near-misses that run over line ends before they fail: every miss
// goes back over a line end, and the line numbers and starts must come back
// exactly.
TEST(SearchModel, BacktrackingAcrossLineEnds) {
  Generator g(7);
  static const std::vector<std::string> kPieces = {"a", "ab", "abc", "\r\n", "\r\n\r\n", "|", "x", "\r"};
  static const std::vector<std::string> kPatterns = {"abcd", "aabc", "abc", "aab"};
  int failures = 0;
  for (SearchMode mode : {MODE_PLAIN, MODE_FUZZY, MODE_RULED}) {
    for (const std::string& pattern : kPatterns) {
      for (int64_t limit = 0; limit < (mode == MODE_PLAIN ? 1 : 4); ++limit) {
        for (int i = 0; i < 150 && failures < 3; ++i) {
          Case k;
          k.mode = mode;
          k.pattern = pattern;
          k.limit = limit;
          k.rules.push_back('|');
          k.tags = true;
          k.table.singles.push_back({0x20, 0});
          int n = 1 + g.below(60);
          for (int j = 0; j < n; ++j) k.bytes += g.pick(kPieces);
          k.buffer = static_cast<size_t>(1 + g.below(6));
          if (!agree(k)) ++failures;
        }
      }
    }
  }
}

// Text laid out in table cells, with patterns made of a cell's text that
// wraps into the same cell on the following rows: the cell rules, empty and
// missing cells, and misses that must restore the ruled-line count.
TEST(SearchModel, RuledTables) {
  Generator g(8);
  static const std::vector<std::string> kText = {"a", "b", "c", "\x82\xA0", "|"};
  static const std::vector<std::string> kRules = {"|", "\x84\xA0"};
  int failures = 0;
  for (int i = 0; i < 2500 && failures < 3; ++i) {
    Case k;
    k.mode = MODE_RULED;
    k.rules = g.pick(kRules);
    int rows = 1 + g.below(6), cols = 1 + g.below(4);
    std::vector<std::vector<std::string>> cells(static_cast<size_t>(rows));
    for (auto& row : cells) {
      if (g.chance(70)) k.bytes += k.rules;
      int n = cols - (g.chance(15) ? 1 : 0);
      for (int c = 0; c < n; ++c) {
        std::string cell;
        int len = g.below(4);
        for (int j = 0; j < len; ++j) cell += g.pick(kText);
        row.push_back(cell);
        k.bytes += cell + k.rules;
      }
      k.bytes += g.chance(90) ? "\r\n" : "x\r\n";
    }
    // The wrapped text of one column from one row on.
    size_t col = static_cast<size_t>(g.below(cols)), row = static_cast<size_t>(g.below(rows));
    std::string wrapped;
    for (size_t r = row; r < cells.size(); ++r) {
      if (col < cells[r].size()) wrapped += cells[r][col];
    }
    size_t from = wrapped.empty() ? 0 : static_cast<size_t>(g.below(static_cast<int>(wrapped.size())));
    k.pattern = wrapped.substr(from, static_cast<size_t>(2 + g.below(6)));
    if (k.pattern.empty()) k.pattern = "ab";
    static const std::vector<int64_t> kLimits = {0, 1, 2, 3, 4};
    k.limit = g.pick(kLimits);
    k.tags = true;
    k.buffer = g.chance(50) ? static_cast<size_t>(1 + g.below(8)) : 4096;
    if (!agree(k)) ++failures;
  }
}

}  // namespace
}  // namespace nolk
