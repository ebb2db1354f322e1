#include "search/unit_frequency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

struct CharWeight {
  uint16_t code;
  uint8_t weight;
};

#include "search/unit_frequency.inc"

double share(unsigned weight) { return std::ldexp(std::exp2(weight / 8.0), -32); }

// Every two-byte code gets the share of its entry, and a code without one
// (of a lead byte with entries or without) the share of weight 0.
TEST(UnitFrequency, EveryCodeGetsItsOwnEntry) {
  std::map<unsigned, unsigned> weights;
  for (const CharWeight& w : kCharWeight) weights[w.code] = w.weight;
  for (unsigned code = 0; code < 65536; ++code) {
    auto it = weights.find(code);
    ASSERT_EQ(nolk::char_share(static_cast<nolk::SjisCode>(code)), share(it == weights.end() ? 0 : it->second))
        << std::hex << code;
  }
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(nolk::byte_share(static_cast<uint8_t>(b)), share(kByteWeight[b]));
}

}  // namespace
