// Inputs of gigabytes, hundreds of megabytes and millions of lines, end to
// end. These take minutes, not seconds: ctest labels them "big", and the
// sanitizer run leaves them out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace nolk::testing {
namespace {

// The modes, each of which must find the same lines in text without ruled
// lines or gaps that would tell them apart.
const std::vector<std::vector<std::string>> kEveryMode = {
    {}, {"-F0"}, {"-F1"}, {"-F3"}, {"-K0", "h"}, {"-K2", "j"}, {"-K0", "0"},
};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Removes a big temporary file at the end of the test that made it.
struct Remove {
  std::string path;
  ~Remove() { unlink(path.c_str()); }
};

// A sparse file of 5 GiB: lines before, across and after the 4 GiB offset,
// separated by holes (long lines of ignored NUL bytes).
TEST(BigFiles, FiveGigabytesWithMatchesPastFourGigabytes) {
  const std::string path = temp_dir() + "/sparse-5g.bin";
  Remove remove{path};
  const int64_t four = int64_t{4} << 30, five = int64_t{5} << 30;
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  auto put = [&](int64_t at, const std::string& bytes) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  };
  const std::string across = std::string(60, 'y') + "ab across 4 GiB";
  put(0, "ab first\r\n");                          // line 1; line 2 is the first hole
  put(four - 50, "\r\n" + across + "\r\n");          // line 3 begins before 4 GiB, ab lies past it
  put(five - 30, "\r\nlast ab ab\r\nab");            // line 4 is the second hole; lines 5 and 6
  close(fd);

  // Each line once, with its true number; the last line has no line end.
  RunResult plain = run_binary({"-t", "f", "ab"}, Stdin::open(path));
  EXPECT_EQ(plain.out, "f 1: ab first\r\nf 3: " + across + "\r\nf 5: last ab ab\r\nf 6: ab\r\n");
  EXPECT_EQ(plain.status, 0);

  // A fuzzy candidate from line 1 passes the first hole and completes past
  // 4 GiB within three lines; within two it misses and is taken up again.
  RunResult fuzzy = run_binary({"-F3", "-t", "f", "fy"}, Stdin::open(path));
  EXPECT_EQ(fuzzy.out, "f 1: ab first\r\n");
  RunResult near = run_binary({"-F2", "-t", "f", "fy"}, Stdin::open(path));
  EXPECT_EQ(near.out, "");
  EXPECT_EQ(near.status, 1);
}

// 1.2 million lines with matches on the first line, around the 65,536-line
// mark (twice on one line), further on and on the last line, which has no
// line end.
TEST(BigFiles, MillionsOfLinesInEveryMode) {
  const size_t lines = 1200000;
  const std::vector<size_t> hits = {1, 65535, 65536, 65537, 131073, 1000001, lines};
  std::string text, want;
  size_t next = 0;
  for (size_t n = 1; n <= lines; ++n) {
    std::string line = std::string(60, 'x') + std::to_string(n);
    if (next < hits.size() && hits[next] == n) {
      line = n == 65537 ? "ab " + line + " ab" : line + " ab";
      want += "f " + std::to_string(n) + ": " + line + "\r\n";
      ++next;
    }
    text += line;
    if (n < lines) text += "\r\n";
  }
  const std::string path = write_temp_file("million-lines.txt", text);
  Remove remove{path};
  for (const auto& mode : kEveryMode) {
    RunResult r = run_binary(with(mode, {"-t", "f", "ab"}), Stdin::open(path));
    EXPECT_EQ(r.out, want) << ::testing::PrintToString(mode);
    EXPECT_EQ(r.status, 0);
  }
}

// One line of 200 MB without a line end: an occurrence at its very start
// and one at its very end print it once; one at the end alone makes the
// report go back 200 MB to the line's start. A pipe of the same bytes is
// copied to a temporary file first and gives the same.
TEST(BigFiles, OneLineOfTwoHundredMegabytes) {
  const std::string middle(200u << 20, 'x');
  const std::string both = "ab" + middle + "ab", end_only = "a" + middle + "ab";
  const std::string both_path = write_temp_file("line-both.txt", both);
  const std::string end_path = write_temp_file("line-end.txt", end_only);
  Remove remove_both{both_path}, remove_end{end_path};
  for (const auto& mode : kEveryMode) {
    RunResult r = run_binary(with(mode, {"ab", both_path}));
    EXPECT_TRUE(r.out == both + "\r\n") << ::testing::PrintToString(mode) << ": " << r.out.size() << " bytes";
    RunResult e = run_binary(with(mode, {"ab", end_path}));
    EXPECT_TRUE(e.out == end_only + "\r\n") << ::testing::PrintToString(mode) << ": " << e.out.size() << " bytes";
  }
  RunResult piped = run_binary({"ab"}, Stdin::pipe(end_only));
  EXPECT_TRUE(piped.out == end_only + "\r\n") << piped.out.size() << " bytes";
  EXPECT_EQ(piped.status, 0);
}

}  // namespace
}  // namespace nolk::testing
