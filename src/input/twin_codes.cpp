/*
 * Replaces two-byte codes by the one code of their character, looked up by binary search; a
 * rewritten text keeps its length.
 */
#include "input/twin_codes.h"

#include <algorithm>

namespace nolk {

SjisCode one_of_twins(SjisCode code) {
  // Needs TWIN_CODES sorted by ascending code; the search may stop at a larger code, hence the
  // equality test below.
  auto it = std::lower_bound(TWIN_CODES.begin(), TWIN_CODES.end(), code,
                             [](const TwinCode& t, SjisCode c) { return t.code < c; });
  return it != TWIN_CODES.end() && it->code == code ? it->one : code;
}

std::string twins_as_one(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    // Characters as the pattern is taken apart: a lead byte and any byte.
    if (is_sjis_lead(b) && i + 1 < text.size()) {
      const SjisCode one = one_of_twins(static_cast<SjisCode>(b * 256 + static_cast<uint8_t>(text[i + 1])));
      out.push_back(static_cast<char>(one >> 8));
      out.push_back(static_cast<char>(one & 0xFF));
      // The second byte may itself lie in the lead range, so it must not start a pair.
      ++i;
    } else {
      // A lead byte that ends the text is copied here too.
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace nolk
