// How often units occur in Japanese text, from a count over the bench
// corpus's prose (unit_frequency.inc, made by gen_unit_frequency.py). The
// fast engine scans for the pattern character whose units are rarest, so
// that its scan stops as seldom as it can. Speed only: no share changes what
// a search finds.
#pragma once

#include <cstdint>

#include "input/sjis.h"

namespace nolk {

// The share of a text's bytes that have this value, wherever they stand (in
// a two-byte character too: a scan for a one-byte unit stops at each).
double byte_share(uint8_t byte);

// The share of a text's bytes where this two-byte character begins.
double char_share(SjisCode code);

}  // namespace nolk
