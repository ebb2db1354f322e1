// nolk-u8 end to end: the words it takes as text arrive in UTF-8, everything
// it writes leaves in UTF-8 with LF line ends, names pass through, and the
// lines it finds are exactly the lines nolk finds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "input/cp932_unicode.h"

namespace nolk::testing {
namespace {

const std::string kU8 = NOLK_U8_BINARY;

RunResult run_u8(const std::vector<std::string>& args, const Stdin& in = {}) {
  return run_binary(args, in, kU8);
}

std::string crlf_to_lf(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

// nolk's output as nolk-u8 should write it, by the C library's converter.
std::string as_utf8(const std::string& cp932) { return crlf_to_lf(utf8(cp932)); }

// The same through our own decoder (as_u8), for bytes that are no code page
// 932 text.

const std::string& fixture() {
  static const std::string path = write_temp_file(
      "u8/fixture.txt",
      sjis("検索の練習です。\r\n"
           "「検索」は行を\r\n"
           "またいでも見つかります。検\r\n"
           "索\r\n"
           "ｎｏｌｋ と NOLK と nolk\r\n"
           "ｶﾀｶﾅ かたかな カタカナ\r\n"
           "ガイドとｶﾞｲﾄﾞとｶﾞｲﾄﾞ\r\n"
           "│検索ツ　│文字列を検索す│\r\n"
           "│ール　　│るためのツール│\r\n"
           "東京と大阪と京都\r\n"
           "東\r\n"
           "京都\r\n"
           "ファイル～ｰ―‐－\\\r\n"));
  return path;
}

// Every word in UTF-8; nolk gets each one converted (options are ASCII and
// convert to themselves).
TEST(U8, FindsExactlyWhatNolkFinds) {
  const std::vector<std::vector<std::string>> cases = {
      {"検索"},
      {"-t", "検索"},
      {"-F2", "東京都"},
      {"-F0", "検索ツ"},
      {"-K2", "j", "文字列を検索するためのツール"},
      {"-K2", "c", "│", "検索ツール"},
      {"-a11", "NOLK"},
      {"-k11", "カタカナ"},
      {"-t", "-rk", "-k11", "ガイド"},
      {"-re", "/京/東/", "東東都"},
      {"-rc", "ファイルーーーーー\\"},
      {"-rc2", "ファイル\\"},
      {"見つからない"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::vector<std::string> u8_args{"--no-lf-ends", "--as-written"}, cp932_args;
    u8_args.insert(u8_args.end(), args.begin(), args.end());
    for (const std::string& a : args) cp932_args.push_back(sjis(a));
    u8_args.push_back(fixture());
    cp932_args.push_back(fixture());
    RunResult want = run_binary(cp932_args);
    RunResult got = run_u8(u8_args);
    SCOPED_TRACE(args.back());
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, as_utf8(want.out));
    EXPECT_EQ(got.err, "");
  }
}

TEST(U8, ListingUsageAndMessagesAreUtf8WithLf) {
  RunResult want = run_binary({"-rc", "-re", sjis("/國/国/＼/\\\\/"), "-rp"});
  RunResult got = run_u8({"-rc", "-re", "/國/国/＼/\\\\/", "-rp"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, as_utf8(want.out));
  EXPECT_NE(got.out.find("/國/国/\n"), std::string::npos);

  // The usage text names each program's own table file.
  want = run_binary({"-h"});
  got = run_u8({"-h"});
  std::string expected = as_utf8(want.err);
  expected.replace(expected.find(NOLK_BINARY), std::string(NOLK_BINARY).size(), kU8);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, expected);
  EXPECT_EQ(got.err.find('\r'), std::string::npos);

  got = run_u8({"-re", "/検索/", "x", fixture()});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "NOLK: \"/検索/\" は不適切です\n");
}

TEST(U8, NamesPassThroughAsGiven) {
  const std::string sjis_name = write_temp_file(sjis("u8/メモ.txt"), sjis("検索\r\n"));
  const std::string utf8_name = write_temp_file("u8/メモ.txt", sjis("検索です\r\n"));
  const std::string missing = temp_dir() + "/u8/\x8C\x9F\xFF";
  RunResult r = run_u8({"-t", "検索", sjis_name, missing, utf8_name});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, sjis_name + " 1: 検索\n" + utf8_name + " 1: 検索です\n");
  EXPECT_EQ(r.err, "NOLK: ファイル " + missing + " がオープンできません\n");

  // The tag name of standard input, and a table file's path.
  r = run_u8({"-t", "\x95\x57\x8F\x80", "検索"}, Stdin::file(sjis("x\r\n検索\r\n")));
  EXPECT_EQ(r.out, "\x95\x57\x8F\x80 2: 検索\n");
  r = run_u8({"-rf", missing, "-rp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "NOLK: ファイル " + missing + " がオープンできません\n");
}

TEST(U8, RefusesTextWordsWithoutCodePage932) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"検索😀"}, "NOLK: 文字 U+1F600 (😀) はシフトJIS (コードページ932) にありません\n"},
      {{"-re", "/한/韓/", "x"}, "NOLK: 文字 U+D55C (한) はシフトJIS (コードページ932) にありません\n"},
      {{"-K2", "c", "┆", "x"}, "NOLK: 文字 U+2506 (┆) はシフトJIS (コードページ932) にありません\n"},
      {{"-rp", "-re", "/¦//"}, "NOLK: 文字 U+00A6 (¦) はシフトJIS (コードページ932) にありません\n"},
      {{"\x8C\x9F"}, "NOLK: \"\x8C\x9F\" はUTF-8として読めません\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(fixture());
    RunResult r = run_u8(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // 〜 (WAVE DASH), as terminals send it, finds ～.
  RunResult r = run_u8({"ル〜", fixture()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ファイル～ｰ―‐－\\\n");
}

TEST(U8, BrokenBytesBecomeReplacementCharacters) {
  const std::string path = write_temp_file(
      "u8/broken.txt", "ok\r\n\x80" + sjis("検索") + "\x85\x40x\xA0\x82\r\nend\x82");
  RunResult r = run_u8({"-t", "検索", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, path + " 2: \uFFFD検索\uFFFD@x\uFFFD\uFFFD\n");
  r = run_u8({"end", path});
  EXPECT_EQ(r.out, "end\uFFFD\n");
}

TEST(U8, LongLineKeepsCharactersSplitAcrossBuffers) {
  // Two-byte characters at odd offsets: every buffer boundary splits one.
  std::string line = "a", want = "a";
  for (int i = 0; i < 300000; ++i) {
    line += "\x8C\x9F";
    want += "検";
  }
  const std::string path = write_temp_file("u8/long.txt", "x\r\n" + line + "\r\nb\r\n");
  RunResult r = run_u8({"a", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want + "\n");
}

// Random bytes, broken codes among them: nolk-u8 writes nolk's lines, none
// lost, none added.
TEST(U8, RandomBytesGiveNolksLines) {
  const char* pieces[] = {"a", "b", "\x83\x41", "\x83\x43", "\xB1", "\r\n", "\r", "\n", " ",
                          "\x81\x40", "\x80", "\x82", "\x85\x40", "\xFF", "|", "\x84\xA0"};
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 40000) text += pieces[rng() % std::size(pieces)];
  const std::string path = write_temp_file("u8/random.txt", text);
  const std::vector<std::vector<std::string>> cases = {
      {"-t", "ab"}, {"アイ"}, {"-F2", "aア"}, {"-K2", "h", "ba"}, {"-K1", "j", "イa"},
      {"-K0", "0", "abイ"}, {"-k11", "ア"}, {"-rr", "a b"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::vector<std::string> u8_args{"--no-lf-ends", "--as-written"}, cp932_args;
    u8_args.insert(u8_args.end(), args.begin(), args.end());
    for (const std::string& a : args) cp932_args.push_back(sjis(a));
    u8_args.push_back(path);
    cp932_args.push_back(path);
    RunResult want = run_binary(cp932_args);
    RunResult got = run_u8(u8_args);
    SCOPED_TRACE(args.back());
    ASSERT_EQ(want.status, 0);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, as_u8(want.out));
  }
}


// The characters with two codes: nolk-u8 finds each under both codes by
// default (its pattern is Unicode, one character whatever code the file
// used), and so does nolk with -rd; --no-rd keeps the codes apart.
TEST(U8, CharactersWithTwoCodesAreOneCharacter) {
  struct Twin {
    std::string utf8;
    std::string codes;  // every code of the character, one per line
    size_t lines;
  };
  const Twin twins[] = {
      {"髙", "\xEE\xE0\r\n\xFB\xFC\r\n", 2},     {"﨑", "\xED\x95\r\n\xFA\xB1\r\n", 2},
      {"纊", "\xED\x40\r\n\xFA\x5C\r\n", 2},     {"∵", "\x81\xE6\r\n\x87\x9A\r\n\xFA\x5B\r\n", 3},
      {"≒", "\x81\xE0\r\n\x87\x90\r\n", 2},     {"￢", "\x81\xCA\r\n\xEE\xF9\r\n\xFA\x54\r\n", 3},
      {"Ⅰ", "\x87\x54\r\n\xFA\x4A\r\n", 2},     {"ⅰ", "\xEE\xEF\r\n\xFA\x40\r\n", 2},
  };
  for (const Twin& t : twins) {
    SCOPED_TRACE(t.utf8);
    const std::string path = write_temp_file("u8/twins.txt", t.codes);
    const std::string count = std::to_string(t.lines);
    EXPECT_EQ(run_u8({"-c", t.utf8, path}).out, count + "\n");
    EXPECT_EQ(run_u8({"--no-rd", "-c", t.utf8, path}).out, "1\n");
    EXPECT_EQ(run_u8({"--no-rd", "-rd", "-c", t.utf8, path}).out, count + "\n");
    // nolk: each code, as typed, finds all of them under -rd.
    for (size_t at = 0; at < t.codes.size(); at += 4) {
      const std::string code = t.codes.substr(at, 2);
      EXPECT_EQ(run_binary({"-rd", "-c", code, path}).out, count + "\r\n");
      EXPECT_EQ(run_binary({"-c", code, path}).out, "1\r\n");
    }
  }
  const std::string path = write_temp_file("u8/takahashi.txt", "\xEE\xE0\x8B\xB4\r\n\xFB\xFC\x8B\xB4\r\n");
  EXPECT_EQ(run_u8({"-c", "髙橋", path}).out, "2\n");
  for (const char* bad : {"-rdx", "--no-rd=1", "--no-rdx"}) {
    RunResult r = run_u8({bad, "髙橋", path});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("使用方法"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace nolk::testing
