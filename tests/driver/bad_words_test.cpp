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
  size_t first = err.find('\n');
  if (first == std::string::npos) return {};
  size_t second = err.find('\n', first + 1);
  return err.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 2);
}

struct BadWords {
  std::vector<std::string> args;
  std::string line_2;  // after "" and before " (every option: --help)"
};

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
};

TEST(UsageLine2, SaysWhatWasWrong) {
  for (const BadWords& c : kBadWords) {
    FakeHost host;
    RunResult r = run_in_process(host, c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(line_2(r.err), c.line_2 + " (every option: --help)");
  }
}

// -t on redirected standard input takes the next word; as the last word
// it has none.
TEST(UsageLine2, TagsWithoutTheirWord) {
  FakeHost host;
  host.stdin_bytes = "ab";
  RunResult r = run_in_process(host, {"p", "-c", "-t"});  // -t is a file name here
  EXPECT_EQ(r.status, 2);
  RunResult last = run_in_process(host, {"-t"});
  EXPECT_EQ(line_2(last.err), "\"-t\" lacks the word that follows it (every option: --help)");
  RunResult joined = run_in_process(host, {"-ct"});
  EXPECT_EQ(line_2(joined.err), "\"-ct\" lacks the word that follows it (every option: --help)");
}

// -h keeps its notice in line 2.
TEST(UsageLine2, HelpKeepsTheNotice) {
  FakeHost host;
  RunResult r = run_in_process(host, {"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(line_2(r.err).find("--help"), std::string::npos);
  EXPECT_EQ(line_2(r.err).find("option"), std::string::npos);
}

}  // namespace
}  // namespace nolk
