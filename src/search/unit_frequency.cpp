#include "search/unit_frequency.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace nolk {

namespace {

struct CharWeight {
  uint16_t code;
  uint8_t weight;
};

#include "search/unit_frequency.inc"

// A weight w stands for a share of 2^(w / 8 - 32); 0 for none seen, which
// still counts a little, as text outside the corpus may hold it.
double share_of(uint8_t weight) { return std::ldexp(std::exp2(weight / 8.0), -32); }

}  // namespace

double byte_share(uint8_t byte) { return share_of(kByteWeight[byte]); }

double char_share(SjisCode code) {
  const CharWeight* end = std::end(kCharWeight);
  const CharWeight* it =
      std::lower_bound(std::begin(kCharWeight), end, code, [](const CharWeight& w, SjisCode c) { return w.code < c; });
  return share_of(it != end && it->code == code ? it->weight : 0);
}

}  // namespace nolk
