#include "platform/sequential_source.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>

#include "platform/input_stream.h"

namespace nolk {
namespace {

std::string numbered_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

// A pipe whose writing end a thread feeds in pieces of `piece` bytes, then
// closes.
class FedPipe {
 public:
  FedPipe(std::string bytes, size_t piece) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early ends the writer quietly
    read_fd = fds[0];
    writer_ = std::thread([w = fds[1], bytes = std::move(bytes), piece] {
      for (size_t off = 0; off < bytes.size();) {
        ssize_t n = ::write(w, bytes.data() + off, std::min(piece, bytes.size() - off));
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(w);
    });
  }
  ~FedPipe() { writer_.join(); }
  int read_fd = -1;

 private:
  std::thread writer_;
};

std::string read_all(ByteSource& src, int64_t from, size_t piece) {
  std::string got;
  std::vector<uint8_t> buf(piece);
  for (int64_t at = from;;) {
    long n = src.read_at(at, buf.data(), buf.size());
    if (n <= 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    at += n;
  }
  return got;
}

TEST(SequentialSource, AReadReturnsWhatHasArrivedWithoutWaitingForMore) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  std::mutex m;
  std::condition_variable cv;
  bool got_first = false;
  // More bytes come only once the first read is back (or after a deadline,
  // so that a read which waits for more fails instead of hanging).
  std::thread writer([&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return got_first; });
    EXPECT_EQ(::write(fds[1], "def", 3), 3);
    ::close(fds[1]);
  });
  SequentialSource src(fds[0], true);
  uint8_t buf[100];
  long n = src.read_at(0, buf, sizeof buf);
  {
    std::lock_guard<std::mutex> lock(m);
    got_first = true;
  }
  cv.notify_one();
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  // Bytes that have arrived are read again from what it keeps; the rest later.
  EXPECT_EQ(read_all(src, 1, 100), "bcdef");
  writer.join();
  EXPECT_FALSE(src.spilled());
}

TEST(SequentialSource, ReadsAnywhereInWhatItKeepsAndNothingBeforeTheRelease) {
  const std::string bytes = numbered_bytes(5000);
  FedPipe pipe(bytes, 333);
  SequentialSource src(pipe.read_fd, true, {.memory_bound = 8000, .temp_dir = {}});
  EXPECT_EQ(read_all(src, 0, 700), bytes);
  EXPECT_EQ(read_all(src, 1234, 50), bytes.substr(1234));
  src.release_before(4000);
  src.release_before(10);  // a lower offset changes nothing
  EXPECT_EQ(read_all(src, 4000, 64), bytes.substr(4000));
  EXPECT_LT(src.memory_held(), size_t{2000});
  uint8_t b;
  EXPECT_EQ(src.read_at(3999, &b, 1), -1);
  EXPECT_EQ(src.error_reason(), "Illegal seek");
  EXPECT_FALSE(src.spilled());
}

// The search's way of reading: forward through a small buffer, now and then
// back to an earlier point, letting go of what lies before a point that
// trails behind; a tiny bound makes the kept bytes go to the temporary file
// and come back from it many times.
TEST(SequentialSource, SpillsPastTheBoundAndReadsBackFromMemoryAndFile) {
  const std::string bytes = numbered_bytes(200000);
  FedPipe pipe(bytes, 777);
  SequentialSource src(pipe.read_fd, true, {.memory_bound = 64, .temp_dir = {}});
  InputStream in(src, 16);
  std::string got;
  int64_t keep = 0;
  size_t most_in_file = 0;
  for (int c; (c = in.get()) >= 0;) {
    got.push_back(static_cast<char>(c));
    int64_t here = in.tell();
    if (here % 5000 == 0) {
      // Back to the oldest byte still kept, then forward again.
      int64_t back = keep;
      in.seek(back);
      for (int64_t i = back; i < here; ++i) {
        ASSERT_EQ(in.get(), static_cast<uint8_t>(bytes[static_cast<size_t>(i)])) << i;
      }
      keep = here - 3000;
      in.release_before(keep);
    }
    most_in_file = std::max(most_in_file, static_cast<size_t>(src.file_held()));
    EXPECT_LE(src.memory_held(), size_t{64});
  }
  EXPECT_FALSE(in.read_error()) << in.error_reason();
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(src.spilled());
  EXPECT_GT(most_in_file, size_t{3000});
  // Once everything in the file is let go, the file starts again empty.
  src.release_before(static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(src.file_held(), 0);
}

// Sources that share a budget keep no more than it together, beyond their
// own first blocks: the one that would pass it moves its bytes to its file,
// whatever its own bound allows. Two kept bytes stand far apart here: each
// source is read to its end and nothing is let go.
TEST(SequentialSource, SourcesThatShareABudgetKeepNoMoreThanItTogether) {
  constexpr size_t kBound = 8000;  // each source's own: blocks of 1000 bytes
  constexpr size_t kBlock = kBound / 8;
  constexpr size_t kShared = 5 * kBlock;
  KeepBudget budget(kShared);
  const std::string bytes = numbered_bytes(60000);
  FedPipe a_pipe(bytes, 333), b_pipe(bytes, 777);
  SequentialSource a(a_pipe.read_fd, true, {.memory_bound = kBound, .temp_dir = {}, .budget = &budget});
  SequentialSource b(b_pipe.read_fd, true, {.memory_bound = kBound, .temp_dir = {}, .budget = &budget});
  std::string got_a, got_b;
  uint8_t buf[250];
  for (int64_t at_a = 0, at_b = 0;;) {
    long n = a.read_at(at_a, buf, sizeof buf);
    if (n > 0) got_a.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n)), at_a += n;
    long m = b.read_at(at_b, buf, sizeof buf);
    if (m > 0) got_b.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m)), at_b += m;
    // Each may hold its own blocks (and the one it reads into) besides.
    const size_t own = (SequentialSource::kOwnBlocks + 1) * kBlock;
    EXPECT_LE(a.memory_held() + b.memory_held(), kShared + 2 * own);
    EXPECT_LE(budget.used(), kShared + kBlock);
    if (n <= 0 && m <= 0) break;
  }
  EXPECT_EQ(got_a, bytes);
  EXPECT_EQ(got_b, bytes);
  EXPECT_TRUE(a.spilled() || b.spilled());
  // Both read back whole from where they keep their bytes.
  EXPECT_EQ(read_all(a, 0, 999), bytes);
  EXPECT_EQ(read_all(b, 0, 999), bytes);
}

TEST(SequentialSource, AFailedSpillThrowsWithTheFolderAndTheSystemsReason) {
  const std::string bytes = numbered_bytes(1000);
  FedPipe pipe(bytes, 1000);
  std::string missing = ::testing::TempDir() + "/no-such-dir/deeper";
  SequentialSource src(pipe.read_fd, true, {.memory_bound = 64, .temp_dir = missing});
  InputStream in(src, 16);
  int64_t n = 0;
  try {
    while (in.get() >= 0) ++n;
    ADD_FAILURE() << "no failure";
  } catch (const SpillFailed& failed) {
    EXPECT_EQ(failed.folder, missing);
    EXPECT_EQ(failed.reason, "No such file or directory");
  }
  // What fitted in memory was read before the failure.
  EXPECT_GE(n, 56);
  EXPECT_LT(n, 1000);
}

TEST(SequentialSource, TheTemporaryDirectoryIsTmpdirElseTmp) {
  const char* saved = std::getenv("TMPDIR");
  std::string keep = saved ? saved : "";
  ::setenv("TMPDIR", "/somewhere", 1);
  EXPECT_EQ(temp_directory(), "/somewhere");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_directory(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_directory(), "/tmp");
  if (saved) ::setenv("TMPDIR", keep.c_str(), 1);
}

TEST(SequentialSource, ReasonsAreTheSystemsWords) {
  EXPECT_EQ(system_reason(ENOSPC), "No space left on device");
  EXPECT_EQ(system_reason(EACCES), "Permission denied");
}

}  // namespace
}  // namespace nolk
