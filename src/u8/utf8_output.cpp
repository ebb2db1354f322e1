#include "u8/utf8_output.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input/cp932_decode.h"
#include "input/cp932_unicode.h"
#include "input/sjis.h"

namespace nolk {

using namespace cp932_tables;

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

// Copies the stretch of ASCII bytes other than CR at p; returns its end. At
// least 16 bytes of room beyond what the stretch needs follow o.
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
            // A stretch of two-byte characters: most of Japanese text.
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

void Utf8Output::finish(std::string& out) {
  if (lead_ >= 0) append_utf8(kReplacementChar, out);
  if (cr_) out.push_back('\r');
  lead_ = -1;
  cr_ = false;
}

}  // namespace nolk
