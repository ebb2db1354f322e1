/*
 * Converts single characters between code page 932 and Unicode by range rules for ASCII and
 * half-width kana and by table lookup for the rest. Whole UTF-8 strings go through next_utf8 and
 * then unicode_to_cp932, one character at a time, up to the first failure. For bulk decoding the
 * encode table is also spread out into an array indexed by character, built once.
 */
#include "input/cp932_unicode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input/cp932_decode.h"
#include "input/sjis.h"

namespace nolk {

using namespace cp932_tables;

int32_t cp932_to_unicode(uint16_t code) {
  if (code < 0x80) return code;
  // Half-width kana lie in the same order in both sets: 0xB1 gives 0xFF61 + 0x10 = U+FF71.
  if (code >= 0xA1 && code <= 0xDF) return 0xFF61 + (code - 0xA1);
  // The single bytes left, 0x80..0xA0 and 0xE0..0xFF, are no characters alone.
  if (code < 0x100) return -1;
  unsigned lead = code >> 8;
  if (!is_sjis_lead(lead)) return -1;
  // decode_pair needs a lead byte, since it uses the lead's row unchecked; hence the test before
  // it. It gives 0 for a bad trail byte as well as for an empty cell.
  uint16_t u = decode_pair(lead, code & 0xFF);
  return u == 0 ? -1 : u;
}

int32_t unicode_to_cp932(char32_t c) {
  if (c < 0x80) return static_cast<int32_t>(c);
  if (c > 0xFFFF) return -1;
  const EncodeEntry* end = kEncode + std::size(kEncode);
  // The binary search relies on kEncode being sorted by rising unicode value.
  const EncodeEntry* it = std::lower_bound(
      kEncode, end, c, [](const EncodeEntry& e, char32_t key) { return e.unicode < key; });
  if (it == end || it->unicode != c) return -1;
  return it->cp932;
}

namespace {

// Writes c as UTF-8 at o; returns the end of what it wrote.
char* put_utf8(char* o, char32_t c) {
  if (c < 0x80) {
    *o++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *o++ = static_cast<char>(0xC0 | (c >> 6));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (c >> 18));
    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

}  // namespace

void append_utf8(char32_t c, std::string& out) {
  char buf[4];
  out.append(buf, static_cast<size_t>(put_utf8(buf, c) - buf));
}

// The caller must make sure that i < text.size(). On failure i stays where it was, so a caller
// that wants to go on must advance it itself.
int32_t next_utf8(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
  unsigned b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return static_cast<int32_t>(b0);
  }
  int extra;
  char32_t c;
  // The lowest code point that needs this length; anything below it is an overlong form.
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // The lead byte counts too: a three-byte character with two bytes left gives 2 <= 2 and fails
  // before any read past the end.
  if (text.size() - i <= static_cast<size_t>(extra)) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned b = byte(i + static_cast<size_t>(k));
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
  }
  // 0xE0 0x80 0x80 has the right shape but decodes to 0, below 0x800, and is refused here.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  i += static_cast<size_t>(extra) + 1;
  return static_cast<int32_t>(c);
}


EncodeResult utf8_to_cp932(std::string_view utf8, std::string& out) {
  size_t i = 0;
  while (i < utf8.size()) {
    int32_t c = next_utf8(utf8, i);
    // What was converted before the failure stays in out, here and for a character without a code.
    if (c < 0) return {EncodeResult::Status::kBadUtf8, 0};
    int32_t code = unicode_to_cp932(static_cast<char32_t>(c));
    if (code < 0) return {EncodeResult::Status::kNoCode, static_cast<char32_t>(c)};
    // The lead byte goes first: 0x8341 is written as 0x83, 0x41.
    if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return {};
}

const uint16_t* cp932_of_bmp() {
  // A function-local static, so the first call builds it, even with several threads calling, and
  // the pointer returned stays valid while the program runs.
  static const std::unique_ptr<uint16_t[]> table = [] {
    auto t = std::make_unique<uint16_t[]>(0x10000);
    // 0 cannot mark a missing code, as it is the code of U+0000.
    std::fill_n(t.get(), 0x10000, uint16_t{0xFFFF});
    for (uint16_t c = 0; c < 0x80; ++c) t[c] = c;
    for (const EncodeEntry& e : kEncode) t[e.unicode] = e.cp932;
    return t;
  }();
  return table.get();
}

}  // namespace nolk
