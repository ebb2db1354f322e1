// The details that README, --help and both manual pages list under
// "Details", one case each, through the real binaries: colours, --version,
// context at the edges, -N's line ends and its message, the names of -R,
// what -ru makes of a character, and standard input read from where it
// stands. (Line ends that the equivalences move: context_lines_test.cpp;
// --color alone: the colour choice in tests/driver.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kU8 = NOLK_U8_BINARY;

std::string lf(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

struct Case {
  const char* what;
  std::vector<std::string> words;  // the same bytes for both binaries
  std::string text;                // standard input, named "in" under -t
  std::string out;                 // what nolk writes
  std::string u8_out = {};         // what nolk-u8 writes, when not ASCII
};

// Runs each case on both binaries; nolk-u8 writes the same with LF, in
// UTF-8.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_binary(c.words, Stdin::file(c.text));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.out.empty() ? 1 : 0);
    RunResult u8 = run_binary(c.words, Stdin::file(c.text), kU8);
    EXPECT_EQ(u8.out, c.u8_out.empty() ? lf(c.out) : c.u8_out);
    EXPECT_EQ(u8.status, r.status);
  }
}

const std::string kName = "\33[35min\33[m";
std::string number(const std::string& n, const char* separator) {
  return "\33[32m" + n + "\33[m\33[36m" + separator + "\33[m";
}
std::string mark(const std::string& s) { return "\33[01;31m" + s + "\33[m"; }

TEST(Details, Colours) {
  const std::string two = "ab\r\nxx\r\nab\r\n";
  run_cases({
      // The blank after the name is not coloured, the ':' and '-' and the
      // line "--" are.
      {"tags and the group line", {"--color=always", "-t", "in", "-A0", "ab"}, two,
       kName + " " + number("1", ":") + " " + mark("ab") + "\r\n\33[36m--\33[m\r\n" + kName + " " +
           number("3", ":") + " " + mark("ab") + "\r\n"},
      {"a context line", {"--color=always", "-t", "in", "-B1", "xx"}, two,
       kName + " " + number("1", "-") + " ab\r\n" + kName + " " + number("2", ":") + " " + mark("xx") + "\r\n"},
      {"-c colours the name alone", {"--color=always", "-t", "in", "-c", "ab"}, two, kName + " 2\r\n"},
      {"-l colours the name alone", {"--color=always", "-t", "in", "-l", "ab"}, two, kName + "\r\n"},
      // Characters found side by side get one mark, apart they get one each.
      {"fuzzy, side by side", {"--color=always", "-F1", "ab"}, "ab\r\n", mark("ab") + "\r\n"},
      {"fuzzy, apart", {"--color=always", "-F1", "ab"}, "axb\r\n", "\33[01;31ma\33[mx\33[01;31mb\33[m\r\n"},
      {"ruled, side by side", {"--color=always", "-K1", "h", "ab"}, "|ab|\r\n", "|\33[01;31mab\33[m|\r\n"},
  });
}

// The running program's file name, after symbolic links.
TEST(Details, VersionNamesTheRunningFile) {
  const std::string dir = temp_dir() + "/version";
  fs::create_directories(dir);
  for (const auto& [binary, name] : {std::pair{nolk_binary(), "NOLK.EXE"}, std::pair{kU8, "NOLK-U8.EXE"}}) {
    const std::string copy = dir + "/" + name;
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
    const std::string link = dir + "/link-to-" + name;
    fs::remove(link);
    fs::create_symlink(binary, link);
    const std::string end = binary == kU8 ? "\n" : "\r\n";
    EXPECT_EQ(run_binary({"--version"}, {}, copy).out, std::string(name) + " 1.21a" + end);
    EXPECT_EQ(run_binary({"--version"}, {}, link).out, fs::path(binary).filename().string() + " 1.21a" + end);
  }
}

TEST(Details, ContextAtTheEdges) {
  run_cases({
      // The line an occurrence runs on to is not written for it.
      {"an occurrence over two lines, -A0", {"-A0", "abc"}, "ab\r\ncd\r\n", "ab\r\n"},
      {"an occurrence over two lines, -A1", {"-A1", "abc"}, "ab\r\ncd\r\n", "ab\r\ncd\r\n"},
      {"bytes after the last line end", {"-t", "in", "-A1", "ab"}, "ab\r\nxy", "in 1: ab\r\nin 2- xy\r\n"},
      {"-A0 keeps the group line", {"-A0", "ab"}, "ab\r\nx\r\nab\r\n", "ab\r\n--\r\nab\r\n"},
      {"-C0 keeps the group line", {"-C0", "ab"}, "ab\r\nx\r\nab\r\n", "ab\r\n--\r\nab\r\n"},
      {"a number too large to count", {"-t", "in", "-A99999999999999999999999", "a"}, "a\r\nb\r\nc\r\n",
       "in 1: a\r\nin 2- b\r\nin 3- c\r\n"},
      {"the same before", {"-t", "in", "-B", "99999999999999999999999", "c"}, "a\r\nb\r\nc\r\n",
       "in 1- a\r\nin 2- b\r\nin 3: c\r\n"},
  });
}

// A pattern that reads as nothing is reported before standard input (here a
// terminal-like device) is looked at.
TEST(Details, AnEmptyReadPatternIsReportedFirst) {
  for (const std::string& binary : {nolk_binary(), kU8}) {
    RunResult r = run_binary({"-N", " "}, Stdin::of(Stdin::kNull), binary);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (binary == kU8) {
      EXPECT_EQ(r.err, "NOLK: 検索文字列が空になります\n");
    } else {
      EXPECT_EQ(r.err, message("検索文字列が空になります"));
    }
  }
  // Without -N the device is refused.
  RunResult plain = run_binary({" "}, Stdin::of(Stdin::kNull));
  EXPECT_EQ(plain.err, message("標準入力が不適当です"));
}

TEST(Details, TreeNamesKeepTheWordAsGiven) {
  const std::string t = temp_dir() + "/details-tree";
  fs::create_directories(t + "/a");
  write_temp_file("details-tree/a/x.txt", "ab\r\n");
  for (const std::string& word : {t, t + "/", t + "//"}) {
    std::string shown = word.back() == '/' ? word : word + "/";
    RunResult r = run_binary({"-R", "-t", "ab", word});
    EXPECT_EQ(r.out, shown + "a/x.txt 1: ab\r\n") << word;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Details, Utf8TablesConvertAsTheWordsOfNolkU8) {
  // U+7E8A has the codes 0xED4C and 0xFA5C; the table's entry is 0xFA5C.
  const std::string twice = write_temp_file("details/twice.tbl", "/纊/x/\n");
  const std::string stand_in = write_temp_file("details/stand-in.tbl", "/〜/x/\n");
  const std::string yen = write_temp_file("details/yen.tbl", "/¥//x/\n");  // reads as /\//x/
  run_cases({
      {"a character with two codes", {"-t", "in", "-ru", twice, "x"}, "\xED\x4C\r\n\xFA\x5C\r\n",
       "in 2: \xFA\x5C\r\n", "in 2: 纊\n"},
      {"the wave dash stand-in", {"-ru", stand_in, "x"}, "\x81\x60\r\n", "\x81\x60\r\n", "～\n"},
      {"U+00A5 is the escape", {"-ru", yen, "axb"}, "a/b\r\n", "a/b\r\n"},
  });
}

// Lines are counted from where standard input stands; under -L a line feed
// there ends an empty first line, though a carriage return lies before it.
TEST(Details, StandardInputFromWhereItStands) {
  const std::string text = "ab\r\ncd\r\n";
  RunResult lf_ends = run_binary({"-L", "-t", "in", "cd"}, Stdin::file(text, 3));
  EXPECT_EQ(lf_ends.out, "in 2: cd\r\n");
  RunResult from_cd = run_binary({"-t", "in", "cd"}, Stdin::file(text, 4));
  EXPECT_EQ(from_cd.out, "in 1: cd\r\n");
  EXPECT_EQ(run_binary({"-L", "-t", "in", "cd"}, Stdin::file(text, 3), kU8).out, "in 2: cd\n");
}

}  // namespace
}  // namespace nolk::testing
