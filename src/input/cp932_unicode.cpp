#include "input/cp932_unicode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input/sjis.h"

namespace nolk {

namespace {

#include "input/cp932_table.inc"

constexpr int kTrailCount = 188;

// Row of kDecode for each lead byte and column for each trail byte; -1 for
// a byte that is neither.
constexpr std::array<int16_t, 256> kLeadRow = [] {
  std::array<int16_t, 256> rows{};
  for (unsigned b = 0; b < 256; ++b) {
    rows[b] = !is_sjis_lead(b) ? -1 : static_cast<int16_t>(b <= 0x9F ? b - 0x81 : b - 0xE0 + 31);
  }
  return rows;
}();
constexpr std::array<int16_t, 256> kTrailCol = [] {
  std::array<int16_t, 256> cols{};
  for (unsigned b = 0; b < 256; ++b) {
    cols[b] = !is_sjis_trail(b) ? -1 : static_cast<int16_t>(b <= 0x7E ? b - 0x40 : b - 0x41);
  }
  return cols;
}();

// The character of lead + trail for a lead byte, 0 when there is none.
constexpr uint16_t decode_pair(unsigned lead, unsigned trail) {
  int col = kTrailCol[trail];
  return col < 0 ? 0 : kDecode[kLeadRow[lead] * kTrailCount + col];
}

}  // namespace

int32_t cp932_to_unicode(uint16_t code) {
  if (code < 0x80) return code;
  if (code >= 0xA1 && code <= 0xDF) return 0xFF61 + (code - 0xA1);
  if (code < 0x100) return -1;
  unsigned lead = code >> 8;
  if (!is_sjis_lead(lead)) return -1;
  uint16_t u = decode_pair(lead, code & 0xFF);
  return u == 0 ? -1 : u;
}

int32_t unicode_to_cp932(char32_t c) {
  if (c < 0x80) return static_cast<int32_t>(c);
  if (c > 0xFFFF) return -1;
  const EncodeEntry* end = kEncode + std::size(kEncode);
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
  if (text.size() - i <= static_cast<size_t>(extra)) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned b = byte(i + static_cast<size_t>(k));
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  i += static_cast<size_t>(extra) + 1;
  return static_cast<int32_t>(c);
}

}  // namespace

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

void Cp932Names::convert(std::string_view name, std::string& out) const {
  size_t i = 0;
  while (i < name.size()) {
    int32_t c = next_utf8(name, i);
    int32_t code = c < 0 ? -1 : unicode_to_cp932(static_cast<char32_t>(c));
    if (c < 0) ++i;
    if (code < 0) {
      out.push_back('?');
      continue;
    }
    if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
}

namespace {

// The UTF-8 of a character packed for one store of four bytes: its bytes
// from the lowest, its length in the top byte (0: no character).
constexpr uint32_t pack_utf8(char32_t c) {
  if (c < 0x80) return 1u << 24 | c;
  if (c < 0x800) return 2u << 24 | (0x80 | (c & 0x3F)) << 8 | (0xC0 | (c >> 6));
  return 3u << 24 | (0x80 | (c & 0x3F)) << 16 | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0xE0 | (c >> 12));
}

// Each two-byte code: row kRow[lead], column the trail byte; 0 where code
// page 932 has no character, and in the last row, that of every byte that
// is no lead byte.
constexpr size_t kLeadCount = 60;
constexpr auto kRow = [] {
  std::array<uint16_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<uint16_t>((kLeadRow[b] < 0 ? kLeadCount : kLeadRow[b]) * 256);
  return t;
}();
constexpr auto kPairUtf8 = [] {
  std::array<uint32_t, (kLeadCount + 1) * 256> t{};
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (kLeadRow[lead] < 0) continue;
    for (unsigned trail = 0; trail < 256; ++trail) {
      if (uint16_t u = decode_pair(lead, trail)) t[kRow[lead] + trail] = pack_utf8(u);
    }
  }
  return t;
}();
inline uint32_t pair_utf8(unsigned lead, unsigned trail) { return kPairUtf8[kRow[lead] + trail]; }

// Each byte alone; 0 for a lead byte and for CR, which take more.
constexpr auto kByteUtf8 = [] {
  std::array<uint32_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    if (b == '\r' || is_sjis_lead(b)) continue;
    t[b] = pack_utf8(b < 0x80 ? b : b >= 0xA1 && b <= 0xDF ? 0xFF61 + (b - 0xA1) : kReplacementChar);
  }
  return t;
}();

inline char* put_packed(char* o, uint32_t u) {
  std::memcpy(o, &u, 4);  // the output has room past what counts
  return o + (u >> 24);
}

// Copies the run of ASCII bytes other than CR at p; returns its end. At
// least 16 bytes of room beyond what the run needs follow o.
inline const unsigned char* copy_ascii(const unsigned char* p, const unsigned char* end, char*& o) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    auto stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, cr))));
    if (stop) {
      auto k = static_cast<unsigned>(std::countr_zero(stop));
      o += k;
      return p + k;
    }
    p += 16;
    o += 16;
  }
#endif
  while (p < end && *p < 0x80 && *p != '\r') *o++ = static_cast<char>(*p++);
  return p;
}

}  // namespace

void Utf8Output::convert(std::string_view text, std::string& out) {
  // Held in locals: the stores through o could otherwise change them.
  int held_lead = lead_;
  bool held_cr = cr_;
  lead_ = -1;
  cr_ = false;
  // Piece by piece, so that the room made for each stays in the cache. A
  // byte gives at most three bytes of UTF-8; what was held back, at most
  // three more; and the stores write up to 16 bytes past what counts.
  constexpr size_t kPiece = 8 * 1024;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    size_t piece = std::min(kPiece, text.size() - at);
    size_t base = out.size();
    out.resize(base + most_bytes(piece));
    char* o = out.data() + base;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const auto* end = p + piece;
    if (held_cr && p < end) {
      held_cr = false;
      if (*p == '\n') {
        *o++ = '\n';
        ++p;
      } else {
        *o++ = '\r';
      }
    }
    while (p < end) {
      unsigned lead;
      if (held_lead >= 0) {
        lead = static_cast<unsigned>(held_lead);
        held_lead = -1;
      } else {
        unsigned b = *p;
        if (b < 0x80 && b != '\r') {
          p = copy_ascii(p, end, o);
          continue;
        }
        if (p + 1 < end) {
          if (uint32_t u = pair_utf8(b, p[1])) {
            // A run of two-byte characters: most of Japanese text.
            do {
              o = put_packed(o, u);
              p += 2;
            } while (p + 1 < end && (u = pair_utf8(p[0], p[1])) != 0);
            continue;
          }
        }
        ++p;
        if (uint32_t u = kByteUtf8[b]) {
          o = put_packed(o, u);
          continue;
        }
        if (b == '\r') {
          if (p == end) {
            held_cr = true;
          } else if (*p == '\n') {
            *o++ = '\n';
            ++p;
          } else {
            *o++ = '\r';
          }
          continue;
        }
        if (p == end) {
          held_lead = static_cast<int>(b);  // its trail byte comes with the next write
          break;
        }
        lead = b;
      }
      unsigned trail = *p;
      if (uint32_t u = pair_utf8(lead, trail)) {
        o = put_packed(o, u);
        ++p;
        continue;
      }
      o = put_packed(o, pack_utf8(kReplacementChar));
      // A trail byte that is no ASCII belonged to the broken code; an ASCII
      // byte, or a byte that cannot be a trail, is decoded again on its own.
      if (kTrailCol[trail] >= 0 && trail >= 0x80) ++p;
    }
    out.resize(static_cast<size_t>(o - out.data()));
  }
  lead_ = held_lead;
  cr_ = held_cr;
}

void Utf8Output::foreign(char32_t c, std::string& out) {
  finish(out);
  append_utf8(c, out);
}

const uint16_t* cp932_of_bmp() {
  static const std::unique_ptr<uint16_t[]> table = [] {
    auto t = std::make_unique<uint16_t[]>(0x10000);
    std::fill_n(t.get(), 0x10000, uint16_t{0xFFFF});
    for (uint16_t c = 0; c < 0x80; ++c) t[c] = c;
    for (const EncodeEntry& e : kEncode) t[e.unicode] = e.cp932;
    return t;
  }();
  return table.get();
}

void Utf8Output::finish(std::string& out) {
  if (lead_ >= 0) append_utf8(kReplacementChar, out);
  if (cr_) out.push_back('\r');
  lead_ = -1;
  cr_ = false;
}

}  // namespace nolk
