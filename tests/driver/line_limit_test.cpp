/*
 * Runs parse_line_limit over a table of texts, covering blanks, signs, trailing characters and
 * values beyond either end of int64_t.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "driver/driver.h"

namespace nolk {
namespace {

// The number of -F<l> and -K<l>, read from the option's third character on.
TEST(ParseLineLimit, ReadsLikeTheDecimalConversionButSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A space or tab may lead, a line feed may not. One sign must touch the digits, so "- 3" and
  // "+-3" give 0, and reading stops at the first other character: "12x34" gives 12.
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"", 0},
      {"x3", 0},
      {"3", 3},
      {"-3", -3},
      {"+3", 3},
      {" \t 12", 12},
      {"12x34", 12},
      {"- 3", 0},
      {"\n3", 0},
      {"+-3", 0},
      {"0065536", 65536},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_line_limit(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace nolk
