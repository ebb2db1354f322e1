// The folds and the equivalence options, run through the real binary: what a
// search finds under each option, the -rp listing byte for byte, and the
// messages of expressions and table files.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_support.h"

namespace nolk {
namespace {

using nolk::testing::RunResult;
using nolk::testing::run_binary;
using nolk::testing::sjis;
using nolk::testing::Stdin;
using nolk::testing::temp_dir;
using nolk::testing::utf8;
using nolk::testing::write_temp_file;

// Code page 932 lines, each ended with CR LF: a file's bytes, or what a
// search writes for those lines.
std::string crlf_lines(const std::vector<std::string>& utf8_lines) {
  std::string s;
  for (const std::string& l : utf8_lines) s += sjis(l) + "\r\n";
  return s;
}

std::string usage_text() { return run_binary({"-h"}).err; }

std::string binary_path() { return std::filesystem::canonical(NOLK_BINARY).string(); }

struct SearchCase {
  std::vector<std::string> options;  // UTF-8, converted to code page 932
  std::string pattern;
  std::vector<std::string> found;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  for (const std::string& o : c.options) *os << o << ' ';
  *os << c.pattern;
}

// Runs each case's options and pattern over `text` and expects exactly the
// lines `found`.
void expect_finds(const std::vector<std::string>& text, const SearchCase& c) {
  std::string file = write_temp_file("text.txt", crlf_lines(text));
  std::vector<std::string> args;
  for (const std::string& o : c.options) args.push_back(sjis(o));
  args.push_back(sjis(c.pattern));
  args.push_back(file);
  RunResult r = run_binary(args);
  EXPECT_EQ(utf8(r.out), utf8(crlf_lines(c.found)));
  EXPECT_EQ(r.out, crlf_lines(c.found));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.found.empty() ? 1 : 0);
}

class Folds : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Folds, ChangeWhatIsFound) {
  expect_finds({"ｎｏｌｋ", "ＮＯＬＫ", "NOLK", "nolk", "ｶﾀｶﾅ", "かたかな", "カタカナ", "（１）", "(1)"}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Options, Folds,
    ::testing::Values(
        SearchCase{{}, "nolk", {"nolk"}}, SearchCase{{"-a00"}, "nolk", {"nolk"}},
        SearchCase{{"-a10"}, "nolk", {"ｎｏｌｋ", "nolk"}},
        SearchCase{{"-a01"}, "nolk", {"NOLK", "nolk"}},
        SearchCase{{"-a11"}, "nolk", {"ｎｏｌｋ", "ＮＯＬＫ", "NOLK", "nolk"}},
        SearchCase{{"-a10", "-a01"}, "nolk", {"ｎｏｌｋ", "ＮＯＬＫ", "NOLK", "nolk"}},
        SearchCase{{"-a11", "-a00"}, "NOLK", {"ｎｏｌｋ", "ＮＯＬＫ", "NOLK", "nolk"}},
        SearchCase{{"-a10x"}, "(1)", {"（１）", "(1)"}},
        // The pattern is not folded: a full-width pattern misses folded text.
        SearchCase{{"-a11"}, "ｎｏｌｋ", {}},
        SearchCase{{}, "カタカナ", {"カタカナ"}},
        SearchCase{{"-k10"}, "カタカナ", {"ｶﾀｶﾅ", "カタカナ"}},
        SearchCase{{"-k01"}, "カタカナ", {"かたかな", "カタカナ"}},
        SearchCase{{"-k11"}, "カタカナ", {"ｶﾀｶﾅ", "かたかな", "カタカナ"}},
        SearchCase{{"-k11"}, "かたかな", {}}));

class Equivalences : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Equivalences, ChangeWhatIsFound) {
  expect_finds({"ｶﾞ", "ｶ", "カ", "キャット", "ラーメン", "ラ-メン", "ラ―メン", "ラ～メン", "ラｰメン", "ラメン",
                "apple", "ample", "a b", "a　b", "a_b"},
               GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Options, Equivalences,
    ::testing::Values(
        // -rk joins a half-width kana and its sound mark, and reads small kana
        // as full-size; a lone ｶ stays half-width.
        SearchCase{{}, "ガ", {}}, SearchCase{{"-rk"}, "ガ", {"ｶﾞ"}},
        SearchCase{{"-rk"}, "カ", {"カ"}}, SearchCase{{"-k10"}, "カ", {"ｶﾞ", "ｶ", "カ"}},
        SearchCase{{"-rk", "-k10"}, "カ", {"ｶ", "カ"}}, SearchCase{{"-rk"}, "キヤツト", {"キャット"}},
        // -rc reads the dash-like characters as ー; -rc2 deletes them.
        SearchCase{{}, "ラーメン", {"ラーメン"}},
        SearchCase{{"-rc"}, "ラーメン", {"ラーメン", "ラ-メン", "ラ―メン", "ラ～メン", "ラｰメン"}},
        SearchCase{{"-rc2"}, "ラメン", {"ラーメン", "ラ-メン", "ラ―メン", "ラ～メン", "ラｰメン", "ラメン"}},
        // The -rc entries come first and stay in force; only ー → {} is new.
        SearchCase{{"-rc", "-rc2"}, "ラメン", {"ラーメン", "ラメン"}},
        SearchCase{{"-rc", "-rc2"}, "ラーメン", {"ラ-メン", "ラ―メン", "ラ～メン", "ラｰメン"}},
        // -re: replacements and deletions, the earliest entry for a source in
        // force, the defaults first until -rr.
        SearchCase{{"-re", "/m/p/"}, "apple", {"apple", "ample"}},
        SearchCase{{"-re", "/m/p/", "-re", "/m/q/"}, "aqple", {}},
        SearchCase{{"-re", "/m/q/", "-re", "/m/p/"}, "aqple", {"ample"}},
        SearchCase{{"-re", "/p//"}, "ale", {"apple"}},
        SearchCase{{"-re", "/pp/m/"}, "amle", {"apple"}},
        SearchCase{{}, "ab", {"a b", "a　b"}}, SearchCase{{"-rr"}, "ab", {}},
        SearchCase{{"-re", "/ /_/"}, "a_b", {"a_b"}},
        SearchCase{{"-rr", "-re", "/ /_/"}, "a_b", {"a b", "a_b"}},
        SearchCase{{"-re", "/ /_/", "-rr"}, "a_b", {"a_b"}},
        SearchCase{{"-re", "/a/ガ/", "-rk"}, "ガ", {"ｶﾞ", "apple", "ample", "a b", "a　b", "a_b"}}));

TEST(EquivFiles, RfAndRtLoadTables) {
  std::string text = write_temp_file("apple.txt", crlf_lines({"apple", "ample", "ガス"}));
  std::string table = write_temp_file("m.tbl", "# m reads as p\r\n/m/p/\r\n" + sjis("/ｶﾞ/ガ/"));
  RunResult r = run_binary({"-rf", table, "apple", text});
  EXPECT_EQ(r.out, crlf_lines({"apple", "ample"}));
  EXPECT_EQ(r.status, 0);

  // The default table lies beside the program: its path plus ".TBL".
  std::string dir = temp_dir() + "/beside";
  std::filesystem::create_directories(dir);
  std::string copy = dir + "/nolk";
  std::filesystem::copy_file(NOLK_BINARY, copy, std::filesystem::copy_options::overwrite_existing);
  write_temp_file("beside/nolk.TBL", "/m/p/\n");
  r = run_binary({"-rt", "apple", text}, {}, copy);
  EXPECT_EQ(r.out, crlf_lines({"apple", "ample"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  r = run_binary({"apple", text}, {}, copy);
  EXPECT_EQ(r.out, crlf_lines({"apple"}));
}

TEST(Listing, DefaultsAndEmptyTable) {
  const std::string defaults = "/ //\r\n/\x81\x40//\r\n";
  for (const Stdin& in : {Stdin{}, Stdin{Stdin::kFile, "x\r\n"}}) {
    RunResult r = run_binary({"-rp"}, in);
    EXPECT_EQ(r.out, defaults);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // No search follows, even with a pattern and a file.
  RunResult r = run_binary({"-rp", "x", "no-such-file"});
  EXPECT_EQ(r.out, defaults);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  for (const auto& args : {std::vector<std::string>{"-rr", "-rp"}, std::vector<std::string>{"-rp", "-rr"}}) {
    r = run_binary(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Listing, EscapesRawLeadBytesAndCrLf) {
  RunResult r = run_binary({"-rr", "-re", "/\\//\\\\/", "-re", "/a\\//x/", "-re", sjis("/―/ー/ｶﾞ/ガ/"), "-re",
                            "/\n/y/", "-re", sjis("/b/あ/c//"), "-re", "/\\\x82/\\\x83/", "-rp"});
  EXPECT_EQ(r.out,
            "/\\//\\\\/\r\n"       // '/' → backslash
            "/\r\n/y/\r\n"         // a line feed in an entry goes out as CR LF too
            "/b/\x82\xA0/\r\n"     // a two-byte replacement of a single byte
            "/c//\r\n"             // a deletion
            "/\x82/\x83/\r\n"      // lone lead bytes, unescaped
            "/a\\//x/\r\n"         // the pair a and slash
            "/\x81\x5C/\x81\x5B/\r\n"  // ― written raw: its 0x5C is no escape
            "/\xB6\xDE/\x83\x4B/\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Listing, ShowsOptionsAfterIt) {
  RunResult r = run_binary({"-rp", "-rk", "-rc2"});
  std::string want = "/ //\r\n" + crlf_lines({"/ｧ/ア/"});
  ASSERT_GE(r.out.size(), want.size());
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 2u + 59u + 7u);
  EXPECT_NE(r.out.find(sjis("/ー//\r\n")), std::string::npos);
}

TEST(Listing, ReadsBackWithRf) {
  RunResult first = run_binary({"-rk", "-rc", "-re", "/\\//\\\\/", "-re", "/a\\//x/", "-re", sjis("/a/あ/#/―/"),
                                "-re", "/\\\\\\\\/z/", "-rp"});
  ASSERT_EQ(first.status, 0);
  std::string saved = write_temp_file("listing.tbl", first.out);
  RunResult again = run_binary({"-rr", "-rf", saved, "-rp"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(again.status, 0);
}

TEST(Listing, AFailedWriteIsReported) {
  RunResult r = run_binary({"-c", "exec \"$0\" -rk -rp > /dev/full", binary_path()}, {}, "/bin/sh");
  EXPECT_EQ(r.err, sjis("NOLK: 標準出力に書き込めません") + "\r\n");
  EXPECT_EQ(r.status, 2);
}

struct ErrorCase {
  std::string name;
  std::vector<std::string> args;
  std::string err;  // code page 932, CR LF
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

std::string message(const std::string& utf8_text) { return sjis("NOLK: " + utf8_text) + "\r\n"; }

class EquivErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EquivErrors, EndTheRunWithTheirMessage) {
  const ErrorCase& c = GetParam();
  std::string text = write_temp_file("found.txt", "apple\r\n");
  std::vector<std::string> args = c.args;
  args.push_back("apple");
  args.push_back(text);
  RunResult r = run_binary(args);
  EXPECT_EQ(utf8(r.err), utf8(c.err));
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

const std::string kLong = "/" + std::string(256, 'a') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Messages, EquivErrors,
    ::testing::Values(
        ErrorCase{"rf_missing", {"-rf", "no/such.tbl"}, message("ファイル no/such.tbl がオープンできません")},
        ErrorCase{"rf_directory", {"-rf", temp_dir()}, message("ファイル " + temp_dir() + " がオープンできません")},
        ErrorCase{"rt_missing", {"-rt"}, message("ファイル " + binary_path() + ".TBL がオープンできません")},
        ErrorCase{"rk_three_times", {"-rk", "-rk", "-rk"}, message("任意文字同一視の指定が多すぎます")},
        ErrorCase{"re_129_groups", {"-rr", "-re", [] {
                                      std::string e = "/";
                                      for (int i = 0; i < 129; ++i) e += "a//";
                                      return e;
                                    }()},
                  message("任意文字同一視の指定が多すぎます")},
        ErrorCase{"rf_line_too_long", {"-rf", write_temp_file("long.tbl", "/a/b/\n" + kLong)},
                  message("1行が長すぎます")},
        ErrorCase{"rf_last_line_too_long", {"-rf", write_temp_file("long-last.tbl", kLong.substr(0, 257))},
                  message("1行が長すぎます")},
        ErrorCase{"re_bad", {"-re", "/a/b"}, message("\"/a/b\" は不適切です")},
        ErrorCase{"re_bad_cp932", {"-re", sjis("/a/あ")}, message("\"/a/あ\" は不適切です")},
        ErrorCase{"re_empty", {"-re", ""}, message("\"\" は不適切です")},
        ErrorCase{"rf_bad_line", {"-rf", write_temp_file("bad.tbl", "/a/b/\r\n /c/d/\r\n/e/f/\r\n")},
                  message("\" /c/d/\" は不適切です")},
        ErrorCase{"rf_bad_last_line", {"-rf", write_temp_file("bad-last.tbl", "/a/b/\n/c/")},
                  message("\"/c/\" は不適切です")}));

// The other malformed words of these options are rows of the table of bad
// words (tests/driver/bad_words_test.cpp).
TEST(EquivErrors, MalformedOptionsShowTheUsageText) {
  const std::string usage = usage_text();
  ASSERT_FALSE(usage.empty());
  RunResult r = run_binary({"-a11", "-re"});
  EXPECT_EQ(testing::without_line_2(r.err), testing::without_line_2(usage));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace nolk
