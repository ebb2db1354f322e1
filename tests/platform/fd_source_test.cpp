// FdSource: reads of a regular file through its descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/host.h"
#include "test_support.h"

namespace nolk {
namespace {

std::string read_all(FdSource& src) {
  std::string got;
  uint8_t buf[64];
  for (long n; (n = src.read_at(static_cast<int64_t>(got.size()), buf, sizeof buf)) > 0;) {
    got.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return got;
}

void append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A read that ends short at the size the file was opened with is its end:
// bytes added after it are not read. Bytes added before the first read are,
// since that read ends past the size.
TEST(FdSource, AShortReadAtTheOpenedSizeEndsTheFile) {
  std::string path = testing::write_temp_file("fd_source_end", "abc\r\n");
  FdSource src(::open(path.c_str(), O_RDONLY), 0, true);
  uint8_t buf[64];
  ASSERT_EQ(src.read_at(0, buf, sizeof buf), 5);
  append(path, "more\r\n");
  EXPECT_EQ(src.read_at(5, buf, sizeof buf), 0);
  // Read again from the start, the end stays where it was seen.
  EXPECT_EQ(src.read_at(2, buf, 3), 3);
  EXPECT_EQ(src.read_at(5, buf, sizeof buf), 0);

  FdSource grown(::open(path.c_str(), O_RDONLY), 0, true);
  append(path, "last\r\n");
  EXPECT_EQ(read_all(grown), "abc\r\nmore\r\nlast\r\n");

  // A read that fills what was asked leaves the end to the next read.
  std::string exact = testing::write_temp_file("fd_source_exact", std::string(64, 'x'));
  FdSource full(::open(exact.c_str(), O_RDONLY), 0, true);
  ASSERT_EQ(full.read_at(0, buf, sizeof buf), 64);
  append(exact, "y");
  EXPECT_EQ(full.read_at(64, buf, sizeof buf), 1);
}

}  // namespace
}  // namespace nolk
