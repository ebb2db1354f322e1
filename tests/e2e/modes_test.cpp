// End-to-end runs of the fuzzy (-F) and ruled-line (-K) searches: each case
// writes a small Shift JIS file with CR LF line ends, runs the real binary
// with -t on it and compares what it writes, byte for byte. Each run is made
// again in-process with the character-by-character engine, which defines the
// result, so the expectations hold for both engines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e_support.h"
#include "test_support.h"

namespace nolk::testing {
namespace {

// Runs args with the real binary and in-process with each engine, on the
// file at path (and standard input, when given), and expects out and the
// exit status from all three.
void expect_run(const std::vector<std::string>& args, const std::string& path,
                const std::string& bytes, const std::string& out, int status,
                const std::optional<std::string>& stdin_bytes = std::nullopt) {
  RunResult r = run_binary(args, stdin_bytes ? Stdin{Stdin::kFile, *stdin_bytes} : Stdin{});
  EXPECT_EQ(utf8(r.out), utf8(out)) << "real binary";
  EXPECT_EQ(r.err, "") << "real binary";
  EXPECT_EQ(r.status, status) << "real binary";

  FakeHost host;
  host.files[path] = bytes;
  host.stdin_bytes = stdin_bytes;
  RunResult ref = run_in_process(host, args, RunOptions{.reference_engine = true});
  EXPECT_EQ(utf8(ref.out), utf8(out)) << "reference engine";
  EXPECT_EQ(ref.err, "") << "reference engine";
  EXPECT_EQ(ref.status, status) << "reference engine";
  // The binary leaves a small file to the reference engine too.
  RunResult fast = run_in_process(host, args, RunOptions{.fast_engine_only = true});
  EXPECT_EQ(utf8(fast.out), utf8(out)) << "fast engine";
  EXPECT_EQ(fast.status, status) << "fast engine";
}

struct ModeCase {
  const char* what;
  std::vector<std::string> options;  // UTF-8, passed as code page 932
  std::string pattern;               // UTF-8
  std::vector<std::string> lines;    // UTF-8, each ended with CR LF
  std::vector<int> reported;         // 1-based numbers of the lines written
};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += sjis(line) + "\r\n";
  return bytes;
}

void run_cases(const char* table, const std::vector<ModeCase>& cases) {
  int n = 0;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(table) + ": " + c.what);
    std::string bytes = join_lines(c.lines);
    std::string name = std::string(table) + "-" + std::to_string(n++) + ".txt";
    std::string path = write_temp_file(name, bytes);
    std::vector<std::string> args{"-t"};
    for (const std::string& o : c.options) args.push_back(sjis(o));
    args.push_back(sjis(c.pattern));
    args.push_back(path);

    std::string expected;
    for (int line : c.reported) {
      expected += path + " " + std::to_string(line) + ": " + sjis(c.lines[line - 1]) + "\r\n";
    }
    expect_run(args, path, bytes, expected, c.reported.empty() ? 1 : 0);
  }
}

TEST(FuzzySearch, Cases) {
  const std::vector<std::string> tokyo{"東京の本社と", "大阪の支社、京都の営業所"};
  run_cases("fuzzy", {
      {"gaps inside one line, any limit", {"-F1"}, "abc", {"axbyc"}, {1}},
      {"gaps, limit 2", {"-F2"}, "abc", {"axbyc"}, {1}},
      {"gaps, no limit", {"-F0"}, "abc", {"axbyc"}, {1}},
      {"plain search takes no gaps", {}, "abc", {"axbyc"}, {}},
      {"two-byte pattern over one line end, -F2", {"-F2"}, "東京都", tokyo, {1}},
      {"two-byte pattern, no limit", {"-F0"}, "東京都", tokyo, {1}},
      {"two-byte pattern, -F1 keeps to one line", {"-F1"}, "東京都", tokyo, {}},
      {"-F alone has no limit", {"-F"}, "ab", {"a", "x", "x", "x", "b"}, {1}},
      {"three lines, limit 3 exactly reached", {"-F3"}, "ab", {"a", "x", "b"}, {1}},
      {"three lines, limit 2 passed", {"-F2"}, "ab", {"a", "x", "b"}, {}},
      {"an empty line counts as a line", {"-F2"}, "abc", {"ab", "", "c"}, {}},
      {"an empty line counts, limit 3", {"-F3"}, "abc", {"ab", "", "c"}, {1}},
      {"a line of deleted spaces counts", {"-F2"}, "ab", {"a", " 　 ", "b"}, {}},
      {"a line of deleted spaces counts, limit 3", {"-F3"}, "ab", {"a", " 　 ", "b"}, {1}},
      {"the count starts on the candidate's own line", {"-F2"}, "ab", {"a", "a", "a", "b"}, {3}},
      {"the limit from the first line of the input", {"-F2"}, "ab", {"xa", "yb"}, {1}},
      {"a negative limit acts as 1, one line", {"-F-1"}, "abc", {"axbyc"}, {1}},
      {"a negative limit acts as 1, two lines", {"-F-1"}, "ab", {"a", "b"}, {}},
      {"each line at most once", {"-F1"}, "ab", {"aabb ab"}, {1}},
      {"an occurrence that begins on a printed line", {"-F0"}, "abc", {"abcab", "cabc"}, {1, 2}},
      {"the search goes on after the occurrence's end", {"-F2"}, "ab", {"a", "b a", "b"}, {1, 2}},
      {"the case fold", {"-a01", "-F1"}, "aBc", {"AxbyC"}, {1}},
      {"the pattern is not folded", {"-a10", "-F1"}, "ＡＢ", {"ＡｘＢ"}, {}},
      {"a later -F replaces a -K", {"-K2", "0", "-F3"}, "ab", {"a", "", "b"}, {1}},
      {"a later -K replaces a -F", {"-F3", "-K2", "0"}, "ab", {"a", "", "b"}, {}},
  });
}

// The sample table: cells wrap inside JIS ruled lines, full-width spaces fill
// them and are deleted before the comparison.
const std::vector<std::string> kJisTable{
    "┌────┬──────┐",
    "│品名　　│説明　　　　　│",
    "├────┼──────┤",
    "│検索ツ　│文字列を検索す│",
    "│ール　　│るための道具　│",
    "└────┴──────┘",
};

TEST(RuledSearch, Cases) {
  const std::vector<std::string> boxes{"|abc|xyz|", "|def|uvw|"};
  const std::vector<std::string> no_rule_between{"a|bcdef", "xyz", "q|gh"};
  const std::vector<std::string> empty_between{"|ab|", "||", "|cd|"};
  run_cases("ruled", {
      {"a cell wraps onto the next line", {"-K2", "h"}, "abcdef", boxes, {1}},
      {"text after the cell is compared on no line", {"-K2", "h"}, "abcx", boxes, {}},
      {"cell 0 resumes at the line's start", {"-K2", "h"}, "abcghi", {"abc|def", "ghi|jkl"}, {1}},
      {"cell 0 of the next line is passed over", {"-K2", "h"}, "defgh", {"a|bcdef", "xyz|gh"}, {1}},
      {"a missing cell is passed over, no limit", {"-K0", "h"}, "defgh", no_rule_between, {1}},
      {"a missing cell counts toward the limit, 3", {"-K3", "h"}, "defgh", no_rule_between, {1}},
      {"a missing cell counts toward the limit, 2", {"-K2", "h"}, "defgh", no_rule_between, {}},
      {"an empty cell waits for the next line", {"-K0", "h"}, "abcd", empty_between, {1}},
      {"an empty cell, limit 3 exactly reached", {"-K3", "h"}, "abcd", empty_between, {1}},
      {"an empty cell, limit 2 passed", {"-K2", "h"}, "abcd", empty_between, {}},
      {"an empty cell moves the text to the next cell", {"-K2", "h"}, "defgh", {"a|bcdef", "||gh"},
       {}},
      {"a deleted space leaves the cell holding the text", {"-K2", "h"}, "defgh",
       {"|a|bcdef|", "| |gh|"}, {1}},
      {"three lines, limit 3 exactly reached", {"-K3", "h"}, "abcd", {"|ab|", "|c|", "|d|"}, {1}},
      {"three lines, limit 2 passed", {"-K2", "h"}, "abcd", {"|ab|", "|c|", "|d|"}, {}},
      {"-K1 keeps to one line", {"-K1", "h"}, "abcdef", boxes, {}},
      {"-K alone has no limit", {"-K", "h"}, "ab", {"|a|", "x", "x", "|b|"}, {1}},
      {"a negative limit acts as 1", {"-K-1", "h"}, "abcdef", boxes, {}},
      {"a ruled-line character that matches is text", {"-K1", "h"}, "b|c", {"a|b|c"}, {1}},
      {"a ruled-line character that begins a candidate", {"-K1", "h"}, "|x", {"a|b|c|x"}, {1}},
      // The | that begins a failed candidate is never counted, so the next
      // candidate's a still lies in cell 0 and b in cell 0 below completes it.
      {"a candidate's first character is not counted", {"-K2", "h"}, "|ab", {"|z|a", "b"}, {1}},
      // The first x (cell 1) misses at a line end, where the count is 0; it
      // must go back to 1 so that the second x is taken in cell 2, where y
      // follows below it.
      {"the count is restored after a miss at the limit", {"-K2", "h"}, "xy", {"|x|x|", "||y|"},
       {1}},
      {"the count is restored after a miss at the end", {"-K0", "h"}, "xy", {"|x|x|", "||y|"},
       {1}},
      {"the line is restored after a miss", {"-K2", "h"}, "ab", {"|a|", "|c|", "|a|", "|b|"}, {3}},
      {"no ruled lines: an unbroken run over lines", {"-K2", "0"}, "abc", {"xab", "cy"}, {1}},
      {"no ruled lines: no gaps", {"-K2", "0"}, "abc", {"axbyc"}, {}},
      {"no ruled lines: the limit", {"-K1", "0"}, "abc", {"xab", "cy"}, {}},
      {"the case fold in the cell", {"-a01", "-K2", "h"}, "aBcD", {"|Ab|", "|cd|"}, {1}},
      {"a JIS table cell 1", {"-K2", "j"}, "検索ツール", kJisTable, {4}},
      {"a JIS table cell 2", {"-K2", "j"}, "検索するための", kJisTable, {4}},
      {"a JIS table, limit 1", {"-K1", "j"}, "検索ツール", kJisTable, {}},
      {"the JIS table read with the wrong letter", {"-K2", "h"}, "検索ツール", kJisTable, {}},
  });
}

// Which characters count as ruled lines, tried with a cell that wraps only
// when its first character R is one: R+"a" over R+"b", pattern ab.
TEST(RuledSearch, RuledLineLetters) {
  struct LetterCase {
    std::vector<std::string> options;
    std::string rule;  // R
    bool counted;
  };
  const std::vector<LetterCase> cases{
      {{"-K0", "h"}, "|", true},
      {{"-K0", "h"}, "｜", false},
      {{"-K0", "z"}, "｜", true},
      {{"-K0", "z"}, "|", false},
      {{"-K0", "zebra"}, "｜", true},
      {{"-K0", "j"}, "│", true},
      {{"-K0", "j"}, "┃", true},
      {{"-K0", "j"}, "｜", false},
      {{"-K0", "j"}, "|", false},
      {{"-K0", "c", "＃┃"}, "＃", true},
      {{"-K0", "c", "＃┃"}, "┃", true},
      {{"-K0", "c", "＃┃"}, "│", false},
      {{"-K0", "c", "#:"}, ":", true},
      {{"-K0", "c", "#:"}, "|", false},
      {{"-K0", "0"}, "|", false},
      // A second -K edits what the first left in the ruled-line buffer.
      {{"-K0", "j", "-K0", "z"}, "｜", true},
      {{"-K0", "j", "-K0", "z"}, "┃", true},
      {{"-K0", "j", "-K0", "z"}, "│", false},
      {{"-K0", "z", "-K0", "j"}, "│", true},
      {{"-K0", "z", "-K0", "j"}, "｜", false},
      {{"-K0", "z", "-K0", "h"}, "｜", true},
      {{"-K0", "z", "-K0", "h"}, "|", false},
      {{"-K0", "0", "-K0", "h"}, "|", false},
      {{"-K0", "j", "-K0", "0", "-K0", "z"}, "┃", true},
      {{"-K0", "c", "#", "-K0", "h"}, "|", true},
      {{"-K0", "c", "#", "-K0", "h"}, "#", false},
      {{"-K0", "h", "-K0", "c", "#"}, "#", true},
      {{"-K0", "h", "-K0", "c", "#"}, "|", false},
      // Under the full-width fold the text's ｜ reads as |.
      {{"-a10", "-K0", "h"}, "|", true},
      {{"-a10", "-K0", "h"}, "｜", true},
      {{"-a10", "-K0", "z"}, "｜", false},
      {{"-a10", "-K0", "z"}, "|", false},
      {{"-a10", "-K0", "c", "｜"}, "｜", false},
  };
  std::vector<ModeCase> runs;
  std::vector<std::string> names;
  names.reserve(cases.size());
  for (const LetterCase& c : cases) {
    std::string name = c.rule + " with";
    for (const std::string& o : c.options) name += " " + o;
    names.push_back(name);
    runs.push_back({names.back().c_str(), c.options, "ab", {c.rule + "a", c.rule + "b"},
                    c.counted ? std::vector<int>{1} : std::vector<int>{}});
  }
  run_cases("letters", runs);
}

// The end of input inside an open ruled-mode candidate counts as a miss, so
// text that the candidate passed over is still searched.
TEST(RuledSearch, EndOfInputInsideCandidateIsAMiss) {
  run_cases("ruled-end", {
      {"the rest of the line", {"-K0", "h"}, "ab", {"a|ab"}, {1}},
      {"lines without the cell", {"-K0", "h"}, "ab", {"|a|", "xab", "y"}, {2}},
      {"within the limit", {"-K3", "h"}, "ab", {"|a|", "xab", "y"}, {2}},
  });
  // A last line without CR LF: the candidate at a runs off the end in cell 1.
  std::string path = write_temp_file("ruled-end-open.txt", "|a|\r\nxab");
  expect_run({"-K0", "h", "ab", path}, path, "|a|\r\nxab", "xab\r\n", 0);
}

// The number of -F and -K saturates instead of wrapping at 16 bits.
TEST(LineLimit, LargeNumbersSaturate) {
  const std::vector<std::string> two{"a", "b"};
  const std::vector<std::string> three{"a", "x", "b"};
  // a, 65536 empty lines, b: the occurrence passes 65537 line ends.
  std::vector<std::string> far{"a"};
  far.resize(65537);
  far.push_back("b");
  run_cases("limit", {
      {"65537 is no 1", {"-F65537"}, "ab", two, {1}},
      {"65536 is a bound, not none", {"-F65536"}, "ab", far, {}},
      {"65538 lines reached", {"-F65538"}, "ab", far, {1}},
      {"-65536 is negative, so 1", {"-F-65536"}, "ab", two, {}},
      {"past 64 bits", {"-F99999999999999999999999"}, "ab", three, {1}},
      {"past 64 bits, negative", {"-F-99999999999999999999999"}, "ab", two, {}},
      {"-K too", {"-K65537", "0"}, "ab", two, {1}},
      {"blanks and a sign before the digits", {"-F \t+2x9"}, "ab", two, {1}},
      {"blanks and a sign, limit 2 passed", {"-F \t+2x9"}, "ab", three, {}},
      {"a sign without digits gives 0", {"-F+ 2"}, "ab", three, {1}},
  });
}

TEST(FuzzySearch, RedirectedStandardInputWithTagName) {
  expect_run({"-t", "memo", "-F2", sjis("京都")}, "", "",
             sjis("memo 1: 東京の本社と\r\nmemo 3: 京都\r\n"), 0,
             sjis("東京の本社と\r\n大阪の支社、京都の営業所\r\n京都\r\n"));
}

}  // namespace
}  // namespace nolk::testing
