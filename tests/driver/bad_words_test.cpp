// Line 2 of the usage text after a usage error says what was wrong, in
// English, quoting the word concerned: one table of bad command lines, to
// which each new option adds its rows. In-process runs; the end-to-end
// rows through both binaries are in tests/e2e/messages_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace nolk {
namespace {

using testing::FakeHost;
using testing::RunResult;
using testing::run_in_process;

// The second line of what a run wrote to standard error.
std::string line_2(const std::string& err) {
  // Lines here end in CR LF, and the result carries neither character. For "a\r\nbc\r\n" the line
  // feeds are at 2 and 6, so the text starts at 3 and is 6 - 2 - 2 = 2 long: "bc".
  size_t first = err.find('\n');
  if (first == std::string::npos) return {};
  size_t second = err.find('\n', first + 1);
  // A second line without a line end is taken to the end of the text, so nothing is cut from it.
  return err.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 2);
}

// One bad command line and the message it must give. The suffix common to all rows is added in the
// test, so a row holds just the part that differs.
struct BadWords {
  std::vector<std::string> args;
  std::string line_2;  // after "" and before " (every option: --help)"
};

// What is quoted depends on the fault. A bad letter quotes the whole word, even when good letters
// precede it ("-cL1"). A bad number quotes the number alone, whether attached or the next word:
// "-A1x" gives "1x", and "-m", "p" gives "p" because p is taken as the number. For a missing word
// the option that wanted it is named, so "-K2", "c" names "c", which takes a word of its own. Rows
// beginning with "-a11" show that a good option before the fault is passed over.
const BadWords kBadWords[] = {
    {{}, "no pattern"},
    {{"-c"}, "no pattern"},
    {{"-x", "p", "f"}, "unknown option \"-x\""},
    {{"-", "p", "f"}, "unknown option \"-\""},
    {{"-Lx", "p", "f"}, "unknown option letter in \"-Lx\""},
    {{"-cL1", "p", "f"}, "unknown option letter in \"-cL1\""},
    {{"--colors", "p"}, "unknown option \"--colors\""},
    {{"--columns", "p"}, "unknown option \"--columns\""},
    {{"--null=1", "p"}, "unknown option \"--null=1\""},
    {{"-Hnx", "p"}, "unknown option letter in \"-Hnx\""},
    {{"--color=blue", "p"}, "bad option word \"--color=blue\""},
    {{"-a2", "p", "f"}, "bad option word \"-a2\""},
    {{"-k1", "p", "f"}, "bad option word \"-k1\""},
    {{"-rx", "p", "f"}, "bad option word \"-rx\""},
    {{"-rc3", "p", "f"}, "bad option word \"-rc3\""},
    {{"-rux", "t", "p"}, "bad option word \"-rux\""},
    {{"-K2", "q", "p", "f"}, "bad option word \"q\""},
    {{"-K2"}, "\"-K2\" lacks the word that follows it"},
    {{"-K2", "c"}, "\"c\" lacks the word that follows it"},
    {{"-re"}, "\"-re\" lacks the word that follows it"},
    {{"-rf"}, "\"-rf\" lacks the word that follows it"},
    {{"-a11", "-re"}, "\"-re\" lacks the word that follows it"},
    {{"-a11", "-rf"}, "\"-rf\" lacks the word that follows it"},
    {{"-A"}, "\"-A\" lacks its number"},
    {{"-cB"}, "\"-cB\" lacks its number"},
    {{"-j"}, "\"-j\" lacks its number"},
    {{"-vm"}, "\"-vm\" lacks its number"},
    {{"-m", "x", "p", "f"}, "not a number: \"x\""},
    {{"--include"}, "\"--include\" lacks the word that follows it"},
    {{"--exclude-dirs=x", "p"}, "unknown option \"--exclude-dirs=x\""},
    {{"-ivoqx", "p"}, "unknown option letter in \"-ivoqx\""},
    {{"-A", "x", "p", "f"}, "not a number: \"x\""},
    {{"-A1x", "p", "f"}, "not a number: \"1x\""},
    {{"-j0", "p", "f"}, "not a number: \"0\""},
    {{"-j", "-1", "p", "f"}, "not a number: \"-1\""},
    {{"-jx", "p", "f"}, "not a number: \"x\""},
    {{"-j-1", "p", "f"}, "not a number: \"-1\""},
    {{"-j+2", "p", "f"}, "not a number: \"+2\""},
    {{"-j2x", "p", "f"}, "not a number: \"2x\""},
    {{"-j 2", "p", "f"}, "not a number: \" 2\""},
    {{"-Rx", "p", "f"}, "unknown option letter in \"-Rx\""},
    {{"-R1", "p", "f"}, "unknown option letter in \"-R1\""},
    // Letters no option has, and options whose word is malformed.
    {{"-S", "p"}, "unknown option \"-S\""},
    {{"-T", "p"}, "unknown option \"-T\""},
    {{"-G11", "p"}, "unknown option \"-G11\""},
    {{"-f", "p"}, "unknown option \"-f\""},
    {{"-r", "p"}, "bad option word \"-r\""},
    {{"-rR", "p"}, "bad option word \"-rR\""},
    {{"-rcx", "p"}, "bad option word \"-rcx\""},
    {{"-a", "p"}, "bad option word \"-a\""},
    {{"-a1", "p"}, "bad option word \"-a1\""},
    {{"-a12", "p"}, "bad option word \"-a12\""},
    {{"-k", "p"}, "bad option word \"-k\""},
    {{"-k1x", "p"}, "bad option word \"-k1x\""},
    {{"-k0", "p"}, "bad option word \"-k0\""},
    // Letters that take nothing, followed by more.
    {{"-L1", "p"}, "unknown option letter in \"-L1\""},
    {{"-N0", "p"}, "unknown option letter in \"-N0\""},
    {{"-NLx", "p"}, "unknown option letter in \"-NLx\""},
    {{"-cx", "p"}, "unknown option letter in \"-cx\""},
    {{"-lcx", "p"}, "unknown option letter in \"-lcx\""},
    {{"-c1", "p"}, "unknown option letter in \"-c1\""},
    {{"-lx", "ab", "t"}, "unknown option letter in \"-lx\""},
    {{"-l0", "ab", "t"}, "unknown option letter in \"-l0\""},
    {{"-Hx", "p"}, "unknown option letter in \"-Hx\""},
    {{"-n1", "p"}, "unknown option letter in \"-n1\""},
    {{"-qx", "p"}, "unknown option letter in \"-qx\""},
    {{"-vi1", "p"}, "unknown option letter in \"-vi1\""},
    // The words of -K and the table options.
    {{"-K0"}, "\"-K0\" lacks the word that follows it"},
    {{"-K0", "", "p"}, "bad option word \"\""},
    {{"-K0", "H", "ab", "t"}, "bad option word \"H\""},
    {{"-K0", "h"}, "no pattern"},
    {{"-ru"}, "\"-ru\" lacks the word that follows it"},
    {{"-rux", "table.tbl", "p"}, "bad option word \"-rux\""},
    // Numbers.
    {{"-Ax", "p"}, "not a number: \"x\""},
    {{"-A", "-1", "p"}, "not a number: \"-1\""},
    {{"-A+1", "p"}, "not a number: \"+1\""},
    {{"-B", "", "p"}, "not a number: \"\""},
    {{"-B+1", "p"}, "not a number: \"+1\""},
    {{"-C 2", "p"}, "not a number: \" 2\""},
    {{"-C-1", "p"}, "not a number: \"-1\""},
    {{"-C1x", "p"}, "not a number: \"1x\""},
    {{"-m"}, "\"-m\" lacks its number"},
    {{"-m", "p"}, "not a number: \"p\""},
    {{"-mx", "p"}, "not a number: \"x\""},
    {{"-m-1", "p"}, "not a number: \"-1\""},
    // Long words.
    {{"--color=", "p"}, "bad option word \"--color=\""},
    {{"--color=Always", "p"}, "bad option word \"--color=Always\""},
    {{"--help=x"}, "unknown option \"--help=x\""},
    {{"--help=all"}, "unknown option \"--help=all\""},
    {{"--versions"}, "unknown option \"--versions\""},
    {{"---", "p"}, "unknown option \"---\""},
    {{"--x", "p"}, "unknown option \"--x\""},
    {{"--line-buffered=yes", "p"}, "unknown option \"--line-buffered=yes\""},
    {{"--line-buffer", "p"}, "unknown option \"--line-buffer\""},
    {{"--line-bufferedx", "p"}, "unknown option \"--line-bufferedx\""},
    {{"--no-filename=x", "p"}, "unknown option \"--no-filename=x\""},
};

// Runs each row from start to end, so the row covers both finding the fault and wording it.
TEST(UsageLine2, SaysWhatWasWrong) {
  for (const BadWords& c : kBadWords) {
    // A new host for each row keeps one row's error text out of the next.
    FakeHost host;
    RunResult r = run_in_process(host, c.args);
    // The rows name files such as "f" that the host does not have. The usage error must come
    // first, or the status would be that of a failed open.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Usage errors end with 1; an input that cannot be read ends with 2, as the next test shows
    // for a missing file.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole line is compared, so extra words before or after the quoted one fail as well.
    EXPECT_EQ(line_2(r.err), c.line_2 + " (every option: --help)");
  }
}

// -t on redirected standard input takes the next word; as the last word
// it has none.
TEST(UsageLine2, TagsWithoutTheirWord) {
  // One host serves the four runs below, and its input stays the same throughout.
  FakeHost host;
  // Redirected input matters: at a console -t takes no word, and "-t" alone would be no error.
  host.stdin_bytes = "ab";
  // The scan ends at "p", the pattern, so "-c" and "-t" are both file names. The host has neither,
  // hence status 2 and not the 1 of a usage error.
  RunResult r = run_in_process(host, {"p", "-c", "-t"});  // -t is a file name here
  EXPECT_EQ(r.status, 2);
  RunResult last = run_in_process(host, {"-t"});
  EXPECT_EQ(line_2(last.err), "\"-t\" lacks the word that follows it (every option: --help)");
  // With t as the last of joined letters the whole word "-ct" is quoted, not "-t".
  RunResult joined = run_in_process(host, {"-ct"});
  EXPECT_EQ(line_2(joined.err), "\"-ct\" lacks the word that follows it (every option: --help)");
  // The word quoted is the one that lacks something, not the first option on the line.
  RunResult after_letters = run_in_process(host, {"-a11", "-t"});
  EXPECT_EQ(line_2(after_letters.err), "\"-t\" lacks the word that follows it (every option: --help)");
}

// -h keeps its notice in line 2.
TEST(UsageLine2, HelpKeepsTheNotice) {
  // Asking for help with -h is no error, so the status is 0 although the text goes to standard
  // error.
  FakeHost host;
  RunResult r = run_in_process(host, {"-h"});
  EXPECT_EQ(r.status, 0);
  // The notice has to point to --help too.
  EXPECT_NE(line_2(r.err).find("--help"), std::string::npos);
  EXPECT_EQ(line_2(r.err).find("option"), std::string::npos);
}

}  // namespace
}  // namespace nolk
