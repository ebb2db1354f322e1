// Hostile inputs end to end: random binary text in every mode, expressions
// and table files of random bytes, names that cannot be opened, closed and
// failing standard descriptors, and reads, writes and allocations made to
// fail by the fault shim.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// The lines a report can copy: from the start, and after each carriage
// return (and a line feed after it), up to the next carriage return.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  size_t from = 0;
  for (;;) {
    size_t cr = text.find('\r', from);
    lines.insert(text.substr(from, cr == std::string::npos ? std::string::npos : cr - from));
    if (cr == std::string::npos) return lines;
    from = cr + 1;
    if (from < text.size() && text[from] == '\n') ++from;
  }
}

// A run with a generous time limit that only a hang would reach.
RunResult run_bounded(const std::vector<std::string>& args) {
  return run_shell("exec timeout 900 \"$0\" \"$@\"", args);
}

TEST(Faults, RandomBinaryInputFinishesInEveryMode) {
  std::mt19937 rng(11);
  const std::string text = random_bytes(rng, 1 << 20);
  const std::string file = write_temp_file("faults/random.bin", text);
  const std::set<std::string> lines = lines_of(text);
  // Patterns cut from the text itself occur in it; the others rarely do.
  std::vector<std::string> patterns = {"ab", sjis("検索"), "\x82"};
  for (size_t at : {1000u, 54321u, 700000u}) {
    std::string p = text.substr(at, 3);
    patterns.push_back(p.substr(0, p.find('\0')));
  }
  const std::vector<std::vector<std::string>> modes = {
      {},         {"-F0"},    {"-F1"},      {"-F3"},         {"-K0", "h"},
      {"-K2", "j"}, {"-K0", "0"}, {"-K1", "c", "\x7C\x84\xA0\xFE"}, {"-a11", "-k11", "-rk", "-rc", "-F2"},
  };
  for (const auto& mode : modes) {
    for (const std::string& pattern : patterns) {
      if (pattern.empty()) continue;
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"-s", pattern, file});
      RunResult r = run_bounded(args);
      std::string what = ::testing::PrintToString(args);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << what << " status " << r.status;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(r.status == 0, !r.out.empty()) << what;
      // Every record is one of the input's lines, ended in CR LF.
      for (size_t from = 0; from < r.out.size();) {
        size_t end = r.out.find("\r\n", from);
        ASSERT_NE(end, std::string::npos) << what;
        EXPECT_TRUE(lines.count(r.out.substr(from, end - from))) << what << " at output byte " << from;
        from = end + 2;
      }
    }
  }
}

// A run that loaded random equivalences and listed them: the listing and
// status 0, or status 1 with exactly one message: 4 (a full list), 5 (a long
// table-file line) or 7 (a bad expression, quoting `subject` when given).
bool loaded_or_refused(const RunResult& r, const std::optional<std::string>& subject) {
  if (r.status == 0) return r.err.empty();
  if (r.status != 1) return false;
  if (r.err == message("任意文字同一視の指定が多すぎます") || r.err == message("1行が長すぎます")) return true;
  const std::string head = "NOLK: \"", tail = crlf(sjis("\" は不適切です") + "\n");
  if (subject) return r.err == crlf(head + *subject) + tail;
  return r.err.size() >= head.size() + tail.size() && r.err.compare(0, head.size(), head) == 0 &&
         r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Faults, RandomExpressionsLoadOrGiveMessageSevenOrFour) {
  std::mt19937 rng(12);
  static const char kBytes[] = "/\\/\\/ab\x82\xA0\x81\x5C\xB6\xDE\x0D\x0A";
  int accepted = 0;
  for (int i = 0; i < 150; ++i) {
    std::string expr;
    size_t n = rng() % 16;
    for (size_t j = 0; j < n; ++j) {
      expr += rng() % 4 ? kBytes[rng() % (sizeof kBytes - 1)] : static_cast<char>(1 + rng() % 255);
    }
    if (rng() % 2) expr.insert(expr.begin(), '/');
    RunResult r = run_binary({"-re", expr, "-rp"});
    EXPECT_TRUE(loaded_or_refused(r, expr)) << ::testing::PrintToString(expr) << " status " << r.status;
    if (r.status == 0) ++accepted;
  }
  // Both outcomes were met.
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 150);
}

TEST(Faults, RandomTableFilesLoadOrGiveMessageSevenFiveOrFour) {
  std::mt19937 rng(13);
  int accepted = 0;
  for (int i = 0; i < 120; ++i) {
    std::string table;
    size_t lines = rng() % 6;
    for (size_t j = 0; j < lines; ++j) {
      switch (rng() % 5) {
        case 0: table += random_bytes(rng, rng() % 300); break;
        case 1:
          table.push_back('#');
          table += random_bytes(rng, rng() % 20);
          break;
        default:
          for (size_t part : {rng() % 4, rng() % 3}) {
            table.push_back('/');
            table += random_bytes(rng, part);
          }
          table.push_back('/');
      }
      if (rng() % 2) table.push_back('\r');
      table.push_back('\n');
    }
    std::string path = write_temp_file("faults/t" + std::to_string(i) + ".tbl", table);
    RunResult r = run_binary({"-rf", path, "-rp"});
    EXPECT_TRUE(loaded_or_refused(r, std::nullopt)) << ::testing::PrintToString(table) << " status " << r.status;
    if (r.status == 0) ++accepted;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 120);
}

// Names that cannot be opened, each with message 3, between files that are
// still searched: a directory, a missing file, and a socket (which no one
// can open, root included).
TEST(Faults, UnopenableNamesAmongFilesThatAreSearched) {
  std::string first = write_temp_file("unopenable/first.txt", "ab 1\r\n");
  std::string last = write_temp_file("unopenable/last.txt", "ab 2\r\n");
  std::string dir = temp_dir() + "/unopenable";
  std::string sock = dir + "/socket";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  sock.copy(addr.sun_path, sock.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  RunResult r = run_binary({"-t", "ab", first, dir, dir + "/missing", sock, last});
  close(fd);
  EXPECT_EQ(r.out, first + " 1: ab 1\r\n" + last + " 1: ab 2\r\n");
  EXPECT_EQ(r.err, message("ファイル " + dir + " がオープンできません") +
                       message("ファイル " + dir + "/missing がオープンできません") +
                       message("ファイル " + sock + " がオープンできません"));
  EXPECT_EQ(r.status, 2);
}

// Root opens a file without read access all the same, so as root the binary
// runs as the user nobody, which the files are made reachable for; the test
// is skipped only when root has no such user.
TEST(Faults, AFileWithoutReadAccessAmongFilesThatAreSearched) {
  const passwd* nobody = nullptr;
  if (geteuid() == 0) {
    nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "running as root, and there is no user nobody to run as";
  }
  std::string first = write_temp_file("locked/first.txt", "ab 1\r\n");
  std::string locked = write_temp_file("locked/locked.txt", "ab locked\r\n");
  ASSERT_EQ(chmod(temp_dir().c_str(), 0711), 0);
  ASSERT_EQ(chmod((temp_dir() + "/locked").c_str(), 0711), 0);
  ASSERT_EQ(chmod(first.c_str(), 0644), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const std::vector<std::string> args{"ab", first, locked, first};
  RunResult r = nobody ? run_binary_as(nobody->pw_uid, nobody->pw_gid, args) : run_binary(args);
  EXPECT_EQ(r.out, "ab 1\r\nab 1\r\n");
  EXPECT_EQ(r.err, message("ファイル " + locked + " がオープンできません"));
  EXPECT_EQ(r.status, 2);
}

// A pipe on standard input is copied to a temporary file. With standard
// output closed, that file once became descriptor 1 and took the found
// lines, to be searched again without end (here up to the file size limit);
// now descriptor 1 is /dev/null, read-only, and the first write fails.
TEST(Faults, ClosedStandardOutputIsNoPlaceForATemporaryFile) {
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "ab\r\n";  // more than the output buffer holds
  RunResult r = run_shell("ulimit -f 20000; exec \"$0\" \"$@\" >&-", {"ab"}, nolk_binary(),
                          Stdin::pipe(lines));
  EXPECT_EQ(r.err, message("標準出力に書き込めません"));
  EXPECT_EQ(r.status, 2);
  // A closed standard input is still no input.
  r = run_shell("exec \"$0\" \"$@\" <&- >&-", {"ab"});
  EXPECT_EQ(r.err, message("標準入力が不適当です"));
  EXPECT_EQ(r.status, 1);
}

TEST(Faults, TableFilesAreReadInOrderAndTheirReadErrorsEndTheRun) {
  std::string text = write_temp_file("table-read/text.txt", "xb\r\n");
  // A pipe: no reading by position.
  RunResult r = run_shell("exec \"$0\" -rf <(printf '/x/a/\\n') ab \"$1\"", {text});
  EXPECT_EQ(r.out, "xb\r\n");
  EXPECT_EQ(r.status, 0);
  // Reads that fail at once, and in the middle of the file.
  r = run_binary({"-rf", "/proc/self/mem", "-rp"});
  EXPECT_EQ(r.err, message("ファイル /proc/self/mem が読み込めません"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  std::string table = write_temp_file("table-read/t.tbl", "/x/a/\n/y/a/\n");
  r = run_shell(with_faults("NOLK_FAULT_READ_EIO_AT=6") + " exec \"$0\" \"$@\"", {"-rf", table, "-rp"});
  EXPECT_EQ(r.err, message("ファイル " + table + " が読み込めません"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

TEST(Faults, ShortReadsAndWritesChangeNothing) {
  std::string table = write_temp_file("short/t.tbl", "/x/a/\r\n# note\r\n/y/a/\r\n");
  std::string text;
  for (int i = 0; i < 300; ++i) text += (i % 3 ? "yb " : "zz ") + std::to_string(i) + "\r\n";
  std::string file = write_temp_file("short/text.txt", text);
  const std::vector<std::string> args = {"-rf", table, "-t", "ab", file};
  RunResult whole = run_binary(args);
  ASSERT_EQ(whole.status, 0);
  RunResult shortened = run_shell(
      with_faults("NOLK_FAULT_READ_MAX=3 NOLK_FAULT_WRITE_MAX=2") + " exec \"$0\" \"$@\"", args);
  EXPECT_EQ(shortened.out, whole.out);
  EXPECT_EQ(shortened.err, "");
  EXPECT_EQ(shortened.status, 0);
}

// Standard error that cannot be written: full, closed, or a pipe with no
// reader while SIGPIPE is ignored. The run goes on, and ends with status 2.
TEST(Faults, AFailingStandardErrorIsRememberedAndTheRunGoesOn) {
  std::string f = write_temp_file("err-fails/f.txt", "ab\r\n");
  const char* failing[] = {
      "exec \"$0\" \"$@\" 2>/dev/full",
      "exec \"$0\" \"$@\" 2>&-",
      "trap '' PIPE; exec 2> >(:); wait $!; exec \"$0\" \"$@\"",
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status = 2;
  };
  const Case cases[] = {
      {{"ab", "err-fails-missing", f}, "ab\r\n"},  // the file after the message is searched
      {{"-h"}, ""},
      {{}, ""},  // usage
      {{"-rf", "err-fails-missing.tbl", "ab", f}, ""},
      {{"zz", f}, "", 1},  // nothing found and nothing to say
  };
  for (const char* script : failing) {
    for (const Case& c : cases) {
      RunResult r = run_shell(script, c.args);
      std::string what = std::string(script) + " " + ::testing::PrintToString(c.args);
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.status, c.status) << what;
    }
  }
}

// A standard output pipe whose reader has gone, with SIGPIPE ignored: the
// run ends at once with the status it had.
TEST(Faults, AClosedStandardOutputPipeEndsTheRunWithItsStatusSoFar) {
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "ab\r\n";
  std::string big = write_temp_file("out-closed/big.txt", lines);
  const std::string script = "trap '' PIPE; \"$0\" \"$@\" | head -c 4; echo \" ${PIPESTATUS[0]}\"";
  RunResult r = run_shell(script, {"ab", "out-closed-missing", big});
  EXPECT_EQ(r.out, "ab\r\n 2\n");
  EXPECT_EQ(r.err, message("ファイル out-closed-missing がオープンできません"));
  // The file after the closed pipe is never looked at.
  r = run_shell(script, {"ab", big, "out-closed-missing"});
  EXPECT_EQ(r.out, "ab\r\n 0\n");
  EXPECT_EQ(r.err, "");
}

// Every allocation from the nth on fails, for each n until the run gets
// through: each such run ends with the message and status 2, having written
// whole lines only, and some of them got lines out first.
TEST(Faults, RunningOutOfMemoryEndsTheRunWithTheLinesWrittenSoFar) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "ab " + std::to_string(i) + "\r\n";
  std::string a = write_temp_file("no-memory/a.txt", text);
  std::string b = write_temp_file("no-memory/b.txt", text);
  struct Binary {
    std::string path;
    std::string line_end;
    std::string message;
  };
  const Binary binaries[] = {
      {nolk_binary(), "\r\n", message("メモリが足りません")},
      {NOLK_U8_BINARY, "\n", "NOLK: メモリが足りません\n"},
  };
  for (const Binary& bin : binaries) {
    const std::vector<std::string> args = {"-t", "ab", a, b};
    RunResult whole = run_binary(args, Stdin{}, bin.path);
    ASSERT_EQ(whole.status, 0);
    int with_lines = 0;
    int n = 0;
    for (;; ++n) {
      ASSERT_LT(n, 5000) << bin.path << ": the run never got through";
      RunResult r = run_shell(with_faults("NOLK_FAULT_NEW_FAILS_AFTER=" + std::to_string(n)) +
                                  " exec \"$0\" \"$@\"",
                              args, bin.path);
      if (r.status == 0) {
        EXPECT_EQ(r.out, whole.out) << bin.path << " n=" << n;
        break;
      }
      std::string what = bin.path + " n=" + std::to_string(n);
      ASSERT_EQ(r.status, 2) << what << "\n" << r.err;
      EXPECT_EQ(r.err, bin.message) << what;
      EXPECT_EQ(whole.out.compare(0, r.out.size(), r.out), 0) << what;
      if (!r.out.empty()) {
        ++with_lines;
        EXPECT_TRUE(r.out.ends_with(bin.line_end)) << what;
      }
    }
    EXPECT_GT(with_lines, 0) << bin.path;
  }
}

}  // namespace
}  // namespace nolk::testing
