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
#include "platform/cpu.h"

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

// The block loops' table: each two-byte code at (lead & 0x3F) * 256 + trail
// (the lead bytes 0x81..0x9F and 0xE0..0xFC take rows 0x01..0x3C), 0 where
// code page 932 has no character; in row 0, each byte that is no lead byte
// alone, a CR as itself (the loops drop the CR of a CR LF before they look).
constexpr auto kUnits = [] {
  std::array<uint32_t, 64 * 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = kByteUtf8[b];
  t['\r'] = pack_utf8('\r');
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!is_sjis_lead(lead)) continue;
    for (unsigned trail = 0; trail < 256; ++trail) {
      if (uint16_t u = decode_pair(lead, trail)) t[(lead & 0x3F) * 256 + trail] = pack_utf8(u);
    }
  }
  return t;
}();

// Which bytes of a block of 64 begin a character, and which of those are
// lead bytes, from the bits of its lead-range bytes, CRs and LFs. In a
// stretch of lead-range bytes that begins a character every other byte is a
// lead byte, and after any other byte a character begins. `carry` is 1 when the
// block's first byte is the trail byte of the block before's last byte;
// `next_lf` whether the byte after the block is a LF. The CR of a CR LF
// begins nothing: it is dropped.
struct BlockStarts {
  uint64_t starts, leads;
};
inline BlockStarts block_starts(uint64_t lead_range, uint64_t crs, uint64_t lfs, uint64_t carry, bool next_lf) {
  constexpr uint64_t kEven = 0x5555555555555555;
  const uint64_t range = lead_range & ~carry;
  const uint64_t stretch_starts = range & ~(range << 1);
  // The stretches that begin at an odd bit: adding a bit at the start of
  // each of the others carries through it and clears it.
  const uint64_t odd_stretches = (range + (stretch_starts & kEven)) & range;
  const uint64_t leads = (odd_stretches & ~kEven) | (range & ~odd_stretches & kEven);
  const uint64_t crlf = crs & ((lfs >> 1) | static_cast<uint64_t>(next_lf) << 63);
  return {~((leads << 1) | carry | crlf), leads};
}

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

#if NOLK_HAVE_X86 && defined(__GNUC__)
#define NOLK_U8_WIDE_STEPS 1
// Converts 64 bytes at a time while more than 64 are left, without a branch
// between kinds of characters. The entry of each character that is no ASCII
// byte is looked up in kUnits one at a time, in the place of its first byte
// (the lead bytes' loop takes nothing else, so it needs no choice); then
// each 16 places are one register of entries, an ASCII byte's made on the
// spot, and their bytes of UTF-8 are pressed together. Returns where it
// stopped, at the start of a character: one that kUnits does not give (a
// lead byte without a trail byte that makes a character, which the careful
// loop replaces and decodes again), or the last 64 bytes or fewer.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))
const unsigned char* convert_blocks(const unsigned char* p, const unsigned char* end, char*& out) {
  char* o = out;
  uint64_t carry = 0;
  alignas(64) uint32_t entries[64];
  const __m512i one_byte = _mm512_set1_epi32(1 << 24);
  // Each byte of an entry as its place in the entry, and the place of the
  // entry's length for each byte.
  const __m512i places = _mm512_set1_epi32(0x03020100);
  alignas(64) static constexpr auto kLengthAt = [] {
    std::array<uint8_t, 64> t{};
    for (unsigned k = 0; k < 64; ++k) t[k] = static_cast<uint8_t>((k & 12) | 3);  // within each 16 bytes
    return t;
  }();
  const __m512i length_at = _mm512_load_si512(kLengthAt.data());
  while (end - p > 64) {
    const __m512i v = _mm512_loadu_si512(p);
    const uint64_t ascii = ~_mm512_movepi8_mask(v);
    const uint64_t crs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    if ((~ascii | crs | carry) == 0) {
      _mm512_storeu_si512(o, v);
      o += 64;
      p += 64;
      continue;
    }
    const uint64_t lead_range =
        _mm512_cmp_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0x81))),
                             _mm512_set1_epi8(0x9F - 0x81), _MM_CMPINT_LE) |
        _mm512_cmp_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
                             _mm512_set1_epi8(static_cast<char>(0xFC - 0xE0)), _MM_CMPINT_LE);
    const BlockStarts b =
        block_starts(lead_range, crs, _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')), carry, p[64] == '\n');
    for (uint64_t m = b.leads; m != 0; m &= m - 1) {
      const auto i = static_cast<unsigned>(std::countr_zero(m));
      uint16_t pair;
      std::memcpy(&pair, p + i, 2);
      entries[i] = kUnits[__builtin_bswap16(pair) & 0x3FFF];
    }
    const uint64_t others = b.starts & ~ascii & ~b.leads;
    for (uint64_t m = others; m != 0; m &= m - 1) {
      const auto i = static_cast<unsigned>(std::countr_zero(m));
      entries[i] = kUnits[p[i]];
    }
    for (unsigned g = 0; g < 64; g += 16) {
      const auto starts = static_cast<__mmask16>(b.starts >> g);
      const auto ascii_starts = static_cast<__mmask16>(starts & (ascii >> g));
      const __m512i bytes =
          _mm512_maskz_cvtepu8_epi32(ascii_starts, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g)));
      __m512i u = _mm512_maskz_mov_epi32(starts & ~ascii_starts, _mm512_load_si512(entries + g));
      u = _mm512_mask_or_epi32(u, ascii_starts, bytes, one_byte);
      __mmask16 taken = starts;
      if (const __mmask16 none = _mm512_mask_testn_epi32_mask(starts, u, u)) [[unlikely]] {
        // The characters before it go out; the careful loop takes it.
        taken = static_cast<__mmask16>(_blsmsk_u32(none) >> 1);
        u = _mm512_maskz_mov_epi32(taken, u);
      }
      // Byte k of a character's entry counts when k < its length.
      const __mmask64 keep = _mm512_cmplt_epu8_mask(places, _mm512_shuffle_epi8(u, length_at));
      const auto n = static_cast<unsigned>(_mm_popcnt_u64(keep));
      _mm512_mask_storeu_epi8(o, _cvtu64_mask64(_bzhi_u64(~uint64_t{0}, n)), _mm512_maskz_compress_epi8(keep, u));
      o += n;
      if (taken != starts) [[unlikely]] {
        out = o;
        return p + g + std::countr_zero(static_cast<unsigned>(starts & ~taken));
      }
    }
    carry = b.leads >> 63;
    p += 64;
  }
  out = o;
  return p + carry;
}
#endif

}  // namespace

void Utf8Output::convert(std::string_view text, std::string& out) {
  // Held in locals: the stores through o could otherwise change them.
#if defined(NOLK_U8_WIDE_STEPS)
  static const bool have_wide = cpu_has(CpuFeature::kAvx512vbmi2);
  const bool wide = have_wide && wide_steps_;
#endif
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
      // The block loop, then the careful loop for what it leaves: a block's
      // length from where it stopped, or the last 64 bytes or fewer.
      const unsigned char* careful_to = end;
#if defined(NOLK_U8_WIDE_STEPS)
      if (wide) {
        if (held_lead < 0) p = convert_blocks(p, end, o);
        if (end - p > 64) careful_to = p + 64;
      }
#endif
      while (p < careful_to) {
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
