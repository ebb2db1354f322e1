#include "search/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace nolk {
namespace {

// The vector count sums byte-wide counters in rounds: lengths around the
// round sizes and past the point where a byte counter would wrap (255
// rounds of 128 bytes), with every byte a match at worst, and unaligned
// starts.
TEST(CountByte, AgreesWithAPlainCountAcrossRoundsAndWraps) {
  std::mt19937 rng(7);
  std::vector<uint8_t> random(3 * 255 * 128 + 300);
  for (auto& b : random) b = rng() % 4 == 0 ? '\r' : static_cast<uint8_t>(rng());
  const std::vector<uint8_t> all(random.size(), uint8_t{0x0D});
  const std::vector<uint8_t>* inputs[] = {&random, &all};
  for (const std::vector<uint8_t>* bytes : inputs) {
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 127u, 128u, 129u, 161u, 255u * 128, 255u * 128 + 1, 256u * 128 + 33, 3u * 255 * 128}) {
      for (size_t from : {0u, 1u, 17u}) {
        const uint8_t* d = bytes->data() + from;
        const auto want = static_cast<size_t>(std::count(d, d + n, uint8_t{'\r'}));
        EXPECT_EQ(count_byte(d, n, '\r'), want) << "length " << n << " from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace nolk
