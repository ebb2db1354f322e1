// Inputs in other encodings whose views pass over stored text that cannot
// hold an occurrence give the bytes of views decoded whole, in every form
// of output the skip serves and where it does not serve.
#include "driver/view_skip.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/cp932_unicode.h"
#include "input/utf8_rule.h"
#include "search/fast_engine.h"
#include "test_support.h"

namespace nolk::testing {
namespace {

using namespace std::string_literals;

// Pieces of text (in UTF-8), the first ones often: the patterns' characters
// in their forms, spaces, line ends; then other text, characters code page
// 932 lacks or takes for another or has twice (纊).
const std::vector<std::string> kText = {
    "検", "索", "検索", "あ", "ア", "ｱ", "a", "A", "ａ", "x", " ", "　", "\r\n", "\n", "\r",
    "　　　　　　　　", "検検検検", "\r\n\r\n",
    "の", "日", "本", "語", "。", "ｶﾞ", "ガ", "\t", "〜", "～", "é", "纊", "本日の",
};
constexpr size_t kOften = 18;

// The characters of valid UTF-8.
std::u32string code_points(const std::string& utf8) {
  std::u32string out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Sequence q = utf8_sequence(s + i, utf8.size() - i);
    out.push_back(q.code);
    i += q.length;
  }
  return out;
}

std::string utf16(const std::string& utf8, bool big) {
  std::string out;
  auto unit = [&](char32_t u) {
    out.push_back(static_cast<char>(big ? u >> 8 : u & 0xFF));
    out.push_back(static_cast<char>(big ? u & 0xFF : u >> 8));
  };
  for (char32_t c : code_points(utf8)) {
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// The EUC-JP bytes of each code page 932 code that the decoder reads from
// some pair (the first such pair) or SS2 kana.
const std::map<uint16_t, std::string>& euc_of_code() {
  static const std::map<uint16_t, std::string> map = [] {
    std::map<uint16_t, std::string> m;
    auto enter = [&](const std::string& stored) {
      DecodeState state;
      std::string view;
      decode_to_view(Encoding::kEucJp, state, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), true,
                     view);
      if (view.empty() || view[0] == '\0' || view.size() > 2) return;
      const auto code = static_cast<uint16_t>(view.size() == 2 ? static_cast<uint8_t>(view[0]) << 8 | static_cast<uint8_t>(view[1])
                                                               : static_cast<uint8_t>(view[0]));
      m.emplace(code, stored);
    };
    for (unsigned a = 0xA1; a <= 0xDF; ++a) enter(std::string{'\x8E', static_cast<char>(a)});
    for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) enter(std::string{static_cast<char>(lead), static_cast<char>(trail)});
    }
    return m;
  }();
  return map;
}

std::string euc(const std::string& utf8) {
  std::string out;
  for (char32_t c : code_points(utf8)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const int32_t code = unicode_to_cp932(c);
    auto it = code < 0 ? euc_of_code().end() : euc_of_code().find(static_cast<uint16_t>(code));
    if (it != euc_of_code().end()) out += it->second;
  }
  return out;
}

// A JIS X 0212 character (after SS3) that code page 932 has.
std::string ss3_that_cp932_has() {
  for (unsigned row = 0xA1; row <= 0xFE; ++row) {
    for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
      const std::string stored{'\x8F', static_cast<char>(row), static_cast<char>(cell)};
      DecodeState state;
      std::string view;
      decode_to_view(Encoding::kEucJp, state, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), true,
                     view);
      if (view.size() == 2 && view[0] != '\0') return stored;
    }
  }
  return {};
}

// One encoding's pieces: the text's, then damaged ones.
struct Stored {
  const char* option;
  std::string (*encode)(const std::string& utf8);
  std::vector<std::string> damaged;
  std::vector<std::string> pieces;
};

Stored stored_as(const char* option, std::string (*encode)(const std::string&), std::vector<std::string> damaged) {
  Stored s{option, encode, std::move(damaged), {}};
  for (const std::string& piece : kText) s.pieces.push_back(encode(piece));
  s.pieces.insert(s.pieces.end(), s.damaged.begin(), s.damaged.end());
  return s;
}

const std::vector<Stored>& encodings() {
  static const std::vector<Stored> all = {
      // Characters code page 932 lacks, broken sequences, a NUL, a byte
      // order mark.
      stored_as("--encoding=utf-8", [](const std::string& u) { return u; },
                {"😀", "\xFF", "\xE3\x81", "\xED\xA0\x80", "\xF0\x9F", "\x00"s, "丂", "\xEF\xBB\xBF"}),
      // Surrogates alone and paired, a NUL, a byte order mark, half a unit
      // (the text after it is read out of step).
      stored_as("--encoding=utf-16le", [](const std::string& u) { return utf16(u, false); },
                {"\x00\xD8"s, "\x00\xDC"s, utf16("😀", false), "\x00\x00"s, "\xFF\xFE", "\x1C"}),
      stored_as("--encoding=utf-16be", [](const std::string& u) { return utf16(u, true); },
                {"\xD8\x00"s, "\xDC\x00"s, utf16("😀", true), "\x00\x00"s, "\xFE\xFF", "\x69"}),
      // JIS X 0212 characters (SS3; one that code page 932 has), halves of
      // pairs (検 is B8 A1), lead bytes alone, SS2 and SS3 without their
      // bytes, a C1 control, an empty cell, 0xFF, a NUL.
      stored_as("--encoding=euc-jp", euc,
                {"\x8F\xB0\xA1", ss3_that_cp932_has(), "\xB8", "\xA1", "\xA4", "\x8E\xE0", "\x8E", "\x8F", "\x85",
                 "\xA9\xA1", "\xFF", "\x00"s}),
  };
  return all;
}

std::string random_text(const Stored& e, std::mt19937& rng, size_t count) {
  const std::vector<std::string>& p = e.pieces;
  std::uniform_int_distribution<size_t> often(0, kOften - 1), any(0, p.size() - 1);
  std::bernoulli_distribution pick_often(0.4);
  std::string text;
  for (size_t i = 0; i < count; ++i) text += p[pick_often(rng) ? often(rng) : any(rng)];
  return text;
}

// Long lines of text that holds no occurrence, with a few that do.
std::string sparse_text(const Stored& e, std::mt19937& rng) {
  std::string text;
  std::uniform_int_distribution<int> line(0, 9);
  for (int i = 0; i < 60; ++i) {
    text += line(rng) == 0 ? random_text(e, rng, 12) : e.encode("本日は晴天なり、日本語の文書です。");
    text += e.encode(line(rng) < 8 ? "\r\n" : "\n");
  }
  return text;
}

const std::vector<std::vector<std::string>>& searches() {
  static const std::vector<std::vector<std::string>> all = {
      {"検索"},
      {"-n", "検索"},
      {"-c", "検"},
      {"-o", "-n", "検索"},
      {"--column", "-n", "索検"},
      {"--color=always", "-n", "検索"},
      {"-L", "-n", "-t", "検索"},
      {"-m", "2", "-n", "検索"},
      {"-l", "索"},
      {"-k11", "-n", "あア"},
      {"-a11", "-n", "aa"},
      {"-re", "/日/検/", "-n", "検索"},
      {"-re", "/xa/検/", "-n", "検索"},
      {"-rc", "-n", "ガ"},
      {"-rr", "-n", "検 索"},
      {"-n", "　検"},
      // Common words.
      {"-c", "の"},
      {"-o", "-n", "本日"},
      {"-n", "纊"},
      // Served by the views decoded whole.
      {"-v", "-n", "検"},
      {"-A1", "-n", "検索"},
      {"-F2", "検索"},
  };
  return all;
}

void expect_whole_view(const Stored& e, int rounds) {
  std::mt19937 rng(18);
  std::vector<std::vector<std::string>> all;
  for (const std::vector<std::string>& words : searches()) {
    all.emplace_back();
    for (const std::string& w : words) all.back().push_back(sjis(w));
  }
  // The JIS X 0212 character that code page 932 has, as the pattern.
  if (std::string ss3 = ss3_that_cp932_has(); ss3.size() == 3) {
    std::string view;
    DecodeState state;
    decode_to_view(Encoding::kEucJp, state, reinterpret_cast<const uint8_t*>(ss3.data()), 3, true, view);
    all.push_back({"-n", view});
  }
  for (int round = 0; round < rounds; ++round) {
    std::string text = round % 4 == 3 ? sparse_text(e, rng) : random_text(e, rng, 20 + round * 8);
    // Forms of the anchor so dense at the start that the input is decoded
    // whole (EUC-JP, UTF-16).
    if (round % 8 == 5) {
      std::string dense;
      for (int i = 0; i < 300; ++i) dense += "検\r\n";
      text = e.encode(dense) + text;
    }
    FakeHost host;
    host.files["in.txt"] = text;
    // The same stored bytes held in place (a mapped file), all of them or
    // the first two thirds (the rest read, as what a file gained).
    FakeHost in_place;
    const size_t held = round % 2 ? text.size() : text.size() * 2 / 3;
    in_place.sources["in.txt"] = [&] { return std::make_unique<InPlaceSource>(text, held); };
    for (const std::vector<std::string>& words : all) {
      std::vector<std::string> args{e.option};
      args.insert(args.end(), words.begin(), words.end());
      args.push_back("in.txt");
      for (size_t chunk : {4, 9, 64}) {
        SCOPED_TRACE(std::string(e.option) + ", round " + std::to_string(round) + ", chunk " + std::to_string(chunk) +
                     ", " + utf8(words.back()));
        RunResult whole = run_in_process(host, args, RunOptions{.decode_whole = true, .decode_chunk_bytes = chunk});
        RunResult skip = run_in_process(host, args, RunOptions{.decode_chunk_bytes = chunk});
        EXPECT_EQ(skip.out, whole.out);
        EXPECT_EQ(skip.status, whole.status);
        EXPECT_EQ(skip.err, whole.err);
        RunResult placed = run_in_process(in_place, args, RunOptions{.decode_chunk_bytes = chunk});
        EXPECT_EQ(placed.out, whole.out) << "in place";
        EXPECT_EQ(placed.status, whole.status);
      }
      RunResult whole = run_in_process(host, args, RunOptions{.input_buffer_size = 5, .decode_whole = true});
      RunResult skip =
          run_in_process(host, args, RunOptions{.fast_engine_only = true, .input_buffer_size = 5, .decode_chunk_bytes = 16});
      EXPECT_EQ(skip.out, whole.out);
      RunResult ref = run_in_process(host, args, RunOptions{.reference_engine = true, .decode_chunk_bytes = 16});
      EXPECT_EQ(ref.out, whole.out);
    }
  }
}

TEST(ViewSkip, GivesTheBytesOfTheWholeView) { expect_whole_view(encodings()[0], 40); }
TEST(ViewSkip, GivesTheBytesOfTheWholeViewInUtf16) {
  expect_whole_view(encodings()[1], 24);
  expect_whole_view(encodings()[2], 24);
}
TEST(ViewSkip, GivesTheBytesOfTheWholeViewInEucJp) { expect_whole_view(encodings()[3], 40); }

// What the skip is made of: the characters an occurrence may hold and the
// anchor's forms; none where the table would read a view's bytes out of
// step with its characters.
TEST(ViewSkip, IsMadeOnlyWhereItIsExact) {
  SearchSettings settings;
  OutputSettings output;
  EquivTable table;
  equiv_add_single(table, ' ', 0);
  EquivLookup view = view_lookup(table);
  SearchCache cache;
  const std::string pattern = sjis("検索");
  std::optional<ViewSkip> skip = view_skip_for(SearchJob{settings, view, pattern.c_str(), &cache}, output, true);
  ASSERT_TRUE(skip);
  auto code = [](const std::string& c) { return static_cast<uint16_t>(static_cast<uint8_t>(c[0]) << 8 | static_cast<uint8_t>(c[1])); };
  EXPECT_TRUE(skip->usable(code(sjis("検"))));
  EXPECT_TRUE(skip->usable(code(sjis("索"))));
  EXPECT_TRUE(skip->usable(' '));
  EXPECT_TRUE(skip->usable('\r'));
  EXPECT_TRUE(skip->usable('\t'));
  EXPECT_FALSE(skip->usable(code(sjis("の"))));
  EXPECT_FALSE(skip->usable('x'));
  ASSERT_EQ(skip->anchor_codes.size(), 1u);
  EXPECT_TRUE(skip->anchor_codes[0] == code(sjis("検")) || skip->anchor_codes[0] == code(sjis("索")));
  ASSERT_EQ(skip->utf8_forms.size(), 1u);

  output.invert = true;
  EXPECT_FALSE(view_skip_for(SearchJob{settings, view, pattern.c_str(), &cache}, output, true));
  output.invert = false;
  // A lead byte taken alone would read the trail bytes as characters.
  equiv_add_single(table, 0x8C, 'x');
  EquivLookup lead = view_lookup(table);
  SearchCache lead_cache;
  EXPECT_FALSE(view_skip_for(SearchJob{settings, lead, pattern.c_str(), &lead_cache}, output, true));
}

}  // namespace
}  // namespace nolk::testing
