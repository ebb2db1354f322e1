#include "search/unit_frequency.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace nolk {

namespace {

struct CharWeight {
  uint16_t code;
  uint8_t weight;
};

#include "search/unit_frequency.inc"

// Where each lead byte's characters begin in kCharWeight (sorted by code):
// those of byte b lie in [kLeadStart[b], kLeadStart[b + 1]).
constexpr std::array<uint16_t, 257> lead_starts() {
  std::array<uint16_t, 257> starts{};
  size_t i = 0;
  for (unsigned b = 0; b <= 256; ++b) {
    while (i < std::size(kCharWeight) && kCharWeight[i].code >> 8 < b) ++i;
    starts[b] = static_cast<uint16_t>(i);
  }
  return starts;
}
constexpr std::array<uint16_t, 257> kLeadStart = lead_starts();
static_assert(std::size(kCharWeight) < 65536);

// A weight w stands for a share of 2^(w / 8 - 32); 0 for none seen, which
// still counts a little, as text outside the corpus may hold it. Worked out
// once for every weight: a plan asks for tens of thousands of shares.
double share_of(uint8_t weight) {
  static const std::array<double, 256> shares = [] {
    std::array<double, 256> s{};
    for (unsigned w = 0; w < 256; ++w) s[w] = std::ldexp(std::exp2(w / 8.0), -32);
    return s;
  }();
  return shares[weight];
}

}  // namespace

double byte_share(uint8_t byte) { return share_of(kByteWeight[byte]); }

double char_share(SjisCode code) {
  unsigned lead = (code >> 8) & 0xFF;
  const CharWeight* end = kCharWeight + kLeadStart[lead + 1];
  const CharWeight* it = std::lower_bound(kCharWeight + kLeadStart[lead], end, code,
                                          [](const CharWeight& w, SjisCode c) { return w.code < c; });
  return share_of(it != end && it->code == code ? it->weight : 0);
}

}  // namespace nolk
