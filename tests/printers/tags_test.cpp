/*
 * Checks the tag writers by their exact bytes: each test hands its calls to a helper that runs
 * them on a fresh stream and returns what reached the sink.
 */
#include "printers/tags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nolk {
namespace {

template <typename F>
std::string written(F write) {
  StringSink sink;
  OutputStream out(sink);
  write(out);
  // The result is copied before out is destroyed, so bytes still buffered must be pushed out here.
  out.flush();
  return sink.bytes;
}

TEST(Tags, DecimalWithoutLeadingZeros) {
  // Inner and trailing zeros must stay, as in 10203 and 100.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},         {1, "1"},         {10, "10"},       {100, "100"},
      {10203, "10203"}, {65535, "65535"}, {65536, "65536"}, {UINT64_MAX, "18446744073709551615"},
  };
  for (auto [value, text] : cases) {
    EXPECT_EQ(written([&](OutputStream& o) { write_decimal(o, value); }), text) << value;
  }
}

TEST(Tags, DigitsUpToFifteenThenNothing) {
  std::string all = written([](OutputStream& o) {
    for (unsigned d = 0; d <= 16; ++d) write_digit(o, d);
    write_digit(o, 0x10A);  // only the low eight bits count
  });
  // 16 adds nothing after f; the last a is 0x10A cut to 0x0A, ten.
  EXPECT_EQ(all, "0123456789abcdefa");
}

TEST(Tags, NameBlankNumberColon) {
  const TagForm classic{.classic = true};
  EXPECT_EQ(written([&](OutputStream& o) {
              write_line_tag(o, classic, {.name = "dir/MEMO.TXT"}, 12, 0, kMatchSeparator);
            }),
            "dir/MEMO.TXT 12: ");
}

}  // namespace
}  // namespace nolk
