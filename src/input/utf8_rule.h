// The UTF-8 sequence rule that every reader of stored UTF-8 shares (the
// decoder, the passing over of text that cannot hold an occurrence, and
// detection): what one step at a byte takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolk {

struct Utf8Sequence {
  size_t length = 1;  // bytes taken: one character, or one broken sequence
  char32_t code = 0;  // the character, when valid
  bool valid = false;
  bool cut = false;   // broken only because the bytes end there: more may follow
};

// The step at s[0] (left > 0 bytes from there). A broken sequence is its
// longest start of a valid one, at least one byte.
inline Utf8Sequence utf8_sequence(const uint8_t* s, size_t left) {
  const unsigned b = s[0];
  if (b < 0x80) return {1, b, true, false};
  size_t extra;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2, c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3, c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  size_t k = 1;
  for (; k <= extra && k < left; ++k) {
    const unsigned t = s[k];
    if (k == 1 ? (t < lo || t > hi) : (t & 0xC0) != 0x80) break;
    c = (c << 6) | (t & 0x3F);
  }
  if (k <= extra) return {k, 0, false, k >= left};
  return {extra + 1, c, true, false};
}

}  // namespace nolk
