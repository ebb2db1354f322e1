// The output options end to end through both binaries: -c, -l, -A/-B/-C,
// --color, --help, --version and --, each with a table of cases and its
// usage errors. nolk-u8 must write the same lines in UTF-8 with LF.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

const std::string kU8 = NOLK_U8_BINARY;
const std::string kSample = std::string(NOLK_SOURCE_DIR) + "/samples/memo.txt";

std::string lf(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

// Words in UTF-8: nolk gets them in code page 932, nolk-u8 as they are.
struct Both {
  RunResult nolk;
  RunResult u8;
};
Both run_both(const std::vector<std::string>& utf8_words, const Stdin& in = {}) {
  std::vector<std::string> cp932;
  for (const std::string& w : utf8_words) cp932.push_back(sjis(w));
  return {run_binary(cp932, in), run_binary(utf8_words, in, kU8)};
}

// Runs both binaries and checks them against the expected output, given in
// UTF-8 with CR LF line ends as nolk writes it (in code page 932).
void expect_both(const std::vector<std::string>& words, const std::string& utf8_out, int status,
                 const Stdin& in = {}) {
  std::string where;
  for (const std::string& w : words) where += w + " ";
  Both r = run_both(words, in);
  EXPECT_EQ(utf8(r.nolk.out), utf8_out) << where;
  EXPECT_EQ(r.nolk.out, sjis(utf8_out)) << where;
  EXPECT_EQ(r.nolk.status, status) << where;
  EXPECT_EQ(r.nolk.err, "") << where;
  EXPECT_EQ(r.u8.out, lf(utf8_out)) << where;
  EXPECT_EQ(r.u8.status, status) << where;
  EXPECT_EQ(r.u8.err, "") << where;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Ten lines; "ab" on lines 2, 6 and 10.
std::string ten_lines() {
  static const std::string path =
      write_temp_file("options/ten.txt", "l1\r\nab\r\nl3\r\nl4\r\nl5\r\nab\r\nl7\r\nl8\r\nl9\r\nab\r\n");
  return path;
}
std::string no_match() {
  static const std::string path = write_temp_file("options/none.txt", "xyz\r\n");
  return path;
}

TEST(CountOption, OneLinePerInputSearched) {
  const std::string t = ten_lines(), n = no_match();
  struct Case {
    std::vector<std::string> words;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"-c", "ab", t}, "3\r\n", 0},
      // Several inputs: each count is named, as grep names it.
      {{"-c", "ab", t, n, t}, t + ":3\r\n" + n + ":0\r\n" + t + ":3\r\n", 0},
      {{"-c", "--no-filename", "ab", t, n}, "3\r\n0\r\n", 0},
      {{"-cH", "ab", t}, t + ":3\r\n", 0},
      {{"-c", "-t", "ab", t, n}, t + " 3\r\n" + n + " 0\r\n", 0},
      {{"-c", "zz", t}, "0\r\n", 1},
      // Lines, not occurrences; the sample's 検索 begins on three lines
      // (one runs on to the next line).
      {{"-c", "検索", kSample}, "3\r\n", 0},
      // -c wins over context.
      {{"-C2", "-c", "ab", t}, "3\r\n", 0},
  };
  for (const Case& c : cases) expect_both(c.words, c.out, c.status);
  // A file that cannot be opened gets no count.
  Both missing = run_both({"-c", "ab", t, "/nonexistent/x"});
  EXPECT_EQ(missing.nolk.out, t + ":3\r\n");
  EXPECT_EQ(missing.nolk.status, 2);
  // Standard input is named by the -t word.
  expect_both({"-t", "in", "-c", "ab"}, "in 2\r\n", 0, Stdin::pipe("ab\r\nx\r\nab"));
  expect_both({"-c", "ab"}, "2\r\n", 0, Stdin::file("ab\r\nx\r\nab"));
}

TEST(ListOption, TheNamesOfInputsWithAMatchedLine) {
  const std::string t = ten_lines(), n = no_match();
  expect_both({"-l", "ab", t, n, t}, t + "\r\n" + t + "\r\n", 0);
  expect_both({"-l", "ab", n}, "", 1);
  // -l wins over -c and context; -t changes nothing for files.
  expect_both({"-c", "-l", "-A3", "-t", "ab", n, t}, t + "\r\n", 0);
  // Standard input: the -t word, else its name from the messages.
  expect_both({"-l", "ab"}, "標準入力\r\n", 0, Stdin::file("ab"));
  expect_both({"-t", "in", "-l", "ab"}, "in\r\n", 0, Stdin::pipe("ab"));
}

TEST(ContextOptions, LinesAroundAndGroups) {
  const std::string t = ten_lines();
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      {{"-A1", "ab", t}, "ab\r\nl3\r\n--\r\nab\r\nl7\r\n--\r\nab\r\n"},
      {{"-B", "1", "ab", t}, "l1\r\nab\r\n--\r\nl5\r\nab\r\n--\r\nl9\r\nab\r\n"},
      {{"-C", "2", "-t", "ab", t},
       t + " 1- l1\r\n" + t + " 2: ab\r\n" + t + " 3- l3\r\n" + t + " 4- l4\r\n" + t + " 5- l5\r\n" +
           t + " 6: ab\r\n" + t + " 7- l7\r\n" + t + " 8- l8\r\n" + t + " 9- l9\r\n" + t +
           " 10: ab\r\n"},
      {{"-A0", "ab", t}, "ab\r\n--\r\nab\r\n--\r\nab\r\n"},
      // Groups of different files are set apart too.
      {{"--no-filename", "-A1", "ab", t, t}, "ab\r\nl3\r\n--\r\nab\r\nl7\r\n--\r\nab\r\n--\r\nab\r\nl3\r\n--\r\nab\r\nl7\r\n--\r\nab\r\n"},
      // An occurrence that runs across a line end, and the sample's table.
      {{"-t", "-A1", "見つかります。検索の結果", kSample},
       kSample + " 4: 「検索」という語は、行をまたいで書かれていても見つかります。検\r\n" + kSample +
           " 5- 索の結果は、出現が始まった行がそのまま表示されます。\r\n"},
      {{"-K2", "j", "-B1", "検索ツール", kSample},
       "├────┼──────┤\r\n│検索ツ　│文字列を検索す│\r\n"},
  };
  for (const Case& c : cases) expect_both(c.words, c.out, 0);
  expect_both({"-A1", "zz", t}, "", 1);
  // LF line ends under -L: the same lines and groups.
  const std::string lf_file = write_temp_file("options/ten-lf.txt", lf(read_file(t)));
  expect_both({"-L", "-A1", "ab", lf_file}, "ab\r\nl3\r\n--\r\nab\r\nl7\r\n--\r\nab\r\n", 0);
  expect_both({"-L", "-c", "ab", lf_file}, "3\r\n", 0);
}

TEST(ColourOption, MarksAndTagsOnlyWhenAsked) {
  const std::string t = ten_lines();
  const std::string name = "\33[35m" + t + "\33[m";
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      {{"--color=always", "ab", t}, "\33[01;31mab\33[m\r\n\33[01;31mab\33[m\r\n\33[01;31mab\33[m\r\n"},
      {{"--color=never", "-t", "l3", t}, t + " 3: l3\r\n"},
      // Not a terminal: auto means none.
      {{"--color", "-t", "l3", t}, t + " 3: l3\r\n"},
      {{"--color=auto", "l3", t}, "l3\r\n"},
      {{"--color=always", "-t", "-B1", "l3", t},
       name + " \33[32m2\33[m\33[36m-\33[m ab\r\n" + name + " \33[32m3\33[m\33[36m:\33[m \33[01;31ml3\33[m\r\n"},
      {{"--color=always", "-c", "-t", "ab", t}, name + " 3\r\n"},
      {{"--color=always", "-l", "ab", t}, name + "\r\n"},
      // Every occurrence on the line, deleted spaces inside marked; a part on
      // the next line is not; fuzzy mode marks each character found.
      {{"--color=always", "空白", kSample},
       "全角の　\33[01;31m空白\33[mや半角の \33[01;31m空白\33[mは、比較の前に取り除かれます。\r\n"},
      {{"--color=always", "の空白", kSample},
       "全角\33[01;31mの　空白\33[mや半角\33[01;31mの 空白\33[mは、比較の前に取り除かれます。\r\n"},
      {{"--color=always", "ません", kSample}, "最後の行には改行があり\33[01;31mません\33[m\r\n"},
      {{"--color=always", "-F1", "最後改行", kSample},
       "\33[01;31m最後\33[mの行には\33[01;31m改行\33[mがありません\r\n"},
      {{"--color=always", "。検索の", kSample},
       "「検索」という語は、行をまたいで書かれていても見つかります\33[01;31m。検\33[m\r\n"},
  };
  for (const Case& c : cases) expect_both(c.words, c.out, 0);
}

// --line-buffered changes when lines go out, never which bytes: the same
// output as without it, in both front ends (that a line arrives at once is
// the live-input tests' part).
TEST(LineBuffered, WritesTheSameBytes) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-t", "検索", kSample}, {"-C1", "-F2", "検索", kSample}, {"-c", "検索", kSample}}) {
    Both plain = run_both(words);
    words.insert(words.begin(), "--line-buffered");
    Both buffered = run_both(words);
    EXPECT_EQ(buffered.nolk.out, plain.nolk.out) << words[1];
    EXPECT_EQ(buffered.u8.out, plain.u8.out) << words[1];
    EXPECT_EQ(buffered.nolk.status, plain.nolk.status);
  }
}

TEST(HelpAndVersion, OnStandardOutputWithStatusZero) {
  Both help = run_both({"--help", "ignored", "-x"});
  EXPECT_EQ(help.nolk.status, 0);
  EXPECT_EQ(help.nolk.err, "");
  EXPECT_NE(help.nolk.out.find("\r\n  -c "), std::string::npos);
  EXPECT_NE(help.nolk.out.find(own_path() + ".TBL"), std::string::npos);
  // nolk-u8 says the same, with its own table path and LF line ends.
  std::string u8_help = help.u8.out;
  std::string nolk_help = lf(help.nolk.out);
  size_t at = nolk_help.find(own_path() + ".TBL");
  nolk_help.replace(at, own_path().size() + 4, own_path(kU8) + ".TBL");
  // Each names itself.
  ASSERT_EQ(nolk_help.substr(0, 12), "Usage: nolk ");
  EXPECT_EQ(u8_help.substr(0, 15), "Usage: nolk-u8 ");
  nolk_help.replace(0, 11, "Usage: nolk-u8");
  EXPECT_EQ(u8_help, nolk_help);
  EXPECT_EQ(help.u8.status, 0);
  Both version = run_both({"--version"});
  EXPECT_EQ(version.nolk.out, "nolk 1.21a\r\n");
  EXPECT_EQ(version.u8.out, "nolk-u8 1.21a\n");
  EXPECT_EQ(version.nolk.status, 0);
  EXPECT_EQ(version.u8.status, 0);
}

TEST(DoubleDash, TheNextWordIsThePattern) {
  const std::string t = write_temp_file("options/dash.txt", "a-c\r\n--x\r\n-c\r\n");
  expect_both({"--", "-c", t}, "a-c\r\n-c\r\n", 0);
  expect_both({"-c", "--", "--", t}, "1\r\n", 0);
  // Options end at the pattern: a word after it is a file, whatever it is.
  Both after = run_both({"x", t, "-c"});
  EXPECT_EQ(after.nolk.out, "--x\r\n");
  EXPECT_EQ(after.nolk.err, message("ファイル -c がオープンできません"));
  EXPECT_EQ(after.nolk.status, 2);
  EXPECT_EQ(after.u8.out, t + ":--x\n");  // two files named: nolk-u8 names their lines
}

// Standard input from a pipe is read as it arrives and let go behind the
// search: context and colour still find the lines they need, far behind
// the search and past the buffers.
TEST(ContextOptions, APipeGivesWhatTheFileGives) {
  std::string text;
  for (int i = 1; i <= 6000; ++i) {
    std::string line = "line " + std::to_string(i) + " " + std::string(600, 'x');
    if (i == 4000 || i == 4001 || i == 5990) line += " ab";
    text += line + "\r\n";
  }
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-t", "in", "-B3", "-A2", "ab"}, {"-t", "in", "-C1", "--color=always", "ab"},
        {"-t", "in", "-B4000", "ab"}, {"--color=always", "ab"}}) {
    RunResult file = run_binary(words, Stdin::file(text));
    RunResult pipe = run_binary(words, Stdin::pipe(text));
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(pipe.out, file.out) << words[2];
    EXPECT_EQ(pipe.err, "");
    EXPECT_EQ(pipe.status, 0);
  }
  RunResult lines = run_binary({"-t", "in", "-B3", "-A2", "ab"}, Stdin::pipe(text));
  EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 14);
  EXPECT_EQ(lines.out.substr(0, 10), "in 3997- l");
}

// Without the new options nothing changes: the written bytes of a few runs
// of every mode, and the usage error of a word that was one before.
TEST(WithoutTheNewOptions, TheOutputIsAsBefore) {
  expect_both({"-t", "検索", kSample},
              kSample + " 2: このファイルは検索の練習用に書いたメモです。\r\n" + kSample +
                  " 4: 「検索」という語は、行をまたいで書かれていても見つかります。検\r\n" + kSample +
                  " 14: │検索ツ　│文字列を検索す│\r\n",
              0);
  expect_both({"-K2", "j", "検索ツール", kSample}, "│検索ツ　│文字列を検索す│\r\n", 0);
  expect_both({"-F1", "ファイル改行", kSample}, "NOLK 見本ファイル（Shift JIS、CR LF 改行）\r\n", 0);
}


// Our letters typed together, and a word that begins with a classic letter
// read as it always was: -tL is -t (the L is not looked at), -Lt is -L -t.
TEST(LettersTogether, ActAsTheLettersApart) {
  const std::string t = ten_lines();
  const Stdin lf_lines = Stdin::file("ab\nab\n");
  expect_both({"--no-lf-ends", "-tL", "in", "-c", "ab"}, "in 1\r\n", 0, lf_lines);
  expect_both({"-Lt", "in", "-c", "ab"}, "in 2\r\n", 0, lf_lines);
  expect_both({"-cL", "ab"}, "2\r\n", 0, lf_lines);
  expect_both({"-LcA", "2", "ab"}, "2\r\n", 0, lf_lines);
  expect_both({"-j", "2", "-c", "ab", t}, "3\r\n", 0);
  expect_both({"-cj2", "ab", t, t}, t + ":3\r\n" + t + ":3\r\n", 0);
}


// grep's tag forms: -H names, -n numbers, --column the column of the
// line's first occurrence (bytes, from 1), --null a NUL after each name;
// ':' after the parts of a matched line, '-' after those of a context line.
// -t keeps its own form whatever else is asked.
TEST(GrepTags, NamesNumbersColumnsAndNulls) {
  const std::string t = ten_lines(), n = no_match();
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {{"-H", "ab", t}, t + ":ab\r\n" + t + ":ab\r\n" + t + ":ab\r\n"},
      {{"-n", "ab", t}, "2:ab\r\n6:ab\r\n10:ab\r\n"},
      {{"-Hn", "l3", t, n}, t + ":3:l3\r\n"},
      {{"-n", "-A1", "ab", t}, "2:ab\r\n3-l3\r\n--\r\n6:ab\r\n7-l7\r\n--\r\n10:ab\r\n"},
      {{"-Hn", "-B1", "l3", t}, t + "-2-ab\r\n" + t + ":3:l3\r\n"},
      {{"-H", "-C1", "l3", t}, t + "-ab\r\n" + t + ":l3\r\n" + t + "-l4\r\n"},
      {{"-n", "--column", "検索", kSample},
       "2:15:このファイルは検索の練習用に書いたメモです。\r\n"
       "4:3:「検索」という語は、行をまたいで書かれていても見つかります。検\r\n"
       "14:3:│検索ツ　│文字列を検索す│\r\n"},
      {{"--column", "-B1", "l3", t}, "ab\r\n1:l3\r\n"},
      {{"--null", "-Hn", "l3", t}, t + nul + "3:l3\r\n"},
      {{"--null", "-l", "ab", t, n, t}, t + nul + t + nul},
      {{"--null", "-c", "ab", t, n}, t + nul + "3\r\n" + n + nul + "0\r\n"},
      {{"--no-filename", "-H", "ab", t}, t + ":ab\r\n" + t + ":ab\r\n" + t + ":ab\r\n"},
      {{"-H", "--no-filename", "-n", "l3", t}, "3:l3\r\n"},
      // The -t form wins.
      {{"-t", "-Hn", "--column", "l3", t}, t + " 3: l3\r\n"},
      {{"--color=always", "-Hn", "l3", t},
       "\33[35m" + t + "\33[m\33[36m:\33[m\33[32m3\33[m\33[36m:\33[m\33[01;31ml3\33[m\r\n"},
  };
  for (const Case& c : cases) expect_both(c.words, c.out, 0);
  // Standard input is named as -l and the messages name it.
  expect_both({"-Hn", "ab"}, "標準入力:1:ab\r\n", 0, Stdin::file("ab\r\n"));
}


// grep's selection habits through both binaries: -i, -v, -o, -m<n>, -q.
TEST(GrepSelection, CaseInvertOnlyMaxAndQuiet) {
  const std::string t = ten_lines(), n = no_match();
  const std::string ruled = write_temp_file("options/ruled.txt", "|abc|xyz|\r\n|def|uvw|\r\n|a b|c\r\n| d|e\r\n");
  struct Case {
    std::vector<std::string> words;
    std::string out;
    int status;
  };
  const Case cases[] = {
      // -i: the case of the text and of the pattern alike.
      {{"-i", "AB", t}, "ab\r\nab\r\nab\r\n", 0},
      {{"-ic", "aB", t}, "3\r\n", 0},
      // -v: the lines on which no occurrence begins; with -c, -l, -n, -m
      // and context lines.
      {{"-v", "ab", t}, "l1\r\nl3\r\nl4\r\nl5\r\nl7\r\nl8\r\nl9\r\n", 0},
      {{"-vc", "ab", t}, "7\r\n", 0},
      {{"-vn", "-m2", "ab", t}, "1:l1\r\n3:l3\r\n", 0},
      {{"-vn", "--column", "-m2", "ab", t}, "1:l1\r\n3:l3\r\n", 0},
      {{"-vl", "xyz", t, n}, t + "\r\n", 0},
      {{"-v", "xyz", n}, "", 1},
      {{"-v", "-n", "-A1", "l", t}, "2:ab\r\n3-l3\r\n--\r\n6:ab\r\n7-l7\r\n--\r\n10:ab\r\n", 0},
      // Under --color the tags and "--" are coloured with context lines as
      // without them; the lines hold no occurrence to mark.
      {{"-vn", "-m1", "--color=always", "ab", t}, "\33[32m1\33[m\33[36m:\33[ml1\r\n", 0},
      {{"-vn", "-A0", "--color=always", "l", t},
       "\33[32m2\33[m\33[36m:\33[mab\r\n\33[36m--\33[m\r\n\33[32m6\33[m\33[36m:\33[mab\r\n"
       "\33[36m--\33[m\r\n\33[32m10\33[m\33[36m:\33[mab\r\n", 0},
      {{"-vn", "-m1", "-A1", "--color=always", "ab", t}, "\33[32m1\33[m\33[36m:\33[ml1\r\n\33[32m2\33[m\33[36m-\33[mab\r\n", 0},
      // An occurrence that runs on to the next line makes only its first
      // line matched.
      {{"-vc", "見つかります。検索の結果", kSample}, "16\r\n", 0},
      // -o: each occurrence alone, line ends inside it included.
      {{"-o", "ab", t}, "ab\r\nab\r\nab\r\n", 0},
      {{"-on", "見つかります。検索の結果", kSample}, "4:見つかります。検\r\n索の結果\r\n", 0},
      {{"-o", "--column", "空白", kSample}, "9:空白\r\n22:空白\r\n", 0},
      {{"-o", "-F1", "最後改行", kSample}, "最後の行には改行\r\n", 0},
      {{"-o", "-c", "空白", kSample}, "1\r\n", 0},
      {{"-ov", "ab", t}, "", 0},
      // In the ruled-line mode, line by line the occurrence's own part of
      // its cell: the other cells' text is left out.
      {{"-o", "-K2", "h", "abcdef", ruled}, "abc\r\ndef\r\n", 0},
      {{"-on", "--column", "-K2", "h", "abd", ruled}, "3:2:a b\r\nd\r\n", 0},
      {{"-o", "--color=always", "-K2", "h", "abd", ruled}, "\33[01;31ma b\33[m\r\n\33[01;31md\33[m\r\n", 0},
      {{"-on", "--color=always", "見つかります。検索の結果", kSample},
       "\33[32m4\33[m\33[36m:\33[m\33[01;31m見つかります。検\33[m\r\n\33[01;31m索の結果\33[m\r\n", 0},
      // -m<n>: the search of an input ends after n lines.
      {{"--no-filename", "-m1", "ab", t, t}, "ab\r\nab\r\n", 0},
      {{"-m", "2", "-c", "ab", t}, "2\r\n", 0},
      {{"-m0", "ab", t}, "", 1},
      {{"-m1", "-A1", "ab", t}, "ab\r\nl3\r\n", 0},
      {{"-m1", "-o", "ab", t}, "ab\r\n", 0},
      {{"-m1", "-o", "空白", kSample}, "空白\r\n空白\r\n", 0},
      {{"-m1", "--color=always", "空白", kSample},
       "全角の　\33[01;31m空白\33[mや半角の \33[01;31m空白\33[mは、比較の前に取り除かれます。\r\n", 0},
      // -q: no output; the status says whether something was found.
      {{"-q", "ab", t}, "", 0},
      {{"-q", "zz", t}, "", 1},
      {{"-q", "ab", t, "/nonexistent/x"}, "", 0},
      {{"-qv", "ab", t}, "", 0},
  };
  for (const Case& c : cases) expect_both(c.words, c.out, c.status);
  // -q stops at the first find; an input that fails before it is still
  // named, and the status is 0.
  Both failed_first = run_both({"-q", "ab", "/nonexistent/x", t});
  EXPECT_EQ(failed_first.nolk.status, 0);
  EXPECT_EQ(failed_first.nolk.err, message("ファイル /nonexistent/x がオープンできません"));
  EXPECT_EQ(failed_first.u8.status, 0);
}

// -v on a pipe gives what it gives on a file, far behind the search and
// past the buffers.
TEST(GrepSelection, InvertOnAPipe) {
  std::string text;
  for (int i = 1; i <= 3000; ++i) {
    text += "line " + std::to_string(i) + " " + std::string(300, 'x') + (i % 700 == 0 ? " ab" : "") + "\r\n";
  }
  for (std::vector<std::string> words : {std::vector<std::string>{"-vn", "ab"}, {"-vc", "ab"}, {"-v", "-B2", "ab"}}) {
    RunResult file = run_binary(words, Stdin::file(text));
    RunResult pipe = run_binary(words, Stdin::pipe(text));
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(pipe.out, file.out) << words[0];
    EXPECT_EQ(pipe.status, 0);
  }
  EXPECT_EQ(run_binary({"-vc", "ab"}, Stdin::pipe(text)).out, "2996\r\n");
}

}  // namespace
}  // namespace nolk::testing
