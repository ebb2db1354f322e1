// SequentialSource over a Windows pipe: bytes fed in pieces (fewer than on
// Linux, each read being a round trip to wine's server), kept past the
// memory bound in a temporary file that is gone once the source closes, and
// a spill that fails with the system's reason.
#include <windows.h>

#include <io.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/input_stream.h"
#include "platform/host.h"
#include "platform/sequential_source.h"
#include "test_support.h"

namespace nolk {
namespace {

size_t files_in(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(utf8_to_wide(dir))) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(WindowsSequentialSource, SpillsPastTheBoundAndTheTemporaryFileIsGoneOnClose) {
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  HANDLE r, w;
  ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(r), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  std::thread writer([w, &bytes] {
    for (size_t off = 0; off < bytes.size();) {
      DWORD n = 0;
      DWORD piece = static_cast<DWORD>(std::min<size_t>(997, bytes.size() - off));
      if (!::WriteFile(w, bytes.data() + off, piece, &n, nullptr) || n == 0) break;
      off += n;
    }
    ::CloseHandle(w);
  });
  std::string dir = testing::temp_dir() + "\\spill";
  std::filesystem::create_directories(utf8_to_wide(dir));
  {
    SequentialSource src(fd, true, {.memory_bound = 64, .temp_dir = dir});
    InputStream in(src, 16);
    std::string got;
    int64_t keep = 0;
    for (int c; (c = in.get()) >= 0;) {
      got.push_back(static_cast<char>(c));
      int64_t here = in.tell();
      if (here % 5000 == 0) {
        in.seek(keep);
        for (int64_t i = keep; i < here; ++i) ASSERT_EQ(in.get(), static_cast<uint8_t>(bytes[static_cast<size_t>(i)]));
        keep = here - 3000;
        in.release_before(keep);
      }
    }
    EXPECT_FALSE(in.read_error()) << in.error_reason();
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(src.spilled());
    EXPECT_EQ(files_in(dir), 1u);  // the spill file, while the source is open
  }
  writer.join();
  EXPECT_EQ(files_in(dir), 0u);
}

TEST(WindowsSequentialSource, AFolderThatCannotHoldTheSpillFailsTheReadWithTheReason) {
  std::string bytes(1000, 'x');
  HANDLE r, w;
  ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(r), _O_RDONLY | _O_BINARY);
  std::thread writer([w, &bytes] {
    DWORD n = 0;
    ::WriteFile(w, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::CloseHandle(w);
  });
  std::string missing = testing::temp_dir() + "\\no-such\\deeper";
  try {
    SequentialSource src(fd, true, {.memory_bound = 64, .temp_dir = missing});
    InputStream in(src, 16);
    while (in.get() >= 0) {
    }
    ADD_FAILURE() << "the spill did not fail";
  } catch (const SpillFailed& failed) {
    EXPECT_EQ(failed.folder, missing);
    EXPECT_EQ(failed.reason, system_reason(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(failed.reason, "error 3");
  }
  writer.join();
}

}  // namespace
}  // namespace nolk
