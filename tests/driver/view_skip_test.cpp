// Inputs in other encodings whose views pass over stored text that cannot
// hold an occurrence give the bytes of views decoded whole, in every form
// of output the skip serves and where it does not serve.
#include "driver/view_skip.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "search/fast_engine.h"
#include "test_support.h"

namespace nolk::testing {
namespace {

using namespace std::string_literals;

// Pieces of UTF-8 text, the first ones often: the patterns' characters in
// their forms, spaces, line ends; then other text, characters code page 932
// lacks or takes for another, broken sequences, a NUL, a byte order mark.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = {
      "検", "索", "検索", "あ", "ア", "ｱ", "a", "A", "ａ", "x", " ", "　", "\r\n", "\n", "\r",
      "　　　　　　　　", "検検検検", "\r\n\r\n",
      "の", "日", "本", "語", "。", "ｶﾞ", "ガ", "😀", "\xFF", "\xE3\x81", "\xED\xA0\x80", "\xF0\x9F", "\x00"s, "\t",
      "〜", "～", "丂", "\xEF\xBB\xBF", "é",
  };
  return all;
}

std::string random_text(std::mt19937& rng, size_t count) {
  const std::vector<std::string>& p = pieces();
  std::uniform_int_distribution<size_t> often(0, 17), any(0, p.size() - 1);
  std::bernoulli_distribution pick_often(0.4);
  std::string text;
  for (size_t i = 0; i < count; ++i) text += p[pick_often(rng) ? often(rng) : any(rng)];
  return text;
}

// Long lines of text that holds no occurrence, with a few that do.
std::string sparse_text(std::mt19937& rng) {
  std::string text;
  std::uniform_int_distribution<int> line(0, 9);
  for (int i = 0; i < 60; ++i) {
    text += line(rng) == 0 ? random_text(rng, 12) : "本日は晴天なり、日本語の文書です。"s;
    text += line(rng) < 8 ? "\r\n" : "\n";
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
      // Served by the views decoded whole.
      {"-v", "-n", "検"},
      {"-A1", "-n", "検索"},
      {"-F2", "検索"},
  };
  return all;
}

TEST(ViewSkip, GivesTheBytesOfTheWholeView) {
  std::mt19937 rng(18);
  for (int round = 0; round < 40; ++round) {
    const std::string text = round % 4 == 3 ? sparse_text(rng) : random_text(rng, 20 + round * 8);
    FakeHost host;
    host.files["in.txt"] = text;
    for (const std::vector<std::string>& words : searches()) {
      std::vector<std::string> args{"--encoding=utf-8"};
      for (const std::string& w : words) args.push_back(sjis(w));
      args.push_back("in.txt");
      for (size_t chunk : {4, 9, 64}) {
        SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk) + ", " + words.back());
        RunResult whole = run_in_process(host, args, RunOptions{.decode_whole = true, .decode_chunk_bytes = chunk});
        RunResult skip = run_in_process(host, args, RunOptions{.decode_chunk_bytes = chunk});
        EXPECT_EQ(skip.out, whole.out);
        EXPECT_EQ(skip.status, whole.status);
        EXPECT_EQ(skip.err, whole.err);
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
