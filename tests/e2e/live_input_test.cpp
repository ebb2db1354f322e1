// Inputs that cannot seek: pipes, named FIFOs, /dev/stdin and process
// substitution are searched as their bytes arrive, with the same result as
// the same bytes in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

std::string make_fifo(const std::string& name) {
  std::string path = temp_dir() + "/" + name;
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  return path;
}

// Reads from fd until `want` has arrived, the other end is closed, or the
// deadline has passed.
std::string read_until(int fd, const std::string& want, std::chrono::steady_clock::time_point deadline) {
  std::string got;
  while (got.find(want) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;  // a pseudo-terminal whose other side has closed gives EIO
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Where the binary's standard output goes: a pseudo-terminal in raw mode (no
// line end translation), or a pipe with --line-buffered.
enum class Output { kTerminal, kPipe };

// What a printer writes for the FIFO's bytes: what must come out while the
// writer holds the FIFO open, and all of it once the writer has closed it
// ("\n" stands for the line end of the front end).
struct Printed {
  std::vector<std::string> options;
  std::string first = "found ab here\n";
  std::string all = "found ab here\nlate ab\n";
  bool lists_the_name = false;  // -l: the FIFO's name, first and all
  std::string fed = "skip\r\nfound ab here\r\nno\r\n";  // what the writer writes first
};

std::string with_line_end(const std::string& text, const std::string& line_end) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += line_end;
    } else {
      out += c;
    }
  }
  return out;
}

// The binary reading a FIFO that this test writes and holds open, either
// named as a file or as standard input: a found line comes out before the
// writer writes again.
void a_line_comes_out_while_the_writer_holds_the_fifo_open(const std::string& exe, bool as_stdin,
                                                            Output output, const Printed& printed = {}) {
  const bool u8 = exe != nolk_binary();
  const std::string line_end = u8 ? "\n" : "\r\n";
  std::string want_first = with_line_end(printed.first, line_end);
  std::string want_all = with_line_end(printed.all, line_end);
  std::string fifo = make_fifo(std::string(as_stdin ? "live-stdin" : "live-named") +
                               (output == Output::kPipe ? "-pipe" : "") + (u8 ? "-u8" : ""));
  if (printed.lists_the_name) want_first = want_all = fifo + line_end;
  int reader = -1;    // where the test reads the binary's output
  int writer = -1;    // the pipe's end that becomes the binary's output
  std::string slave;  // the terminal's other side
  if (output == Output::kTerminal) {
    reader = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::grantpt(reader), 0);
    ASSERT_EQ(::unlockpt(reader), 0);
    slave = ::ptsname(reader);
  } else {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    reader = ends[0];
    writer = ends[1];
  }
  std::vector<std::string> args = {exe};
  if (output == Output::kPipe) args.push_back("--line-buffered");
  args.insert(args.end(), printed.options.begin(), printed.options.end());
  args.push_back("ab");
  if (!as_stdin) args.push_back(fifo);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (output == Output::kTerminal) {
      int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
      termios t;
      ::tcgetattr(tty, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(tty, TCSANOW, &t);
      ::dup2(tty, 1);
    } else {
      ::dup2(writer, 1);
      ::close(reader);
      ::close(writer);
    }
    int in = as_stdin ? ::open(fifo.c_str(), O_RDONLY) : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  if (writer >= 0) ::close(writer);
  ::signal(SIGPIPE, SIG_IGN);
  int w = ::open(fifo.c_str(), O_WRONLY);  // waits for the reader
  ASSERT_GE(w, 0);
  const std::string& first = printed.fed;
  ASSERT_EQ(::write(w, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  const std::string what = exe + " " + (printed.options.empty() ? "" : printed.options[0]);
  std::string out;
  if (!want_first.empty()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    out = read_until(reader, want_first, deadline);
    EXPECT_EQ(out, want_first) << what << ": nothing came before the writer wrote again";
  }
  const std::string last = "late ab\r\n";
  // -l has stopped reading at its first find: the FIFO may have no reader.
  ssize_t wrote = ::write(w, last.data(), last.size());
  if (!printed.lists_the_name) {
    ASSERT_EQ(wrote, static_cast<ssize_t>(last.size()));
  }
  ::close(w);
  out += read_until(reader, "\x01never", std::chrono::steady_clock::now() + std::chrono::seconds(10));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(reader);
  EXPECT_EQ(out, want_all) << what;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(LiveInput, ALineComesOutOfANamedFifoBeforeItsWriterCloses) {
  a_line_comes_out_while_the_writer_holds_the_fifo_open(nolk_binary(), false, Output::kTerminal);
}

TEST(LiveInput, ALineComesOutOfStandardInputBeforeItsWriterCloses) {
  a_line_comes_out_while_the_writer_holds_the_fifo_open(nolk_binary(), true, Output::kTerminal);
}

// With --line-buffered a written line goes out at once into a pipe too, in
// both front ends, from every printer: the lines, in colour (which waits
// for no more occurrences once the line has ended), with context, a file
// list, the lines without an occurrence; a count once the writer has closed.
TEST(LiveInput, WithLineBufferedALineComesOutIntoAPipeBeforeItsWriterCloses) {
  const std::string red = "\33[01;31mab\33[m";
  const std::string long_line = std::string(100000, 'x') + " ";
  const Printed printers[] = {
      {},
      {{"--color=always"}, "found " + red + " here\n", "found " + red + " here\nlate " + red + "\n"},
      {{"--color=always", "-F2"}, "found " + red + " here\n",
       "found " + red + " here\nl\33[01;31ma\33[mte a\33[01;31mb\33[m\n"},
      {{"--color=always", "-K2", "h"}, "found " + red + " here\n", "found " + red + " here\nlate " + red + "\n"},
      {{"-B1"}, "skip\nfound ab here\n", "skip\nfound ab here\nno\nlate ab\n"},
      {{"-A1"}, "found ab here\n", "found ab here\nno\nlate ab\n"},
      {{"-l"}, "", "", true},
      {{"-c"}, "", "2\n"},
      {{"-v"}, "skip\nno\n", "skip\nno\n"},
      {{"--color=always", "-m2"}, "found " + red + " here\n", "found " + red + " here\nlate " + red + "\n"},
      // A line longer than colour copies aside.
      {{"--color=always"}, long_line + red + " here\n", long_line + red + " here\nlate " + red + "\n", false,
       "skip\r\n" + long_line + "ab here\r\nno\r\n"},
  };
  for (const std::string& exe : {nolk_binary(), std::string(NOLK_U8_BINARY)}) {
    for (const Printed& p : printers) a_line_comes_out_while_the_writer_holds_the_fifo_open(exe, false, Output::kPipe, p);
  }
}

// Long lines, long candidates (a fuzzy candidate that fails two lines on,
// far from where it began), occurrences across line ends.
std::string fixture() {
  std::string t;
  for (int i = 0; i < 3000; ++i) {
    t += "line " + std::to_string(i) + (i % 7 == 0 ? " ab" : "") + (i % 11 == 0 ? " a" : "") + "\r\n";
  }
  t += std::string(300000, 'a') + "b\r\n";
  t += "a" + std::string(100000, 'x') + "\r\n" + std::string(100000, 'y') + "\r\n\r\nb\r\n";
  t += "a\r\nb tail\r\n";
  t += sjis("検索の話 AB") + "\r\n" + "no line end ab";
  return t;
}

TEST(LiveInput, PipesFifosAndDevStdinGiveTheFileBytes) {
  std::string file = write_temp_file("live-fixture.txt", fixture());
  std::string fifo = make_fifo("live-fifo");
  const std::vector<std::vector<std::string>> searches = {
      {"ab"}, {"-F2", "ab"}, {"-F0", "ab"}, {"-K1", "h", "ab"}, {"-a01", "ab"}, {sjis("検索")}};
  // $1 the file, $2 the FIFO, then the options and the pattern.
  const std::string prefix = "f=$1; p=$2; shift 2; ";
  const std::vector<std::pair<std::string, std::string>> ways = {
      {"named FIFO", "cat \"$f\" > \"$p\" & \"$0\" \"$@\" \"$p\"; s=$?; wait; exit $s"},
      {"/dev/stdin", "cat \"$f\" | \"$0\" \"$@\" /dev/stdin"},
      {"process substitution", "\"$0\" \"$@\" <(cat \"$f\")"},
      {"standard input in small writes", "dd if=\"$f\" bs=97 status=none | \"$0\" \"$@\""},
  };
  for (const auto& search : searches) {
    std::vector<std::string> args = {file, fifo};
    args.insert(args.end(), search.begin(), search.end());
    RunResult want = run_shell(prefix + "\"$0\" \"$@\" \"$f\"", args);
    ASSERT_EQ(want.status, 0) << search[0];
    for (const auto& [way, script] : ways) {
      RunResult got = run_shell(prefix + script, args);
      EXPECT_EQ(got.out, want.out) << way << ", " << search[0];
      EXPECT_EQ(got.err, "") << way << ", " << search[0];
      EXPECT_EQ(got.status, want.status) << way << ", " << search[0];
    }
  }
}

// A line longer than what is kept in memory: it goes to an unnamed file
// in $TMPDIR and is printed from there. Where no such file can be made, the
// lines written so far stay written and the message gives the reason.
TEST(LiveInput, ALongLineSpillsToTmpdirOrFailsWithTheReason) {
  std::string long_line = std::string(34 << 20, 'x') + "ab\r\n";
  std::string file = write_temp_file("live-long.txt", "ab\r\n" + long_line + "last ab\r\n");
  std::string spill_dir = temp_dir() + "/spill";
  std::filesystem::create_directories(spill_dir);
  RunResult spilled = run_shell("TMPDIR=$1 \"$0\" -t in ab < <(cat \"$2\")", {spill_dir, file});
  EXPECT_EQ(spilled.err, "");
  EXPECT_EQ(spilled.status, 0);
  EXPECT_TRUE(spilled.out == "in 1: ab\r\nin 2: " + long_line + "in 3: last ab\r\n")
      << spilled.out.size() << " bytes";
  EXPECT_TRUE(std::filesystem::is_empty(spill_dir));

  // The message names the folder, not the input.
  std::string not_a_folder = write_temp_file("spill-file", "");
  const std::pair<std::string, const char*> faults[] = {
      {spill_dir + "/missing", "No such file or directory"},
      {not_a_folder, "Not a directory"},
  };
  for (const auto& [folder, reason] : faults) {
    RunResult failed = run_shell("TMPDIR=$1 \"$0\" -t in ab < <(cat \"$2\" 2>/dev/null)", {folder, file});
    EXPECT_EQ(failed.out, "in 1: ab\r\n");
    EXPECT_EQ(failed.err, message("フォルダ " + folder + " の一時ファイルに書き込めません (" + reason + ")"));
    EXPECT_EQ(failed.status, 2);
  }
}

// A printer that reads no line back keeps nothing of a line it passes: -c,
// -l and -q on a line far longer than what is kept in memory need no
// temporary file (there is none to be had here), and -v keeps only the line
// it is on, not everything since the last matched line.
TEST(LiveInput, PrintersThatReadNoLineBackKeepNoLongLine) {
  const std::string long_line = "head -c 200000000 /dev/zero | tr '\\0' x; ";
  const std::string short_lines = "yes $'xyz\\r' | head -c 40000000; ";
  const struct {
    std::string options;
    std::string input;  // shell words that write it
    std::string out;
    int status;
  } cases[] = {
      {"-c abc", "printf 'abc\\r\\n'; " + long_line + "printf 'abc\\r\\n'; ", "2\r\n", 0},
      {"-t in -l abc", long_line + "printf 'abc\\r\\n'; ", "in\r\n", 0},
      {"-q abc", long_line + "printf 'abc\\r\\n'; ", "", 0},
      {"-v -c abc", "printf 'abc\\r\\n'; " + short_lines + "printf 'abc\\r\\n'; ", "8000000\r\n", 0},
  };
  const std::string missing = temp_dir() + "/no-such-folder";
  for (const auto& c : cases) {
    RunResult r = run_shell("TMPDIR=$1 \"$0\" " + c.options + " < <(" + c.input + ")", {missing});
    EXPECT_EQ(r.out, c.out) << c.options;
    EXPECT_EQ(r.err, "") << c.options;
    EXPECT_EQ(r.status, c.status) << c.options;
  }
}

}  // namespace
}  // namespace nolk::testing
