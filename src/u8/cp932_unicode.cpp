/*
 * Converts between code page 932 and Unicode in both directions, by table lookup one way and
 * binary search the other. The UTF-8 to code page 932 path decodes strictly and stops at the first
 * character it can't convert. The opposite path takes text in pieces of any size: a lead byte or
 * CR at the end of one call is held in the object until the next, so finish() must follow the last
 * piece.
 */
#include "u8/cp932_unicode.h"

#include <algorithm>

#include "input/sjis.h"

namespace nolk::u8 {

namespace {

#include "u8/cp932_table.inc"

// Trail bytes run 0x40..0x7E (63) and 0x80..0xFC (125); 0x7F is skipped, which is why trail_index
// subtracts one more above it. Code 0x82A0 has lead index 1 and trail index 95, so its entry is
// 188 + 95 = 283.
constexpr int kTrailCount = 188;

int lead_index(unsigned lead) { return lead <= 0x9F ? static_cast<int>(lead - 0x81) : static_cast<int>(lead - 0xE0 + 31); }
int trail_index(unsigned trail) { return trail <= 0x7E ? static_cast<int>(trail - 0x40) : static_cast<int>(trail - 0x41); }

}  // namespace

int32_t cp932_to_unicode(uint16_t code) {
  if (code < 0x80) return code;
  if (code >= 0xA1 && code <= 0xDF) return 0xFF61 + (code - 0xA1);
  if (code < 0x100) return -1;
  unsigned lead = code >> 8;
  unsigned trail = code & 0xFF;
  // Keeps the table index in range: both index functions assume a valid byte.
  if (!is_sjis_lead(lead) || !is_sjis_trail(trail)) return -1;
  uint16_t u = kDecode[lead_index(lead) * kTrailCount + trail_index(trail)];
  return u == 0 ? -1 : u;
}

int32_t unicode_to_cp932(char32_t c) {
  if (c < 0x80) return static_cast<int32_t>(c);
  if (c > 0xFFFF) return -1;
  const EncodeEntry* end = kEncode + std::size(kEncode);
  // Relies on kEncode being sorted by ascending `unicode`.
  const EncodeEntry* it = std::lower_bound(
      kEncode, end, c, [](const EncodeEntry& e, char32_t key) { return e.unicode < key; });
  if (it == end || it->unicode != c) return -1;
  return it->cp932;
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// Decodes one UTF-8 character at text[i], strictly (no overlong forms, no
// surrogates, nothing past U+10FFFF); advances i. -1 when the bytes there are
// not UTF-8.
int32_t next_utf8(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
  unsigned b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return static_cast<int32_t>(b0);
  }
  int extra;
  char32_t c;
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
  // Needs the first byte and `extra` more, so a character cut off by the end of the text fails
  // before any read past it.
  if (text.size() - i <= static_cast<size_t>(extra)) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned b = byte(i + static_cast<size_t>(k));
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms that the first byte allows, such as E0 80 80, which decodes
  // to 0. On every failure i stays where it was.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  i += static_cast<size_t>(extra) + 1;
  return static_cast<int32_t>(c);
}

}  // namespace

// On failure `out` keeps the characters converted before the bad one.
EncodeResult utf8_to_cp932(std::string_view utf8, std::string& out) {
  size_t i = 0;
  while (i < utf8.size()) {
    int32_t c = next_utf8(utf8, i);
    if (c < 0) return {EncodeResult::kBadUtf8, 0};
    int32_t code = unicode_to_cp932(static_cast<char32_t>(c));
    if (code < 0) return {EncodeResult::kNoCode, static_cast<char32_t>(c)};
    if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return {};
}

void Utf8Output::convert(std::string_view text, std::string& out) {
  for (char ch : text) {
    unsigned b = static_cast<unsigned char>(ch);
    // A CR waits for the byte after it: before LF it is dropped, otherwise it is written and that
    // byte is then handled as usual.
    if (cr_) {
      cr_ = false;
      if (b == '\n') {
        out.push_back('\n');
        continue;
      }
      out.push_back('\r');
    }
    if (lead_ >= 0) {
      unsigned lead = static_cast<unsigned>(lead_);
      lead_ = -1;
      if (is_sjis_trail(b)) {
        int32_t u = cp932_to_unicode(static_cast<uint16_t>(lead << 8 | b));
        if (u >= 0) {
          append_utf8(static_cast<char32_t>(u), out);
          continue;
        }
        append_utf8(kReplacementChar, out);
        // An ASCII byte after a lead byte is most likely a character of its
        // own; any other trail byte belonged to the broken code.
        if (b >= 0x80) continue;
      } else {
        // The byte can't be a trail, so it goes on below as a character of its own: 0x82 then LF
        // gives the replacement character and a line end.
        append_utf8(kReplacementChar, out);
      }
    }
    if (is_sjis_lead(b)) {
      lead_ = static_cast<int>(b);
    } else if (b == '\r') {
      cr_ = true;
    } else {
      int32_t u = cp932_to_unicode(static_cast<uint16_t>(b));
      append_utf8(u >= 0 ? static_cast<char32_t>(u) : kReplacementChar, out);
    }
  }
}

void Utf8Output::finish(std::string& out) {
  // At most one of the two is pending, since convert() clears both before it sets either.
  if (lead_ >= 0) append_utf8(kReplacementChar, out);
  if (cr_) out.push_back('\r');
  lead_ = -1;
  cr_ = false;
}

}  // namespace nolk::u8
