// The output options in the option scan (-c, -l, -A/-B/-C, --color, --help,
// --version, --), the choice of colour, and an input cut while it is
// searched, in in-process runs.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "driver/driver.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::FakeHost;
using testing::RunResult;
using testing::run_in_process;
using testing::sjis;

struct Scanned {
  OptionScan scan;
  std::optional<ErrorCode> error;
  bool went_on = false;
  std::string operand;  // the first word after the options
};

Scanned scan(const std::vector<std::string>& args) {
  FakeHost host;
  Scanned r;
  r.scan.output.stdin_redirected = true;
  std::vector<const char*> words{"nolk"};
  for (const std::string& a : args) words.push_back(a.c_str());
  try {
    r.went_on = scan_options(static_cast<int>(words.size()), words.data(), host, r.scan);
  } catch (const FatalError& e) {
    r.error = e.code;
  }
  size_t i = static_cast<size_t>(r.scan.first_operand);
  if (r.went_on && i >= 1 && i <= args.size()) r.operand = args[i - 1];
  return r;
}

TEST(OutputOptions, EachOptionSetsItsField) {
  EXPECT_TRUE(scan({"-c", "p"}).scan.output.count);
  EXPECT_TRUE(scan({"-l", "p"}).scan.output.list);
  const OutputSettings a = scan({"-A3", "p"}).scan.output;
  EXPECT_EQ(a.lines_after(), 3u);
  EXPECT_EQ(a.lines_before(), 0u);
  EXPECT_TRUE(a.context());
  // The number attached, or else the next word.
  EXPECT_EQ(scan({"-B", "12", "p"}).scan.output.lines_before(), 12u);
  EXPECT_EQ(scan({"-B", "12", "p"}).operand, "p");
  const OutputSettings c = scan({"-C2", "p"}).scan.output;
  EXPECT_EQ(c.lines_after(), 2u);
  EXPECT_EQ(c.lines_before(), 2u);
  // -A and -B win over -C in either order; the last of one letter wins.
  const OutputSettings mixed = scan({"-A1", "-C4", "-B0", "-A7", "p"}).scan.output;
  EXPECT_EQ(mixed.lines_after(), 7u);
  EXPECT_EQ(mixed.lines_before(), 0u);
  EXPECT_TRUE(scan({"-A0", "p"}).scan.output.context());
  EXPECT_FALSE(scan({"p"}).scan.output.context());
  EXPECT_EQ(scan({"-A99999999999999999999999", "p"}).scan.output.lines_after(), UINT64_MAX);

  EXPECT_EQ(scan({"p"}).scan.output.colour, ColourChoice::kNever);
  EXPECT_EQ(scan({"--color", "p"}).scan.output.colour, ColourChoice::kAuto);
  EXPECT_EQ(scan({"--color=always", "p"}).scan.output.colour, ColourChoice::kAlways);
  EXPECT_EQ(scan({"--colour=auto", "p"}).scan.output.colour, ColourChoice::kAuto);
  EXPECT_EQ(scan({"--color=always", "--color=never", "p"}).scan.output.colour, ColourChoice::kNever);
}

TEST(OutputOptions, DoubleDashEndsTheOptionsAndTheScanEndsAtThePattern) {
  EXPECT_EQ(scan({"--", "-c", "f"}).operand, "-c");
  EXPECT_FALSE(scan({"--", "-c", "f"}).scan.output.count);
  EXPECT_EQ(scan({"-c", "--", "--", "f"}).operand, "--");
  Scanned after = scan({"abc", "f.txt", "-c"});
  EXPECT_EQ(after.operand, "abc");
  EXPECT_FALSE(after.scan.output.count);
}

TEST(OutputOptions, HelpAndVersionEndTheRunOnStandardOutput) {
  FakeHost host;
  host.stdin_bytes = "";
  RunResult help = run_in_process(host, {"--help", "-x"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: nolk [OPTION ...] PATTERN [FILE ...]\r\n", 0), 0u) << help.out;
  // Every option of the usage text and the new ones, and the default table.
  for (const char* option : {"-F<l>", "-K<l>", "-a<z><c>", "-k<h><k>", "-re", "-rf", "-rt", "-rk",
                             "-rc ", "-rc2", "-rr", "-rp", "-t [<f>]", "-h ", "-s ", "-c ", "-l ",
                             "-A<n>", "-B<n>", "-C<n>", "--color[=WHEN]", "--help", "--version",
                             "-L ", "-N ", "-ru <f>",
                             "-- ", "/usr/bin/nolk.TBL", "searches a file named -c"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  RunResult version = run_in_process(host, {"--version"});
  EXPECT_EQ(version.out, "nolk 1.21a\r\n");
  EXPECT_EQ(version.status, 0);
}

// The colour of --color=auto: a terminal, NO_COLOR unset or empty, TERM not
// dumb.
TEST(OutputOptions, AutomaticColourOnlyOnATerminalWithoutNoColor) {
  struct Case {
    std::string option;
    bool terminal;
    std::map<std::string, std::string> env;
    bool coloured;
  };
  const Case cases[] = {
      {"--color", true, {}, true},
      {"--color=auto", true, {{"TERM", "xterm"}}, true},
      {"--color", false, {}, false},
      {"--color", true, {{"NO_COLOR", "1"}}, false},
      {"--color", true, {{"NO_COLOR", ""}}, true},
      {"--color", true, {{"TERM", "dumb"}}, false},
      {"--color=always", false, {{"NO_COLOR", "1"}}, true},
      {"--color=never", true, {}, false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.files["f"] = "xab\r\n";
    host.stdout_terminal = c.terminal;
    host.environment = c.env;
    RunResult r = run_in_process(host, {c.option, "ab", "f"});
    EXPECT_EQ(r.out, c.coloured ? "x\33[01;31mab\33[m\r\n" : "xab\r\n") << c.option << " " << c.terminal;
  }
}

TEST(OutputOptions, AFileCutWhileSearchedIsAReadFailureAndTheRunGoesOn) {
  FakeHost host;
  // Longer than the input buffer, so that the matched line is read again
  // from the file; the file is cut to 100 bytes once the search read it all.
  const std::string text = std::string(300000, 'x') + "abc\r\n";
  host.sources["cut.txt"] = [text] {
    return std::make_unique<testing::ShrinkingSource>(text, static_cast<int64_t>(text.size()), 100);
  };
  host.files["next.txt"] = "abc\r\n";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-C1"}, {"--color=always"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"abc", "cut.txt", "next.txt"});
    RunResult r = run_in_process(host, args);
    // The cut line is not written as though it were whole.
    std::string next = options.empty() || options[0] == "-C1" ? "abc\r\n" : "\33[01;31mabc\33[m\r\n";
    EXPECT_EQ(r.out, next) << args[0];
    EXPECT_EQ(r.err, "NOLK: " + sjis("ファイル cut.txt が読み込めません") + "\r\n");
    EXPECT_EQ(r.status, 2);
  }
}

// -o writes each line end inside an occurrence (CR LF, a lone CR, two in a
// row; under -L a line feed) as one CR LF, closing the colour before it,
// wherever the input's buffers split the bytes.
TEST(OnlyOption, LineEndsInsideAnOccurrenceWhateverTheBuffers) {
  const std::string m = "\33[01;31m", e = "\33[m";
  struct Case {
    std::vector<std::string> args;
    std::string text;
    std::string out;
  };
  const Case cases[] = {
      {{"-o", "-F3", "ab"}, "xa\r\nby a\rbz a\r\n\r\nb\r\n", "a\r\nb\r\na\r\nb\r\na\r\n\r\nb\r\n"},
      {{"-o", "--color=always", "-F3", "ab"}, "xa\r\nby a\r\n\r\nb",
       m + "a" + e + "\r\n" + m + "b" + e + "\r\n" + m + "a" + e + "\r\n" + m + e + "\r\n" + m + "b" + e + "\r\n"},
      {{"-L", "-o", "-F2", "ab"}, "xa\nby a\nb\n", "a\r\nb\r\na\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    for (size_t buffer : {1, 2, 3, 5, 64}) {
      FakeHost host;
      host.files["in.txt"] = c.text;
      std::vector<std::string> args = c.args;
      args.push_back("in.txt");
      RunResult r = run_in_process(host, args, RunOptions{.input_buffer_size = buffer});
      SCOPED_TRACE(::testing::PrintToString(args) + " buffer " + std::to_string(buffer));
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.status, 0);
    }
  }
}

}  // namespace
}  // namespace nolk
