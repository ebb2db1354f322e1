#include "input/decoding_source.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "input/cp932_unicode.h"
#include "input/sjis.h"
#include "input/utf8_rule.h"
#include "platform/byte_search.h"
#include "platform/cpu.h"

namespace nolk {

namespace {

#include "input/jisx0212_table.inc"

// The view's units of first byte 0x00.
std::array<int32_t, 256> view_nul_row() {
  std::array<int32_t, 256> row;
  row.fill(EquivLookup::kNone);
  row[kViewForeign] = kForeignCode;
  row[kViewNul] = 0;
  row[kViewStored] = 0;
  for (unsigned p = kViewPieceFirst; p <= kViewPieceLast; ++p) row[p] = 0;
  return row;
}

// The code page 932 code of each JIS X 0208 code (row and cell 1..94, at
// (row - 1) * 94 + cell - 1), 0 where code page 932 has no character. A
// character that code page 932 has twice (NEC row 13, the NEC-selected IBM
// extensions of rows 89..92) gets the code its converter writes, as it does
// from Unicode.
const uint16_t* jis0208_codes() {
  static const std::unique_ptr<uint16_t[]> table = [] {
    auto t = std::make_unique<uint16_t[]>(94 * 94);
    const uint16_t* bmp = cp932_of_bmp();
    for (unsigned row = 1; row <= 94; ++row) {
      for (unsigned cell = 1; cell <= 94; ++cell) {
        int32_t u = cp932_to_unicode(jis_to_sjis(row, cell));
        t[(row - 1) * 94 + cell - 1] = u < 0 ? 0 : bmp[u];
      }
    }
    return t;
  }();
  return table.get();
}

// The characters of the Basic Multilingual Plane that code page 932 takes
// for one of its own (its code reads as another character), a bit each.
const uint64_t* taken_for_others() {
  static const std::unique_ptr<uint64_t[]> bits = [] {
    auto b = std::make_unique<uint64_t[]>(0x10000 / 64);
    const uint16_t* bmp = cp932_of_bmp();
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (bmp[c] != 0xFFFF && cp932_to_unicode(bmp[c]) != static_cast<int32_t>(c)) b[c >> 6] |= uint64_t{1} << (c & 63);
    }
    return b;
  }();
  return bits.get();
}

// The view's bytes of each character of the Basic Multilingual Plane that
// the view writes as its code page 932 code alone: code page 932 has it,
// reads it back as itself, and it is no NUL. 0 for the rest, which take a
// mark (ViewWriter::unicode). An entry holds the bytes in the order they
// are written, the first in the low byte; a code of one byte has 0 after
// it (a second byte is never 0).
const uint16_t* plain_view_codes() {
  static const std::unique_ptr<uint16_t[]> table = [] {
    // One entry more: the vector steps read four bytes at each entry.
    auto t = std::make_unique<uint16_t[]>(0x10000 + 1);
    const uint16_t* bmp = cp932_of_bmp();
    const uint64_t* taken = taken_for_others();
    t[0] = 0;
    t[0x10000] = 0;
    for (char32_t c = 1; c < 0x10000; ++c) {
      uint16_t k = bmp[c];
      if (k == 0xFFFF || ((taken[c >> 6] >> (c & 63)) & 1)) {
        t[c] = 0;
      } else {
        t[c] = k > 0xFF ? static_cast<uint16_t>((k & 0xFF) << 8 | k >> 8) : k;
      }
    }
    return t;
  }();
  return table.get();
}

// Writes a plain_view_codes entry at o, which has room for two bytes.
inline void put_plain(uint16_t e, uint8_t*& o) {
  o[0] = static_cast<uint8_t>(e);
  o[1] = static_cast<uint8_t>(e >> 8);
  o += 1 + (e > 0xFF);
}

// Copies the ASCII bytes from s[i] on (no NUL among them) to o, eight at a
// time while it can; returns how many.
inline size_t copy_ascii(const uint8_t* s, size_t i, size_t n, uint8_t*& o) {
  const size_t from = i;
  constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if ((w & kHigh) || ((w - kOnes) & ~w & kHigh)) break;
    std::memcpy(o, &w, 8);
    o += 8;
    i += 8;
  }
  while (i < n && s[i] < 0x80 && s[i] != 0) *o++ = s[i++];
  return i - from;
}

// Writes view bytes at o, which has room for kViewForeignBytes.
struct ViewWriter {
  uint8_t* o;
  const uint16_t* bmp;
  const uint16_t* jis;
  const uint64_t* taken;
  const uint16_t* plain;

  void foreign(char32_t c, uint8_t kind = kViewForeign) {
    o[0] = kViewMark;
    o[1] = kind;
    o[2] = kViewMark;
    o[3] = static_cast<uint8_t>(kViewPieceFirst + ((c >> 14) & 0x7F));
    o[4] = kViewMark;
    o[5] = static_cast<uint8_t>(kViewPieceFirst + ((c >> 7) & 0x7F));
    o[6] = kViewMark;
    o[7] = static_cast<uint8_t>(kViewPieceFirst + (c & 0x7F));
    o += kViewForeignBytes;
  }
  void invalid() { foreign(kReplacementChar); }
  void code(uint16_t code) {
    if (code > 0xFF) *o++ = static_cast<uint8_t>(code >> 8);
    *o++ = static_cast<uint8_t>(code & 0xFF);
  }
  void byte(uint8_t b) {
    if (b == 0) {
      o[0] = kViewMark;
      o[1] = kViewNul;
      o += 2;
    } else {
      *o++ = b;
    }
  }
  void unicode(char32_t c) {
    if (c < 0x80) return byte(static_cast<uint8_t>(c));
    uint16_t k = c < 0x10000 ? bmp[c] : 0xFFFF;
    if (k == 0xFFFF) return foreign(c);
    // A character code page 932 takes for one of its own: the output
    // writes the stored one.
    if ((taken[c >> 6] >> (c & 63)) & 1) foreign(c, kViewStored);
    code(k);
  }
  // A JIS X 0208 code (row, cell 1..94), or an invalid sequence where code
  // page 932 has no character there. A character that code page 932 has
  // twice (NEC row 13, the NEC-selected IBM extensions of rows 89..92) reads
  // as the code its converter writes, as it does from Unicode.
  void jis0208(unsigned row, unsigned cell) {
    uint16_t c = jis[(row - 1) * 94 + cell - 1];
    if (c == 0) return invalid();
    o[0] = static_cast<uint8_t>(c >> 8);  // always two bytes
    o[1] = static_cast<uint8_t>(c);
    o += 2;
  }
  void jis0212(unsigned row, unsigned cell) {
    char32_t u = kJisX0212[(row - 1) * 94 + (cell - 1)];
    if (u == 0) return invalid();
    unicode(u);
  }
};

bool euc_high(unsigned b) { return b >= 0xA1 && b <= 0xFE; }

// The code page 932 code of JIS X 0208 by row and cell arithmetic, from the
// EUC-JP bytes (lead and trail 0xA1..0xFE), as the vector steps compute it.
constexpr uint16_t euc_arithmetic(unsigned lead, unsigned trail) {
  unsigned first = ((lead - 1) >> 1) + (lead <= 0xDE ? 0x31 : 0x71);
  unsigned second = (lead & 1) ? trail - 0x61 + (trail >= 0xE0 ? 1 : 0) : trail - 2;
  return static_cast<uint16_t>(first << 8 | second);
}

// For each EUC-JP lead byte, the highest trail byte up to which every cell
// of its row reads as euc_arithmetic tells (0xA0 when not even the first
// does). The vector steps decode a pair only where its trail lies within
// its row's limit. Kept twice over: by the lead's high nibble (0xA..0xF)
// and low nibble, twice for the two lanes of a 32-byte vector; and by the
// lead's low 7 bits for the 64-byte steps, with the first byte of each
// lead's code page 932 codes beside it.
struct EucRowLimits {
  alignas(32) uint8_t by_high[6][32];
  alignas(64) uint8_t by_low7[128];
  alignas(64) uint8_t first_byte[128];
};

const EucRowLimits& euc_row_limits() {
  static const EucRowLimits limits = [] {
    EucRowLimits l{};
    std::memset(l.by_low7, 0xA0, sizeof l.by_low7);
    const uint16_t* jis = jis0208_codes();
    for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) {
      unsigned trail = 0xA1;
      while (trail <= 0xFE && jis[(lead - 0xA1) * 94 + (trail - 0xA1)] == euc_arithmetic(lead, trail)) ++trail;
      auto limit = static_cast<uint8_t>(trail - 1);
      l.by_high[(lead >> 4) - 0xA][lead & 0xF] = limit;
      l.by_high[(lead >> 4) - 0xA][16 + (lead & 0xF)] = limit;
      l.by_low7[lead & 0x7F] = limit;
      l.first_byte[lead & 0x7F] = static_cast<uint8_t>(euc_arithmetic(lead, 0xA1) >> 8);
    }
    return l;
  }();
  return limits;
}

// Where the vector steps stop in a block of EUC-JP bytes, from the block's
// masks (bit k: byte k; `carry`: byte 0 is the trail of a lead that ended
// the block before): the first character that is not ASCII (but NUL) or a
// JIS X 0208 pair within its row's limit, as an offset from the block's
// start (-1: the lead that ended the block before); kBits when there is
// none. A lead in the last byte goes with the next block. In a stretch of
// high bytes leads and trails alternate from its start: adding the start
// bit of each stretch that starts at an even bit clears that stretch, which
// marks the stretches whose leads are at even bits. `out` marks the high
// bytes out of 0xA1..0xFE, `over` the bytes past the limit of the row that
// the byte before them leads (it counts at trails); a fault at a trail stops
// the vector steps at its lead.
template <typename Mask>
inline ptrdiff_t euc_plain_prefix(Mask high, Mask nul, Mask out, Mask over, Mask carry, Mask& leads) {
  constexpr Mask kEven = static_cast<Mask>(0x5555555555555555ull), kOdd = static_cast<Mask>(~kEven);
  constexpr unsigned kBits = sizeof(Mask) * 8;
  constexpr Mask kLast = Mask{1} << (kBits - 1);
  const Mask starts = high & static_cast<Mask>(~((high << 1) | carry));
  const Mask even_stretches = static_cast<Mask>(((high + (starts & kEven)) ^ high) & high);
  leads = (even_stretches & kEven) | (high & ~even_stretches & kOdd);
  const Mask trails = high & ~leads;
  const Mask bad_trails = (out | over) & trails;
  if (carry & (bad_trails | ~high)) return -1;
  const Mask faults = (leads & static_cast<Mask>(~((trails >> 1) | kLast))) | nul | (out & leads) | (bad_trails >> 1);
  return faults ? std::countr_zero(faults) : kBits;
}

#if NOLK_HAVE_X86

// Bit k of m as byte k of a vector: 0xFF or 0.
__attribute__((target("avx2"))) inline __m256i bits_to_bytes(uint32_t m) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                          3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
  __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), spread);
  return _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
}

// Each byte's predecessor: byte k of the result is byte k - 1 of v, 0 at 0.
__attribute__((target("avx2"))) inline __m256i bytes_before(__m256i v) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}

// Bytes of v at least `low`, as 0xFF.
__attribute__((target("avx2"))) inline __m256i at_least(__m256i v, uint8_t low) {
  return _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(static_cast<char>(low))), v);
}

// The highest trail byte of each byte's row (EUC-JP bytes), the row told
// by the lead byte before it: the six tables looked up by the low nibble,
// one chosen by bits 4, 5 and 6 (high nibbles 0xA..0xF).
__attribute__((target("avx2"))) inline __m256i row_limits_of(__m256i before, const EucRowLimits& limits) {
  const __m256i low_nibble = _mm256_and_si256(before, _mm256_set1_epi8(0x0F));
  __m256i t[6];
  for (int h = 0; h < 6; ++h) {
    t[h] = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(limits.by_high[h])), low_nibble);
  }
  // blendv takes the top bit of each byte: bit 4, 5 or 6 shifted there.
  const __m256i bit4 = _mm256_slli_epi16(before, 3), bit5 = _mm256_slli_epi16(before, 2),
                bit6 = _mm256_slli_epi16(before, 1);
  const __m256i ab = _mm256_blendv_epi8(t[0], t[1], bit4);
  const __m256i cd = _mm256_blendv_epi8(t[2], t[3], bit4);
  const __m256i ef = _mm256_blendv_epi8(t[4], t[5], bit4);
  return _mm256_blendv_epi8(ab, _mm256_blendv_epi8(cd, ef, bit5), bit6);
}

// The code page 932 bytes of JIS X 0208 characters in EUC-JP bytes v, for
// the bytes that are leads and for those that are trails (euc_arithmetic).
__attribute__((target("avx2"))) inline __m256i euc_lead_view(__m256i v) {
  // ((lead - 1) >> 1) + 0x31, or + 0x71 past row 62 (0xDE).
  return _mm256_add_epi8(_mm256_avg_epu8(_mm256_sub_epi8(v, _mm256_set1_epi8(2)), _mm256_setzero_si256()),
                         _mm256_blendv_epi8(_mm256_set1_epi8(0x31), _mm256_set1_epi8(0x71), at_least(v, 0xDF)));
}
__attribute__((target("avx2"))) inline __m256i euc_trail_view(__m256i v, __m256i before) {
  // After an odd lead (an odd row) trail - 0x61, one more from 0xE0 on;
  // after an even one trail - 2.
  const __m256i odd_row = _mm256_cmpeq_epi8(_mm256_and_si256(before, _mm256_set1_epi8(1)), _mm256_set1_epi8(1));
  const __m256i odd_out = _mm256_sub_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(0x61)), at_least(v, 0xE0));
  return _mm256_blendv_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(2)), odd_out, odd_row);
}

// Decodes EUC-JP in blocks of 32 bytes from s, starting at a character
// boundary, while they hold ASCII (no NUL) and JIS X 0208 characters within
// their rows' limits: their view is as long as they are, each character's
// code page 932 code in its place. Returns the stored bytes used, up to the
// first character that the blocks do not take (see euc_plain_prefix); the
// caller decodes on from there.
__attribute__((target("avx2,bmi"))) size_t euc_blocks(const uint8_t* s, size_t n, uint8_t*& out,
                                                      const EucRowLimits& limits) {
  const __m256i zero = _mm256_setzero_si256();
  uint8_t* o = out;
  size_t i = 0;
  // A lead in the last byte of a block: its trail begins the next one.
  uint32_t carry = 0;
  __m256i last = zero;
  for (; i + 32 <= n; i += 32, o += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(v));
    // High bytes are 0xA1..0xFE (-0x5F..-2 as signed bytes).
    const __m256i in_range = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-0x60)),
                                              _mm256_cmpgt_epi8(_mm256_set1_epi8(-1), v));
    const auto out_of_range = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(in_range, v)));
    const auto nul = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
    const __m256i before = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(last, v, 0x21), 15);
    const __m256i limit = row_limits_of(before, limits);
    const auto over =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, limit), limit)));
    uint32_t leads = 0;
    const ptrdiff_t k = euc_plain_prefix<uint32_t>(high, nul, out_of_range, over, carry, leads);
    __m256i view = _mm256_blendv_epi8(v, euc_trail_view(v, before), v);
    view = _mm256_blendv_epi8(view, euc_lead_view(v), bits_to_bytes(leads));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), view);
    if (k < 32) {
      out = o + k;
      return static_cast<size_t>(static_cast<ptrdiff_t>(i) + k);
    }
    carry = leads >> 31;
    last = v;
  }
  // A lead left without its trail goes with what follows.
  out = o - carry;
  return i - carry;
}

// The same 64 bytes a step (AVX-512 with the byte permutes), each byte's
// row limit and lead's code page 932 byte looked up in 128-byte tables.
__attribute__((target("avx512f,avx512bw,avx512vbmi,bmi"))) size_t euc_blocks_64(const uint8_t* s, size_t n,
                                                                                uint8_t*& out,
                                                                                const EucRowLimits& limits) {
  const __m512i limit_lo = _mm512_load_si512(limits.by_low7), limit_hi = _mm512_load_si512(limits.by_low7 + 64);
  const __m512i first_lo = _mm512_load_si512(limits.first_byte), first_hi = _mm512_load_si512(limits.first_byte + 64);
  // Byte k - 1 at k, and the last byte of the block before at 0.
  const __m512i back_one = _mm512_set_epi8(62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                           43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
                                           24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,
                                           4, 3, 2, 1, 0, 127);
  uint8_t* o = out;
  size_t i = 0;
  uint64_t carry = 0;
  __m512i last = _mm512_setzero_si512();
  for (; i + 64 <= n; i += 64, o += 64) {
    const __m512i v = _mm512_loadu_si512(s + i);
    const uint64_t high = _mm512_movepi8_mask(v);
    const uint64_t in_range =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xA1))), _mm512_set1_epi8(0x5D));
    const uint64_t nul = _mm512_testn_epi8_mask(v, v);
    const __m512i before = _mm512_permutex2var_epi8(v, back_one, last);
    const uint64_t over = _mm512_cmpgt_epu8_mask(v, _mm512_permutex2var_epi8(limit_lo, before, limit_hi));
    uint64_t leads = 0;
    const ptrdiff_t k = euc_plain_prefix<uint64_t>(high, nul, high & ~in_range, over, carry, leads);
    // Trails after an odd lead (an odd row): trail - 0x61, one more from
    // 0xE0 on; after an even one trail - 2.
    const __m512i odd_out = _mm512_mask_sub_epi8(_mm512_sub_epi8(v, _mm512_set1_epi8(0x61)),
                                                 _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
                                                 _mm512_sub_epi8(v, _mm512_set1_epi8(0x61)), _mm512_set1_epi8(-1));
    const __m512i trail_view = _mm512_mask_blend_epi8(_mm512_test_epi8_mask(before, _mm512_set1_epi8(1)),
                                                      _mm512_sub_epi8(v, _mm512_set1_epi8(2)), odd_out);
    __m512i view = _mm512_mask_blend_epi8(high & ~leads, v, trail_view);
    view = _mm512_mask_blend_epi8(leads, view, _mm512_permutex2var_epi8(first_lo, v, first_hi));
    _mm512_storeu_si512(o, view);
    if (k < 64) {
      out = o + k;
      return static_cast<size_t>(static_cast<ptrdiff_t>(i) + k);
    }
    carry = leads >> 63;
    last = v;
  }
  out = o - carry;
  return i - carry;
}

// Decodes ISO-2022-JP in blocks of 32 bytes from s while the set in force
// reads them as their view's length: in ASCII or JIS X 0201 Roman, bytes
// 0x01..0x7F but ESC, as they are; in JIS X 0208 (kKanji), pairs of bytes
// 0x21..0x7E from a character boundary on, within their rows' limits (the
// bytes of EUC-JP less 0x80). Stops before the first byte that reads
// otherwise; returns the stored bytes used.
template <bool kKanji>
__attribute__((target("avx2"))) size_t iso_blocks(const uint8_t* s, size_t n, uint8_t*& out,
                                                  const EucRowLimits& limits) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i high_bit = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i even = _mm256_set1_epi16(0x00FF);
  uint8_t* o = out;
  size_t i = 0;
  while (i + 32 <= n) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    uint32_t plain;
    __m256i view = v;
    if (!kKanji) {
      const __m256i ok = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1B)), _mm256_cmpgt_epi8(v, zero));
      plain = static_cast<uint32_t>(_mm256_movemask_epi8(ok));
    } else {
      const __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(0x20)),
                                          _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7F), v));
      const __m256i x = _mm256_or_si256(v, high_bit);
      const __m256i before = bytes_before(x);
      const __m256i limit = row_limits_of(before, limits);
      // Leads (even bytes) need no limit; trails must be within theirs.
      const __m256i within = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(x, limit), limit), even);
      plain = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ok, within)));
      view = _mm256_blendv_epi8(euc_trail_view(x, before), euc_lead_view(x), even);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), view);
    size_t k = plain == 0xFFFFFFFFu ? 32 : static_cast<size_t>(std::countr_one(plain));
    if (kKanji) k &= ~size_t{1};
    o += k;
    i += k;
    if (k < 32) break;
  }
  out = o;
  return i;
}

#endif

// Whether the vector steps may run: the processor has them, and the state
// allows them (tests compare them with the steps one character at a time).
bool vector_steps(const DecodeState& state) {
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  return avx2 && state.vectors;
#else
  (void)state;
  return false;
#endif
}

#if NOLK_HAVE_X86
// Whether the vector steps may be 64 bytes wide (AVX-512 with the byte
// permutes and compress).
bool wide_steps(const DecodeState& state) {
  static const bool avx512 = cpu_has(CpuFeature::kAvx512vbmi) && cpu_has(CpuFeature::kAvx512vbmi2);
  return avx512 && state.wide;
}

// Which vector steps a decoder takes next: the 64-byte ones while they get
// through whole blocks, else the 32-byte ones (text where the steps stop
// often: they waste less of a block each time) until those get as far as a
// 64-byte block.
class VectorWidth {
 public:
  explicit VectorWidth(bool allowed) : allowed_(allowed), wide_(allowed) {}
  bool wide() const { return wide_; }
  // The last steps went `bytes` stored bytes far.
  void took(size_t bytes) { wide_ = allowed_ && bytes >= 64; }

 private:
  bool allowed_;
  bool wide_;
};
#endif

size_t decode_euc(ViewWriter& w, const DecodeState& state, const uint8_t* s, size_t n, bool at_end) {
  size_t i = 0;
#if NOLK_HAVE_X86
  const bool blocks = vector_steps(state);
  VectorWidth width(blocks && wide_steps(state));
  const EucRowLimits& limits = euc_row_limits();
  size_t scalar_to = 0;  // one character at a time up to here, then blocks again
#else
  (void)state;
#endif
  while (i < n) {
#if NOLK_HAVE_X86
    if (blocks && i >= scalar_to) {
      const size_t from = i;
      const bool wide = width.wide();
      if (wide) i += euc_blocks_64(s + i, n - i, w.o, limits);
      if (!wide || n - i < 64) i += euc_blocks(s + i, n - i, w.o, limits);
      width.took(i - from);
      // The character that stopped them goes one at a time; where they took
      // less than half a block, the rest of a block.
      scalar_to = i + (i - from < 16 ? 32 : 1);
      if (i >= n) break;
    }
#endif
    unsigned b = s[i];
    // The common cases first: a JIS X 0208 character, a stretch of ASCII.
    if (b >= 0xA1 && b <= 0xFE && i + 1 < n && s[i + 1] >= 0xA1 && s[i + 1] <= 0xFE) {
      w.jis0208(b - 0xA0, s[i + 1] - 0xA0u);
      i += 2;
      continue;
    }
    if (b != 0 && b < 0x80) {
      i += copy_ascii(s, i, n, w.o);
      continue;
    }
    // ASCII, and the C1 controls, which code page 932 lacks.
    if (b < 0x8E || (b >= 0x90 && b <= 0xA0)) {
      w.unicode(b);
      ++i;
      continue;
    }
    size_t need = b == 0x8F ? 3 : 2;
    if (i + need > n && !at_end) break;
    const size_t left = n - i;
    if (b == 0x8E && left >= 2 && s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF) {
      w.code(s[i + 1]);
      i += 2;
    } else if (b == 0x8F && left >= 3 && euc_high(s[i + 1]) && euc_high(s[i + 2])) {
      w.jis0212(s[i + 1] - 0xA0u, s[i + 2] - 0xA0u);
      i += 3;
    } else if (euc_high(b) && left >= 2 && euc_high(s[i + 1])) {
      w.jis0208(b - 0xA0, s[i + 1] - 0xA0u);
      i += 2;
    } else {
      w.invalid();
      ++i;
    }
  }
  return i;
}

// The sets of ISO-2022-JP, as its escapes select them.
enum IsoSet : uint8_t { kAscii, kRoman, kKana, kJis0208, kJis0212 };

// The set an escape at s[0..n) selects and its length; 0 when it is none,
// -1 when it may be one that goes on past n.
int iso_escape(const uint8_t* s, size_t n, bool at_end, IsoSet& set) {
  static constexpr struct {
    const char* bytes;
    IsoSet set;
  } kEscapes[] = {
      {"\x1B(B", kAscii}, {"\x1B(J", kRoman}, {"\x1B(I", kKana}, {"\x1B$@", kJis0208},
      {"\x1B$B", kJis0208}, {"\x1B$(B", kJis0208}, {"\x1B$(D", kJis0212},
  };
  // The escapes of three bytes first, as most text uses them.
  if (n >= 3 && (s[1] == '(' || s[1] == '$')) {
    switch (s[1] << 8 | s[2]) {
      case '(' << 8 | 'B': set = kAscii; return 3;
      case '(' << 8 | 'J': set = kRoman; return 3;
      case '(' << 8 | 'I': set = kKana; return 3;
      case '$' << 8 | '@':
      case '$' << 8 | 'B': set = kJis0208; return 3;
      default: break;
    }
  }
  bool partial = false;
  for (const auto& e : kEscapes) {
    size_t len = std::strlen(e.bytes);
    size_t k = std::min(len, n);
    if (std::memcmp(s, e.bytes, k) != 0) continue;
    if (k == len) {
      set = e.set;
      return static_cast<int>(len);
    }
    partial = true;
  }
  return partial && !at_end ? -1 : 0;
}

size_t decode_iso2022(ViewWriter& w, DecodeState& state, const uint8_t* s, size_t n, bool at_end) {
  size_t i = 0;
#if NOLK_HAVE_X86
  const bool blocks = vector_steps(state);
  const EucRowLimits& limits = euc_row_limits();
#endif
  while (i < n) {
#if NOLK_HAVE_X86
    if (blocks && i + 32 <= n) {
      if (state.shift == kJis0208) {
        i += iso_blocks<true>(s + i, n - i, w.o, limits);
      } else if (state.shift == kAscii || state.shift == kRoman) {
        i += iso_blocks<false>(s + i, n - i, w.o, limits);
      }
      if (i >= n) break;
    }
#endif
    unsigned b = s[i];
    if (b == 0x1B) {
      IsoSet set;
      int len = iso_escape(s + i, n - i, at_end, set);
      if (len < 0) break;
      if (len > 0) {
        state.shift = set;
        i += static_cast<size_t>(len);
      } else {
        w.invalid();
        ++i;
      }
      continue;
    }
    if (b >= 0x80) {
      w.invalid();
      ++i;
      continue;
    }
    // Controls and the space stand for themselves in every set.
    if (b <= 0x20 || b == 0x7F) {
      w.byte(static_cast<uint8_t>(b));
      ++i;
      continue;
    }
    switch (state.shift) {
      case kAscii:
      case kRoman:
        w.byte(static_cast<uint8_t>(b));
        ++i;
        break;
      case kKana:
        if (b <= 0x5F) {
          w.code(static_cast<uint16_t>(b + 0x80));
        } else {
          w.invalid();
        }
        ++i;
        break;
      default: {
        if (i + 1 >= n && !at_end) return i;
        unsigned a = i + 1 < n ? s[i + 1] : 0;
        if (a < 0x21 || a > 0x7E) {
          w.invalid();
          ++i;
          break;
        }
        if (state.shift == kJis0208) {
          w.jis0208(b - 0x20, a - 0x20);
        } else {
          w.jis0212(b - 0x20, a - 0x20);
        }
        i += 2;
      }
    }
  }
  return i;
}

// The ASCII bytes (no NUL) at the start of s[0, n), copied to o, 16 at a
// time where the processor can: how many.
inline size_t copy_ascii_16(const uint8_t* s, size_t n, uint8_t*& o) {
  size_t i = 0;
#if NOLK_HAVE_X86
  // The view has room for 8 bytes a stored byte, so 16 may be stored where
  // fewer are kept.
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    auto stop = static_cast<unsigned>(_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    unsigned len = stop ? static_cast<unsigned>(__builtin_ctz(stop)) : 16u;
    o += len;
    i += len;
    if (len < 16) return i;
  }
#endif
  while (i < n && s[i] < 0x80 && s[i] != 0) *o++ = s[i++];
  return i;
}

#if NOLK_HAVE_X86

#if NOLK_HAVE_X86
// The 32 bytes of v from byte `from` (0 or 32).
__attribute__((target("avx512f"))) inline __m256i half(__m512i v, unsigned from) {
  return from == 0 ? _mm512_maskz_extracti64x4_epi64(0xF, v, 0) : _mm512_maskz_extracti64x4_epi64(0xF, v, 1);
}
#endif

// The bits below k of a mask of 64.
inline uint64_t bits_below(size_t k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

// Decodes UTF-8 in blocks of 64 bytes from s, starting at a character
// boundary, while the characters are ASCII (no NUL) or whole sequences of
// two or three bytes whose view is their plain_view_codes entry: the
// sequences' code points are gathered from the block by its starts, looked
// up 16 at a time and their view bytes pressed together. The last block may
// be short (masked loads: the bytes past n read as NUL, which stops it).
// Returns the stored bytes used, at the start of the first character that
// needs more (a mark, a longer or broken sequence, NUL) or at n.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))) size_t utf8_blocks(const uint8_t* s,
                                                                                         size_t n,
                                                                                         uint8_t*& out,
                                                                                         const uint16_t* plain) {
  const __m512i top2 = _mm512_set1_epi8(static_cast<char>(0xC0));
  const __m512i top4 = _mm512_set1_epi8(static_cast<char>(0xF0));
  const __m512i low6 = _mm512_set1_epi16(0x3F);
  const __m512i evens = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28, 26,
                                         24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  uint8_t* o = out;
  size_t i = 0;
  while (i < n) {
    const size_t left = n - i;
    const __m512i v = _mm512_maskz_loadu_epi8(bits_below(left), s + i);
    const uint64_t high = _mm512_movepi8_mask(v);
    const uint64_t nul = _mm512_testn_epi8_mask(v, v);
    if ((high | nul) == 0) {
      _mm512_storeu_si512(o, v);
      o += 64;
      i += 64;
      continue;
    }
    const uint64_t cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, top2), _mm512_set1_epi8(static_cast<char>(0x80)));
    const uint64_t lead2 = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xC2))),
                                                  _mm512_set1_epi8(0xDF - 0xC2));
    const uint64_t lead3 = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, top4), _mm512_set1_epi8(static_cast<char>(0xE0)));
    const uint64_t starts = ~cont;
    // The continuation bytes the leads ask for; one the block cuts off
    // leaves its lead to the next block.
    const uint64_t wanted = (lead2 | lead3) << 1 | lead3 << 2;
    const uint64_t cut = ((lead2 | lead3) & uint64_t{1} << 63) | (lead3 & uint64_t{3} << 62);
    // The first place where the block stops being plain: a byte that is no
    // character's start nor a continuation asked for, or one of the starts
    // that come before a missing continuation. (A NUL, and the bytes past
    // n, stop it as characters without an entry.)
    uint64_t stop = (high & starts & ~lead2 & ~lead3) | (cont & ~wanted);
    if (const uint64_t missing = wanted & ~cont) {
      // The lead that asked: the last start before the missing byte.
      const uint64_t before = starts & _blsmsk_u64(missing) >> 1;
      stop |= before ? uint64_t{1} << (63 - std::countl_zero(before)) : 1;
    }
    // The block is taken up to the first stop, or to the sequence it cuts.
    const uint64_t first = (stop | cut) & (0 - (stop | cut));
    const uint64_t taken = first ? first - 1 : ~uint64_t{0};
    const uint64_t chars = starts & taken;
    // Each character's first three bytes, side by side.
    const __m512i zero = _mm512_setzero_si512();
    const __m512i b0 = _mm512_maskz_compress_epi8(chars, v);
    const __m512i b1 =
        _mm512_maskz_compress_epi8(chars, left >= 2 ? _mm512_maskz_loadu_epi8(bits_below(left - 1), s + i + 1) : zero);
    const __m512i b2 =
        _mm512_maskz_compress_epi8(chars, left >= 3 ? _mm512_maskz_loadu_epi8(bits_below(left - 2), s + i + 2) : zero);
    const auto count = static_cast<unsigned>(std::popcount(chars));
    for (unsigned g = 0; g < count; g += 32) {
      const __m512i lead =
          _mm512_maskz_cvtepu8_epi16(~__mmask32{0}, half(b0, g));
      const __m512i c1 = _mm512_and_si512(
          _mm512_maskz_cvtepu8_epi16(~__mmask32{0}, half(b1, g)), low6);
      const __m512i c2 = _mm512_and_si512(
          _mm512_maskz_cvtepu8_epi16(~__mmask32{0}, half(b2, g)), low6);
      const __mmask32 multi = _mm512_cmpge_epu16_mask(lead, _mm512_set1_epi16(0xC0));
      const __mmask32 three = _mm512_cmpge_epu16_mask(lead, _mm512_set1_epi16(0xE0));
      const __m512i code2 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(lead, _mm512_set1_epi16(0x1F)), 6), c1);
      const __m512i code3 = _mm512_or_si512(_mm512_slli_epi16(lead, 12), _mm512_or_si512(_mm512_slli_epi16(c1, 6), c2));
      const __m512i code = _mm512_mask_blend_epi16(three, _mm512_mask_blend_epi16(multi, lead, code2), code3);
      // The entries of the sequences; ASCII stands for itself.
      const __m512i at_lo = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xF, code, 0));
      const __m512i at_hi = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xF, code, 1));
      const __m512i e_lo = _mm512_mask_i32gather_epi32(at_lo, static_cast<__mmask16>(multi), at_lo, plain, 2);
      const __m512i e_hi = _mm512_mask_i32gather_epi32(at_hi, static_cast<__mmask16>(multi >> 16), at_hi, plain, 2);
      // The low halves of both, in order.
      const __m512i entries = _mm512_permutex2var_epi16(e_lo, evens, e_hi);
      const __mmask32 here = static_cast<__mmask32>(_bzhi_u32(~0u, count - g));
      // A character that takes a mark, or a sequence of three bytes that is
      // too long (its code point below 0x800).
      const __mmask32 bad = (_mm512_testn_epi16_mask(entries, entries) |
                             (three & _mm512_cmplt_epu16_mask(code, _mm512_set1_epi16(0x800)))) &
                            here;
      const __mmask32 put = bad ? _blsmsk_u32(bad) >> 1 : here;
      const __mmask32 two = _mm512_cmpgt_epu16_mask(entries, _mm512_set1_epi16(0xFF)) & put;
      const uint64_t keep = _pdep_u64(put, 0x5555555555555555ull) | _pdep_u64(two, 0xAAAAAAAAAAAAAAAAull);
      const auto bytes = static_cast<unsigned>(std::popcount(keep));
      _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, bytes), _mm512_maskz_compress_epi8(keep, entries));
      o += bytes;
      if (bad) {
        const unsigned k = g + static_cast<unsigned>(std::countr_zero(bad));
        out = o;
        return i + static_cast<size_t>(std::countr_zero(_pdep_u64(uint64_t{1} << k, chars)));
      }
    }
    if (stop & first) {
      out = o;
      return i + static_cast<size_t>(std::countr_zero(first));
    }
    i += first ? static_cast<size_t>(std::countr_zero(first)) : 64;
  }
  out = o;
  return i;
}

#endif

size_t decode_utf8(ViewWriter& w, const DecodeState& state, const uint8_t* s, size_t n, bool at_end) {
  const uint16_t* plain = w.plain;
  size_t i = 0;
#if NOLK_HAVE_X86
  static const bool wide = cpu_has(CpuFeature::kAvx512vbmi2);
  const bool blocks = wide && state.vectors && state.wide;
  size_t scalar_to = 0;  // one character at a time up to here, then blocks again
#else
  (void)state;
#endif
  while (i < n) {
    // Stretches taken one character at a time end here.
    size_t upto = n;
#if NOLK_HAVE_X86
    // (A few bytes go faster one character at a time.)
    if (blocks && n - i >= 32) {
      if (i >= scalar_to) {
        i += utf8_blocks(s + i, n - i, w.o, plain);
        // The character that stopped the blocks, and the rest of its block.
        scalar_to = i + 64;
        if (i >= n) break;
      }
      upto = std::min(n, scalar_to);
    }
#endif
    unsigned b = s[i];
    if (b != 0 && b < 0x80) {
      i += copy_ascii_16(s + i, upto - i, w.o);
      continue;
    }
    // The common case first: a stretch of three-byte characters that code page
    // 932 has (Japanese text). A surrogate has no entry; a sequence of lead
    // 0xE0 that is too long has a code point below 0x800.
    while (i + 2 < n && i < upto && (s[i] & 0xF0) == 0xE0 && ((s[i + 1] ^ 0x80u) | (s[i + 2] ^ 0x80u)) < 0x40) {
      auto c = static_cast<char32_t>((s[i] & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
      uint16_t e = plain[c];
      if (e == 0 || c < 0x800) break;
      // Two view bytes but for the half-width kana: told from c, not from
      // the table, so that the next store need not wait for the load.
      w.o[0] = static_cast<uint8_t>(e);
      w.o[1] = static_cast<uint8_t>(e >> 8);
      w.o += 2 - (c - 0xFF61u <= 0xFF9Fu - 0xFF61u);
      i += 3;
    }
    if (i >= n) break;
    b = s[i];
    if (b != 0 && b < 0x80) continue;
    // Two bytes: Latin, Greek and Cyrillic letters, signs.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      uint16_t e = plain[(b & 0x1F) << 6 | (s[i + 1] & 0x3F)];
      if (e != 0) {
        put_plain(e, w.o);
        i += 2;
        continue;
      }
    }
    if (b < 0x80) {
      w.byte(static_cast<uint8_t>(b));
      ++i;
      continue;
    }
    const Utf8Sequence q = utf8_sequence(s + i, n - i);
    if (!q.valid) {
      if (q.cut && !at_end) break;
      w.invalid();
      i += q.length;
      continue;
    }
    w.unicode(q.code);
    i += q.length;
  }
  return i;
}

// For each UTF-16 unit, the view bytes of its character in the order they
// are written, the first in the low byte (one byte: the high byte is 0), or
// 0 where the character needs more than its code: a surrogate, NUL, a
// character code page 932 lacks or takes for another.
const uint16_t* utf16_view_codes() {
  static const std::unique_ptr<uint16_t[]> table = [] {
    // One entry more: the vector steps read four bytes at each unit's entry.
    auto t = std::make_unique<uint16_t[]>(0x10000 + 1);
    const uint16_t* bmp = cp932_of_bmp();
    const uint64_t* taken = taken_for_others();
    for (char32_t c = 1; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      uint16_t k = c < 0x80 ? static_cast<uint16_t>(c) : bmp[c];
      if (k == 0xFFFF || ((taken[c >> 6] >> (c & 63)) & 1)) continue;
      t[c] = k > 0xFF ? static_cast<uint16_t>(k >> 8 | (k & 0xFF) << 8) : k;
    }
    return t;
  }();
  return table.get();
}

#if NOLK_HAVE_X86

// For each set of one-byte entries among eight (bit k: entry k), the bytes
// of the eight entries' views, in order, taken from their 16 bits each.
struct Utf16Packing {
  alignas(16) uint8_t shuffle[256][16];
};

const Utf16Packing& utf16_packing() {
  static const Utf16Packing packing = [] {
    Utf16Packing p{};
    for (unsigned m = 0; m < 256; ++m) {
      unsigned at = 0;
      for (unsigned k = 0; k < 8; ++k) {
        p.shuffle[m][at++] = static_cast<uint8_t>(2 * k);
        if (!((m >> k) & 1)) p.shuffle[m][at++] = static_cast<uint8_t>(2 * k + 1);
      }
      while (at < 16) p.shuffle[m][at++] = 0x80;
    }
    return p;
  }();
  return packing;
}

// Decodes UTF-16 from s in blocks of eight units while each unit's view is
// its entry in `codes`: the entries gathered and packed by their lengths
// (ASCII alone takes a shorter way). Returns the stored bytes used, at the
// first unit that needs more.
template <bool kBig>
__attribute__((target("avx2"))) size_t utf16_blocks(const uint8_t* s, size_t n, uint8_t*& out,
                                                    const uint16_t* codes, const Utf16Packing& packing) {
  const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i ascii_top = _mm_set1_epi16(0x7E);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i one_byte_top = _mm256_set1_epi32(0xFF);
  uint8_t* o = out;
  size_t i = 0;
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (kBig) v = _mm_shuffle_epi8(v, swap);
    // Eight units of ASCII (1..0x7F: one less is at most 0x7E).
    const __m128i less = _mm_sub_epi16(v, one);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_max_epu16(less, ascii_top), ascii_top)) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
      o += 8;
      i += 16;
      continue;
    }
    const __m256i units = _mm256_cvtepu16_epi32(v);
    const __m256i entries =
        _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(codes), units, 2), low16);
    const auto needs_more = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(entries, _mm256_setzero_si256()))));
    const auto two_bytes = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(entries, one_byte_top))));
    const unsigned one_byte = ~two_bytes & 0xFF;
    const __m128i packed = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(entries, entries), 0x08));
    const __m128i bytes =
        _mm_shuffle_epi8(packed, _mm_load_si128(reinterpret_cast<const __m128i*>(packing.shuffle[one_byte])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    if (needs_more == 0) {
      o += 16 - static_cast<size_t>(std::popcount(one_byte));
      i += 16;
      continue;
    }
    // The units before the first that needs more are written.
    const unsigned k = static_cast<unsigned>(std::countr_zero(needs_more));
    o += 2 * k - static_cast<size_t>(std::popcount(one_byte & ((1u << k) - 1)));
    i += 2 * k;
    break;
  }
  out = o;
  return i;
}

// Sixteen UTF-16 units at s, in the processor's order.
template <bool kBig>
__attribute__((target("avx2"))) inline __m256i half_units(const uint8_t* s) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  if (!kBig) return v;
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                                 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
}

// The same 32 units a step (AVX-512 with the byte compress): the entries
// gathered sixteen at a time, each entry's second byte kept where it has one.
template <bool kBig>
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))) size_t utf16_blocks_64(
    const uint8_t* s, size_t n, uint8_t*& out, const uint16_t* codes) {
  const __m512i swap = _mm512_set4_epi32(0x0E0F0C0D, 0x0A0B0809, 0x06070405, 0x02030001);
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i ascii_top = _mm512_set1_epi16(0x7E);
  const __m512i one_byte_top = _mm512_set1_epi16(0xFF);
  constexpr uint64_t kFirstBytes = 0x5555555555555555ull, kSecondBytes = ~kFirstBytes;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low_halves = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28,
                                              26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  uint8_t* o = out;
  size_t i = 0;
  while (i + 64 <= n) {
    __m512i v = _mm512_loadu_si512(s + i);
    if (kBig) v = _mm512_shuffle_epi8(v, swap);
    // 32 units of ASCII (1..0x7F: one less is at most 0x7E).
    if (_mm512_cmpgt_epu16_mask(_mm512_sub_epi16(v, one), ascii_top) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_maskz_cvtepi16_epi8(~0u, v));
      o += 32;
      i += 64;
      continue;
    }
    // The units' entries, sixteen a gather, then the low halves of the 32
    // gathered words in order (the masked forms: GCC 12 warns of the
    // undefined sources of the plain ones).
    const __m512i low_units = _mm512_maskz_cvtepu16_epi32(0xFFFF, half_units<kBig>(s + i));
    const __m512i high_units = _mm512_maskz_cvtepu16_epi32(0xFFFF, half_units<kBig>(s + i + 32));
    const __m512i entries =
        _mm512_permutex2var_epi16(_mm512_mask_i32gather_epi32(zero, 0xFFFF, low_units, codes, 2), low_halves,
                                  _mm512_mask_i32gather_epi32(zero, 0xFFFF, high_units, codes, 2));
    const uint32_t needs_more = _mm512_testn_epi16_mask(entries, entries);
    const uint64_t keep = kFirstBytes | _pdep_u64(_mm512_cmpgt_epu16_mask(entries, one_byte_top), kSecondBytes);
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, entries));
    if (needs_more == 0) {
      o += std::popcount(keep);
      i += 64;
      continue;
    }
    // The units before the first that needs more are written.
    const auto k = static_cast<unsigned>(std::countr_zero(needs_more));
    o += std::popcount(keep & ((uint64_t{1} << (2 * k)) - 1));
    i += 2 * k;
    break;
  }
  out = o;
  return i;
}

#endif

template <bool kBig>
size_t decode_utf16(ViewWriter& w, const DecodeState& state, const uint8_t* s, size_t n, bool at_end) {
  auto unit = [s](size_t at) -> char32_t {
    return kBig ? static_cast<char32_t>(s[at] << 8 | s[at + 1]) : static_cast<char32_t>(s[at + 1] << 8 | s[at]);
  };
  const uint16_t* codes = utf16_view_codes();
#if NOLK_HAVE_X86
  const bool blocks = vector_steps(state);
  const Utf16Packing& packing = utf16_packing();
  VectorWidth width(blocks && wide_steps(state));
  size_t scalar_to = 0;  // one unit at a time up to here, then blocks again
#else
  (void)state;
#endif
  size_t i = 0;
  while (i + 1 < n) {
#if NOLK_HAVE_X86
    if (blocks && i >= scalar_to) {
      const size_t from = i;
      const bool wide = width.wide();
      if (wide) i += utf16_blocks_64<kBig>(s + i, n - i, w.o, codes);
      if (!wide || n - i < 64) i += utf16_blocks<kBig>(s + i, n - i, w.o, codes, packing);
      width.took(i - from);
      scalar_to = i + 2;
      if (i + 1 >= n) break;
    }
#endif
    char32_t u = unit(i);
    // The common case first: a character whose view is its code.
    if (uint16_t c = codes[u]; c != 0) {
      w.o[0] = static_cast<uint8_t>(c & 0xFF);
      w.o[1] = static_cast<uint8_t>(c >> 8);
      w.o += c > 0xFF ? 2 : 1;
      i += 2;
      continue;
    }
    // Another character of the Basic Multilingual Plane that is no
    // surrogate.
    if (u < 0xD800 || u > 0xDFFF) {
      w.unicode(u);
      i += 2;
      continue;
    }
    if (u <= 0xDBFF) {
      if (i + 3 >= n) {
        if (!at_end) return i;
        w.invalid();
        i += 2;
        continue;
      }
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        w.unicode(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 4;
      } else {
        w.invalid();
        i += 2;
      }
      continue;
    }
    w.invalid();  // a low surrogate alone
    i += 2;
  }
  if (i < n && at_end) {
    w.invalid();  // half a unit at the end
    i = n;
  }
  return i;
}

// The byte order mark at the start of an input: its length, 0 when there
// is none, -1 when the bytes so far may still begin one.
int bom_length(Encoding e, const uint8_t* s, size_t n, bool at_end) {
  static constexpr uint8_t kUtf8[] = {0xEF, 0xBB, 0xBF};
  static constexpr uint8_t kLe[] = {0xFF, 0xFE};
  static constexpr uint8_t kBe[] = {0xFE, 0xFF};
  const uint8_t* bom;
  size_t len;
  switch (e) {
    case Encoding::kUtf8: bom = kUtf8, len = 3; break;
    case Encoding::kUtf16Le: bom = kLe, len = 2; break;
    case Encoding::kUtf16Be: bom = kBe, len = 2; break;
    default: return 0;
  }
  size_t k = std::min(n, len);
  if (std::memcmp(s, bom, k) != 0) return 0;
  if (k == len) return static_cast<int>(len);
  return at_end ? 0 : -1;
}

}  // namespace

EquivLookup view_lookup(const EquivTable& table) { return EquivLookup(table, view_nul_row()); }

size_t decode_into(Encoding e, DecodeState& state, const uint8_t* stored, size_t n, bool at_end, uint8_t* out,
                   size_t& written) {
  size_t used = 0;
  written = 0;
  if (state.at_start) {
    int bom = bom_length(e, stored, n, at_end);
    if (bom < 0) return 0;
    state.at_start = false;
    used = static_cast<size_t>(bom);
  }
  ViewWriter w{out, cp932_of_bmp(), jis0208_codes(), taken_for_others(), plain_view_codes()};
  const uint8_t* s = stored + used;
  const size_t left = n - used;
  switch (e) {
    case Encoding::kCp932:
      std::memcpy(w.o, s, left);
      w.o += left;
      used += left;
      break;
    case Encoding::kEucJp: used += decode_euc(w, state, s, left, at_end); break;
    case Encoding::kIso2022Jp: used += decode_iso2022(w, state, s, left, at_end); break;
    case Encoding::kUtf8: used += decode_utf8(w, state, s, left, at_end); break;
    case Encoding::kUtf16Le: used += decode_utf16<false>(w, state, s, left, at_end); break;
    case Encoding::kUtf16Be: used += decode_utf16<true>(w, state, s, left, at_end); break;
  }
  written = static_cast<size_t>(w.o - out);
  return used;
}

size_t decode_to_view(Encoding e, DecodeState& state, const uint8_t* stored, size_t n, bool at_end,
                      std::string& view) {
  const size_t base = view.size();
  view.resize(base + view_bytes_at_most(n));
  size_t written = 0;
  size_t used = decode_into(e, state, stored, n, at_end, reinterpret_cast<uint8_t*>(view.data() + base), written);
  view.resize(base + written);
  return used;
}

char32_t foreign_code_point(const uint8_t* mark) {
  return static_cast<char32_t>((mark[3] - kViewPieceFirst) << 14 | (mark[5] - kViewPieceFirst) << 7 |
                               (mark[7] - kViewPieceFirst));
}

size_t fresh_cut(Encoding e, const uint8_t* s, size_t n, size_t p) {
  switch (e) {
    case Encoding::kUtf8:
      // A byte that is no continuation byte begins a character; so does the
      // fourth of four continuation bytes (no sequence is longer).
      for (size_t x = p; x < n && x < p + 3; ++x) {
        if ((s[x] & 0xC0) != 0x80) return x;
      }
      return std::min(n, p + 3);
    case Encoding::kEucJp:
      // Only a character's first byte may be below 0x80.
      for (size_t x = p; x < n && x < p + 4096; ++x) {
        if (s[x] < 0x80) return x;
      }
      return n;
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      // A unit boundary (p even from where decoding began) that is not a
      // low surrogate, or the one after a low surrogate.
      p += p & 1;
      if (p + 1 >= n) return n;
      unsigned hi = e == Encoding::kUtf16Le ? s[p + 1] : s[p];
      return hi >= 0xDC && hi <= 0xDF ? std::min(n, p + 2) : p;
    }
    default: return n;
  }
}

// Threads that decode the chunks of a batch: start() hands job(k) for k in
// [0, count) out to the helpers, each taking the next one left; finish()
// does those that none has taken yet on the calling thread and returns when
// all are done. So a busy machine, where the helpers wait for a processor,
// costs little more than decoding on one thread.
class DecodePool {
 public:
  explicit DecodePool(unsigned helpers) {
    threads_.reserve(helpers);
    try {
      for (unsigned t = 0; t < helpers; ++t) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~DecodePool() { stop(); }
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  void start(size_t count, std::function<void(size_t)> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      count_ = count;
      done_ = 0;
      ++generation_;
      next_.store(uint64_t{generation_} << 32 | count << 16, std::memory_order_release);
    }
    start_.notify_all();
  }
  void finish() {
    uint32_t generation;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      generation = generation_;
    }
    for (size_t k; take(generation, k);) do_job(k);
    std::unique_lock<std::mutex> lock(mutex_);
    all_done_.wait(lock, [this] { return done_ == count_; });
  }

 private:
  // Takes the next job of that generation; false when none is left.
  bool take(uint32_t generation, size_t& k) {
    uint64_t v = next_.load(std::memory_order_acquire);
    for (;;) {
      if (v >> 32 != generation || (v & 0xFFFF) >= ((v >> 16) & 0xFFFF)) return false;
      if (next_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        k = v & 0xFFFF;
        return true;
      }
    }
  }
  // job_ stays as it is until every job taken is done.
  void do_job(size_t k) {
    job_(k);
    std::lock_guard<std::mutex> lock(mutex_);
    if (++done_ == count_) all_done_.notify_one();
  }
  void work() {
    uint32_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
      }
      for (size_t k; take(seen, k);) do_job(k);
    }
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The generation, the count of jobs and the next one to take, in one.
  std::atomic<uint64_t> next_{0};
  std::mutex mutex_;
  std::condition_variable start_, all_done_;
  std::function<void(size_t)> job_;
  size_t count_ = 0;
  size_t done_ = 0;
  uint32_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace {

// Passing over stored text (ViewSkip). Offsets are into s, whose first
// byte begins a character (in UTF-16, a unit); UTF-8 first.

// The UTF-8 character at s[i] (i < n), as decode_utf8 reads it: its stored
// length, and whether an occurrence may hold it (an invalid sequence, the
// longest start of a valid one, or a character code page 932 lacks breaks
// a stretch); 0 when it may go on past n and the data goes on.
size_t utf8_char(const ViewSkip& k, const uint8_t* s, size_t i, size_t n, bool at_end, bool& usable) {
  const unsigned b = s[i];
  if (b < 0x80) {
    usable = k.usable(static_cast<uint16_t>(b));
    return 1;
  }
  usable = false;
  const Utf8Sequence q = utf8_sequence(s + i, n - i);
  if (!q.valid) return q.cut && !at_end ? 0 : q.length;
  usable = k.usable_char(q.code);
  return q.length;
}

// The start of the UTF-8 character that ends at s[i - 1] (bound < i, and
// bound and i character boundaries), and whether an occurrence may hold it.
// Only ASCII and valid sequences of two or three bytes may be held; what
// else ends there is a breaker, and its last byte is given.
size_t utf8_char_before(const ViewSkip& k, const uint8_t* s, size_t bound, size_t i, bool& usable) {
  const unsigned b = s[i - 1];
  usable = false;
  if (b < 0x80) {
    usable = k.usable(static_cast<uint16_t>(b));
    return i - 1;
  }
  if ((b & 0xC0) != 0x80) return i - 1;
  for (size_t len = 2; len <= 3 && i >= bound + len; ++len) {
    const size_t j = i - len;
    if ((s[j] & 0xC0) == 0x80) continue;
    bool u = false;
    if (utf8_char(k, s, j, i, true, u) == len) {
      usable = u;
      return j;
    }
    break;
  }
  return i - 1;
}

// Just after the last line end in s[bound, j), or bound.
size_t line_start_before(const ViewSkip& k, const uint8_t* s, size_t bound, size_t j) {
  size_t from = bound;
  if (const uint8_t* cr = find_last_byte(s + bound, j - bound, '\r')) from = static_cast<size_t>(cr - s) + 1;
  if (k.lf_ends_lines) {
    if (const uint8_t* lf = find_last_byte(s + from, j - from, '\n')) from = static_cast<size_t>(lf - s) + 1;
  }
  return from;
}

// Where the decoded text must begin for an occurrence that holds the
// character at s[i] (a character boundary): at the start of the line of
// the nearest breaker before i, not before `bound`.
size_t region_start(const ViewSkip& k, const uint8_t* s, size_t bound, size_t i) {
  while (i > bound) {
    bool usable = false;
    const size_t j = utf8_char_before(k, s, bound, i, usable);
    if (!usable) return line_start_before(k, s, bound, j);
    i = j;
  }
  return bound;
}

// The first line end in s[from, to), or SIZE_MAX.
size_t find_line_end(const ViewSkip& k, const uint8_t* s, size_t from, size_t to) {
  const void* cr = from < to ? std::memchr(s + from, '\r', to - from) : nullptr;
  size_t at = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - s) : SIZE_MAX;
  if (k.lf_ends_lines && from < to) {
    const size_t upto = std::min(at, to);
    if (const void* lf = std::memchr(s + from, '\n', upto - from)) {
      at = static_cast<size_t>(static_cast<const uint8_t*>(lf) - s);
    }
  }
  return at;
}

// Where one of `forms` begins at p and lies within s[0, n): its length,
// else 0.
inline size_t form_at(const std::vector<ViewSkip::Form>& forms, const uint8_t* s, size_t p, size_t n) {
  for (const ViewSkip::Form& f : forms) {
    if (p + f.length <= n && std::memcmp(s + p, f.bytes, f.length) == 0) return f.length;
  }
  return 0;
}

// The first place p in [from, to) where accept(p) gives a length (a form
// begins there, as a character of the text), and that length in len;
// SIZE_MAX when there is none. Places are offered in rising order.
template <class Accept>
size_t find_form_bytes(size_t from, size_t to, size_t& len, Accept& accept) {
  for (size_t p = from; p < to; ++p) {
    if ((len = accept(p)) != 0) return p;
  }
  return SIZE_MAX;
}

#if NOLK_HAVE_X86

// The same, 32 places at a time: two bytes of each form (its last two, or
// its one byte) compared at once, a form then compared whole where both
// are there.
template <class Accept>
__attribute__((target("avx2"))) size_t find_form_avx2(const std::vector<ViewSkip::Form>& forms, const uint8_t* s,
                                                      size_t from, size_t to, size_t n, size_t& len, Accept& accept) {
  const size_t count = forms.size();
  __m256i want_x[ViewSkip::kMostForms], want_y[ViewSkip::kMostForms];
  size_t x[ViewSkip::kMostForms], y[ViewSkip::kMostForms];
  for (size_t f = 0; f < count; ++f) {
    const ViewSkip::Form& form = forms[f];
    y[f] = form.length - 1u;
    x[f] = form.length >= 2 ? form.length - 2u : 0;
    want_x[f] = _mm256_set1_epi8(static_cast<char>(form.bytes[x[f]]));
    want_y[f] = _mm256_set1_epi8(static_cast<char>(form.bytes[y[f]]));
  }
  size_t p = from;
  // Loads reach 2 bytes past the 32 places.
  for (; p < to && p + 32 + 2 <= n; p += 32) {
    uint32_t m = 0;
    for (size_t f = 0; f < count; ++f) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p + x[f]));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p + y[f]));
      m |= static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, want_x[f]), _mm256_cmpeq_epi8(b, want_y[f]))));
    }
    while (m) {
      const size_t at = p + static_cast<size_t>(std::countr_zero(m));
      m &= m - 1;
      if (at >= to) return SIZE_MAX;
      if ((len = accept(at)) != 0) return at;
    }
  }
  return find_form_bytes(std::max(p, from), to, len, accept);
}

// The same for one form, 64 places a round.
template <class Accept>
__attribute__((target("avx2"))) size_t find_one_form_avx2(const std::vector<ViewSkip::Form>& forms, const uint8_t* s,
                                                          size_t from, size_t to, size_t n, size_t& len,
                                                          Accept& accept) {
  const ViewSkip::Form& form = forms[0];
  const size_t y = form.length - 1u;
  const size_t x = form.length >= 2 ? form.length - 2u : 0;
  const __m256i want_x = _mm256_set1_epi8(static_cast<char>(form.bytes[x]));
  const __m256i want_y = _mm256_set1_epi8(static_cast<char>(form.bytes[y]));
  size_t p = from;
  for (; p < to && p + 64 + 2 <= n; p += 64) {
    const uint8_t* b = s + p;
    const __m256i m0 =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)), want_x),
                         _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + y)), want_y));
    const __m256i m1 =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 + x)), want_x),
                         _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 + y)), want_y));
    const __m256i any = _mm256_or_si256(m0, m1);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t m = static_cast<uint32_t>(_mm256_movemask_epi8(m0)) |
                 uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(m1))} << 32;
    while (m) {
      const size_t at = p + static_cast<size_t>(std::countr_zero(m));
      m &= m - 1;
      if (at >= to) return SIZE_MAX;
      if ((len = accept(at)) != 0) return at;
    }
  }
  return find_form_avx2(forms, s, std::max(p, from), to, n, len, accept);
}

// render_passed, 32 bytes at a time: the line ends and the first byte of
// each run of other bytes, in order.
__attribute__((target("avx2"))) size_t render_passed_avx2(const uint8_t* s, size_t n, uint8_t*& o, bool& run,
                                                          const uint8_t* mark) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
  uint32_t carry = run ? 1 : 0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const auto ends =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf))));
    const uint32_t others = ~ends;
    uint32_t events = ends | (others & ~((others << 1) | carry));
    while (events) {
      const auto j = static_cast<unsigned>(std::countr_zero(events));
      events &= events - 1;
      if ((ends >> j) & 1) {
        *o++ = s[i + j];
      } else {
        std::memcpy(o, mark, kViewForeignBytes);
        o += kViewForeignBytes;
      }
    }
    carry = others >> 31;
  }
  run = carry != 0;
  return i;
}

#endif

// The first place in s[from, to) where one of `forms` begins that lies
// whole within s[0, n) and that accept takes (see find_form_bytes), and its
// length in len; SIZE_MAX when there is none.
template <class Accept>
size_t find_form(const std::vector<ViewSkip::Form>& forms, const uint8_t* s, size_t from, size_t to, size_t n,
                 size_t& len, Accept&& accept) {
  if (forms.empty()) return SIZE_MAX;
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  if (avx2) {
    return forms.size() == 1 ? find_one_form_avx2(forms, s, from, to, n, len, accept)
                             : find_form_avx2(forms, s, from, to, n, len, accept);
  }
#else
  (void)s;
  (void)n;
#endif
  return find_form_bytes(from, to, len, accept);
}

// The mark that stands for stored text passed over: a foreign mark of U+FFFD.
constexpr uint8_t kMark[kViewForeignBytes] = {
    kViewMark, kViewForeign, kViewMark, kViewPieceFirst + ((kReplacementChar >> 14) & 0x7F),
    kViewMark, kViewPieceFirst + ((kReplacementChar >> 7) & 0x7F), kViewMark, kViewPieceFirst + (kReplacementChar & 0x7F)};

// How stored text passed over is written into the view: where no line
// number is written, one mark and its last line end, which keeps the lines
// around it apart; where only CR ends lines, one mark and every CR (lines
// are counted as in the whole view; an LF there ends none and begins no
// occurrence); under -L, where an LF after another character ends a line
// too, a mark for each run of characters other than CR and LF, and those.
enum class PassedForm : uint8_t { kOneMark, kBareEnds, kMarkEachRun };

PassedForm passed_form(const ViewSkip& k) {
  if (!k.line_numbers) return PassedForm::kOneMark;
  return k.lf_ends_lines ? PassedForm::kMarkEachRun : PassedForm::kBareEnds;
}

#if NOLK_HAVE_X86

// count_crs, 32 bytes a round (a UTF-16 unit's CR is its first byte 0x0D
// at an even place, and its other byte 0): the bytes looked at.
template <int kUnit>
__attribute__((target("avx2,popcnt"))) size_t count_crs_avx2(const uint8_t* s, size_t n, size_t& crs) {
  const __m256i cr = kUnit == 0 ? _mm256_set1_epi8('\r') : _mm256_set1_epi16(static_cast<short>(kUnit));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const auto m = static_cast<uint32_t>(
        _mm256_movemask_epi8(kUnit == 0 ? _mm256_cmpeq_epi8(v, cr) : _mm256_cmpeq_epi16(v, cr)));
    crs += static_cast<size_t>(_mm_popcnt_u32(kUnit == 0 ? m : m & 0x55555555u));
  }
  return i;
}

#endif

// The CR characters of s[0, n): bytes 0x0D (kUnit 0), or UTF-16 units at
// even places whose 16-bit lane is kUnit.
template <int kUnit>
size_t count_crs(const uint8_t* s, size_t n) {
  size_t crs = 0, i = 0;
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  if (avx2) i = count_crs_avx2<kUnit>(s, n, crs);
#endif
  if (kUnit == 0) {
    for (; i < n; ++i) crs += s[i] == '\r';
  } else {
    for (; i + 2 <= n; i += 2) crs += (s[i] | s[i + 1] << 8) == kUnit;
  }
  return crs;
}

// The view of stored bytes passed over, in `form`. Returns the view bytes
// written to out, which has room for kViewForeignBytes a stored byte and
// one more. (UTF-8 and EUC-JP: a byte 0x0D or 0x0A is always a character
// of its own.)
size_t render_passed(const uint8_t* s, size_t n, uint8_t* out, PassedForm form) {
  uint8_t* o = out;
  if (form == PassedForm::kOneMark) {
    std::memcpy(o, kMark, kViewForeignBytes);
    o += kViewForeignBytes;
    if (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) *o++ = s[n - 1];
    return static_cast<size_t>(o - out);
  }
  if (form == PassedForm::kBareEnds) {
    std::memcpy(o, kMark, kViewForeignBytes);
    o += kViewForeignBytes;
    const size_t crs = count_crs<0>(s, n);
    std::memset(o, '\r', crs);
    return kViewForeignBytes + crs;
  }
  bool run = false;
  size_t i = 0;
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  if (avx2) i = render_passed_avx2(s, n, o, run, kMark);
#endif
  for (; i < n; ++i) {
    const uint8_t b = s[i];
    if (b == '\r' || b == '\n') {
      *o++ = b;
      run = false;
    } else if (!run) {
      std::memcpy(o, kMark, kViewForeignBytes);
      o += kViewForeignBytes;
      run = true;
    }
  }
  return static_cast<size_t>(o - out);
}

// What the stored text of each encoding gives the walks of a DecodingSource
// that passes over text: one character's step and whether an occurrence
// may hold it, where a region to decode begins, line ends, the anchor's
// forms, a character boundary, and the view of text passed over.
struct Utf8Text {
  const ViewSkip& k;
  static constexpr size_t kLineEnd = 1;
  static constexpr size_t kFormBytes = 3;  // the most bytes of a form
  size_t step(const uint8_t* s, size_t i, size_t n, bool at_end, bool& usable) const {
    return utf8_char(k, s, i, n, at_end, usable);
  }
  size_t region_start(const uint8_t* s, size_t bound, size_t i) const { return nolk::region_start(k, s, bound, i); }
  size_t line_end(const uint8_t* s, size_t from, size_t to) const { return find_line_end(k, s, from, to); }
  size_t find_form(const uint8_t* s, size_t from, size_t to, size_t n, size_t& len) const {
    return nolk::find_form(k.utf8_forms, s, from, to, n, len,
                           [&](size_t p) { return (s[p] & 0xC0) == 0x80 ? 0 : form_at(k.utf8_forms, s, p, n); });
  }
  // Where the walk may go on from when s[w, n) holds neither a line end
  // nor a form (and more bytes come): a character boundary at most
  // kFormBytes before n.
  size_t safe_end(const uint8_t*, size_t w, size_t n) const { return std::max(w, n - std::min<size_t>(n, 3)); }
  // A character boundary at or before c (c < n).
  size_t boundary(const uint8_t* s, size_t c, size_t, bool) const {
    while (c > 0 && (s[c] & 0xC0) == 0x80) --c;
    return c;
  }
  size_t render(const uint8_t* s, size_t n, uint8_t* out, PassedForm form) const {
    return render_passed(s, n, out, form);
  }
};

// UTF-16: the unit at s[p], in the byte order kBig tells, and a unit as a
// 16-bit lane loaded from memory (the first byte the low one).
template <bool kBig>
inline uint16_t unit16(const uint8_t* s, size_t p) {
  return kBig ? static_cast<uint16_t>(s[p] << 8 | s[p + 1]) : static_cast<uint16_t>(s[p + 1] << 8 | s[p]);
}
template <bool kBig>
constexpr uint16_t unit_lane(uint16_t u) {
  return kBig ? static_cast<uint16_t>(u << 8 | u >> 8) : u;
}
inline uint16_t lane_at(const uint8_t* s, size_t p) { return static_cast<uint16_t>(s[p + 1] << 8 | s[p]); }

#if NOLK_HAVE_X86

// find_lanes, 16 units a round: true when it has the answer (at), else p
// is where the search stopped.
__attribute__((target("avx2"))) bool find_lanes_avx2(const uint16_t* want, size_t count, const uint8_t* s, size_t& p,
                                                     size_t to, size_t n, size_t& at) {
  __m256i w[ViewSkip::kMostForms];
  for (size_t f = 0; f < count; ++f) w[f] = _mm256_set1_epi16(static_cast<short>(want[f]));
  for (; p < to && p + 32 <= n; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p));
    __m256i eq = _mm256_cmpeq_epi16(v, w[0]);
    for (size_t f = 1; f < count; ++f) eq = _mm256_or_si256(eq, _mm256_cmpeq_epi16(v, w[f]));
    // The low bit of each unit's pair of bits: only units, at even places.
    const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(eq)) & 0x55555555u;
    if (m != 0) {
      at = p + static_cast<size_t>(std::countr_zero(m));
      if (at >= to) at = SIZE_MAX;
      return true;
    }
  }
  return false;
}

// find_last_lane, 16 units a round; j is where the search stopped.
__attribute__((target("avx2"))) size_t find_last_lane_avx2(const uint16_t* want, size_t count, const uint8_t* s,
                                                           size_t bound, size_t& j) {
  const __m256i a = _mm256_set1_epi16(static_cast<short>(want[0]));
  const __m256i b = _mm256_set1_epi16(static_cast<short>(want[count - 1]));
  for (; j >= bound + 32; j -= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j - 32));
    const __m256i eq = _mm256_or_si256(_mm256_cmpeq_epi16(v, a), _mm256_cmpeq_epi16(v, b));
    const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(eq)) & 0x55555555u;
    if (m != 0) return j - 32 + static_cast<size_t>(31 - std::countl_zero(m));
  }
  return SIZE_MAX;
}

#endif

// The first unit at an even place p in [from, to) (from even) that lies
// within s[0, n) and is one of want[0, count) (lanes), or SIZE_MAX.
inline size_t find_lanes(const uint16_t* want, size_t count, const uint8_t* s, size_t from, size_t to, size_t n) {
  size_t p = from;
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  size_t at = SIZE_MAX;
  if (avx2 && find_lanes_avx2(want, count, s, p, to, n, at)) return at;
#endif
  for (; p < to && p + 2 <= n; p += 2) {
    const uint16_t u = lane_at(s, p);
    for (size_t f = 0; f < count; ++f) {
      if (u == want[f]) return p;
    }
  }
  return SIZE_MAX;
}

// The last unit at an even place in [bound, j) (both even) that is one of
// want[0, count) (count 1 or 2), or SIZE_MAX.
inline size_t find_last_lane(const uint16_t* want, size_t count, const uint8_t* s, size_t bound, size_t j) {
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  if (avx2) {
    const size_t at = find_last_lane_avx2(want, count, s, bound, j);
    if (at != SIZE_MAX) return at;
  }
#endif
  for (; j >= bound + 2; j -= 2) {
    const uint16_t u = lane_at(s, j - 2);
    if (u == want[0] || u == want[count - 1]) return j - 2;
  }
  return SIZE_MAX;
}

#if NOLK_HAVE_X86

// render_passed_utf16, 16 units at a time.
template <bool kBig>
__attribute__((target("avx2"))) size_t render_passed_utf16_avx2(const uint8_t* s, size_t n, uint8_t*& o, bool& run) {
  const __m256i cr = _mm256_set1_epi16(static_cast<short>(unit_lane<kBig>('\r')));
  const __m256i lf = _mm256_set1_epi16(static_cast<short>(unit_lane<kBig>('\n')));
  uint32_t carry = run ? 1 : 0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const uint32_t ends =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi16(v, cr), _mm256_cmpeq_epi16(v, lf)))) &
        0x55555555u;
    const uint32_t others = ~ends & 0x55555555u;
    uint32_t events = ends | (others & ~((others << 2) | carry));
    while (events) {
      const auto j = static_cast<unsigned>(std::countr_zero(events));
      events &= events - 1;
      if ((ends >> j) & 1) {
        *o++ = s[i + j + (kBig ? 1 : 0)];
      } else {
        std::memcpy(o, kMark, kViewForeignBytes);
        o += kViewForeignBytes;
      }
    }
    carry = others >> 30;
  }
  run = carry != 0;
  return i;
}

#endif

// render_passed for UTF-16: its CR and LF units as view bytes, half a unit
// at the end among the other characters.
template <bool kBig>
size_t render_passed_utf16(const uint8_t* s, size_t n, uint8_t* out, PassedForm form) {
  uint8_t* o = out;
  auto line_end = [s](size_t p) {
    const uint16_t u = unit16<kBig>(s, p);
    return u == '\r' || u == '\n';
  };
  if (form == PassedForm::kOneMark) {
    std::memcpy(o, kMark, kViewForeignBytes);
    o += kViewForeignBytes;
    if (n >= 2 && n % 2 == 0 && line_end(n - 2)) *o++ = static_cast<uint8_t>(unit16<kBig>(s, n - 2));
    return static_cast<size_t>(o - out);
  }
  if (form == PassedForm::kBareEnds) {
    std::memcpy(o, kMark, kViewForeignBytes);
    const size_t crs = count_crs<unit_lane<kBig>('\r')>(s, n);
    std::memset(o + kViewForeignBytes, '\r', crs);
    return kViewForeignBytes + crs;
  }
  bool run = false;
  size_t i = 0;
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  if (avx2) i = render_passed_utf16_avx2<kBig>(s, n, o, run);
#endif
  for (; i + 2 <= n; i += 2) {
    if (line_end(i)) {
      *o++ = static_cast<uint8_t>(unit16<kBig>(s, i));
      run = false;
    } else if (!run) {
      std::memcpy(o, kMark, kViewForeignBytes);
      o += kViewForeignBytes;
      run = true;
    }
  }
  if (i < n && !run) {
    std::memcpy(o, kMark, kViewForeignBytes);
    o += kViewForeignBytes;
  }
  return static_cast<size_t>(o - out);
}

// UTF-16: a unit that is no surrogate is a character of its own; a
// surrogate (paired or not) breaks a stretch, as do the characters code
// page 932 lacks. Places are even from the text's start.
template <bool kBig>
struct Utf16Text {
  const ViewSkip& k;
  static constexpr size_t kLineEnd = 2;
  static constexpr size_t kFormBytes = 0;  // units are found whole
  static bool surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDFFF; }
  bool usable_unit(uint16_t u) const { return !surrogate(u) && k.usable_char(u); }
  size_t step(const uint8_t* s, size_t i, size_t n, bool at_end, bool& usable) const {
    usable = false;
    if (i + 2 > n) return at_end ? n - i : 0;
    usable = usable_unit(unit16<kBig>(s, i));
    return 2;
  }
  size_t line_ends(uint16_t* want) const {
    want[0] = unit_lane<kBig>('\r');
    want[1] = unit_lane<kBig>('\n');
    return k.lf_ends_lines ? 2 : 1;
  }
  size_t region_start(const uint8_t* s, size_t bound, size_t i) const {
    for (; i >= bound + 2; i -= 2) {
      if (usable_unit(unit16<kBig>(s, i - 2))) continue;
      uint16_t want[2];
      const size_t end = find_last_lane(want, line_ends(want), s, bound, i - 2);
      return end == SIZE_MAX ? bound : end + 2;
    }
    return bound;
  }
  size_t line_end(const uint8_t* s, size_t from, size_t to) const {
    uint16_t want[2];
    return find_lanes(want, line_ends(want), s, from, to, to);
  }
  size_t find_form(const uint8_t* s, size_t from, size_t to, size_t n, size_t& len) const {
    const size_t count = k.utf16_units.size();
    if (count == 0) return SIZE_MAX;
    uint16_t want[ViewSkip::kMostForms];
    for (size_t f = 0; f < count; ++f) want[f] = unit_lane<kBig>(k.utf16_units[f]);
    len = 2;
    return find_lanes(want, count, s, from, to, n);
  }
  size_t safe_end(const uint8_t*, size_t w, size_t n) const { return w + ((n - w) & ~size_t{1}); }
  size_t boundary(const uint8_t*, size_t c, size_t, bool) const { return c & ~size_t{1}; }
  size_t render(const uint8_t* s, size_t n, uint8_t* out, PassedForm form) const {
    return render_passed_utf16<kBig>(s, n, out, form);
  }
};

// The stored length of the EUC-JP character at s[i] (i < n), as
// decode_euc reads it; 0 when it may go on past n and the data goes on. A
// byte below 0x80 is always a character of its own.
inline size_t euc_length(const uint8_t* s, size_t i, size_t n, bool at_end) {
  const unsigned b = s[i];
  if (b < 0x8E || (b >= 0x90 && b <= 0xA0)) return 1;
  if (euc_high(b) && i + 1 < n && euc_high(s[i + 1])) return 2;
  const size_t need = b == 0x8F ? 3 : 2;
  if (i + need > n) return at_end ? 1 : 0;
  if (b == 0x8E) return s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF ? 2 : 1;
  if (b == 0x8F) return euc_high(s[i + 1]) && euc_high(s[i + 2]) ? 3 : 1;
  return 1;
}

inline bool bit_of(const std::vector<uint64_t>& bits, size_t at) { return (bits[at >> 6] >> (at & 63)) & 1; }

#if NOLK_HAVE_X86

// last_not_high, 32 bytes a round; p is where the search stopped.
__attribute__((target("avx2"))) size_t last_not_high_avx2(const uint8_t* s, size_t from, size_t& p) {
  for (; p >= from + 32; p -= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p - 32));
    // 0xA1..0xFE are -0x5F..-2 as signed bytes.
    const __m256i high = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-0x60)),
                                          _mm256_cmpgt_epi8(_mm256_set1_epi8(-1), v));
    const auto other = ~static_cast<uint32_t>(_mm256_movemask_epi8(high));
    if (other != 0) return p - 32 + static_cast<size_t>(31 - std::countl_zero(other));
  }
  return SIZE_MAX;
}

#endif

// The last byte in s[from, p) outside 0xA1..0xFE, or SIZE_MAX.
inline size_t last_not_high(const uint8_t* s, size_t from, size_t p) {
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  if (avx2) {
    if (const size_t at = last_not_high_avx2(s, from, p); at != SIZE_MAX) return at;
  }
#endif
  for (; p > from; --p) {
    if (!euc_high(s[p - 1])) return p - 1;
  }
  return SIZE_MAX;
}

// EUC-JP: lead and trail bytes share 0xA1..0xFE, so a form's bytes found
// may lie across two characters; a character boundary is found from the
// last byte below 0x80 before a place (or a boundary known) by reading on.
struct EucText {
  const ViewSkip& k;
  static constexpr size_t kLineEnd = 1;
  static constexpr size_t kFormBytes = 3;
  bool usable_at(const uint8_t* s, size_t i, size_t len) const {
    if (len == 1) return bit_of(k.euc_usable, s[i]);
    if (len == 2) return bit_of(k.euc_usable, size_t{s[i]} << 8 | s[i + 1]);
    return bit_of(k.euc_ss3_usable, (s[i + 1] - 0xA1u) * 94 + (s[i + 2] - 0xA1u));
  }
  size_t step(const uint8_t* s, size_t i, size_t n, bool at_end, bool& usable) const {
    const size_t len = euc_length(s, i, n, at_end);
    usable = len != 0 && usable_at(s, i, len);
    return len;
  }
  // Whether s[from, to) (character boundaries both) holds a character that
  // breaks a stretch.
  bool breaks(const uint8_t* s, size_t from, size_t to) const {
    for (size_t p = from; p < to;) {
      const size_t len = euc_length(s, p, to, true);
      if (!usable_at(s, p, len)) return true;
      p += len;
    }
    return false;
  }
  // Back from i: the start of the line of the nearest breaker before it,
  // over characters of one byte one at a time, else line by line.
  size_t region_start(const uint8_t* s, size_t bound, size_t i) const {
    for (;;) {
      for (; i > bound && s[i - 1] < 0x80; --i) {
        if (!bit_of(k.euc_usable, s[i - 1])) return line_start_before(k, s, bound, i - 1);
      }
      if (i == bound) return bound;
      const size_t from = line_start_before(k, s, bound, i);
      if (from == bound || breaks(s, from, i)) return from;
      i = from - 1;  // the line end, a character that an occurrence may hold
    }
  }
  size_t line_end(const uint8_t* s, size_t from, size_t to) const { return find_line_end(k, s, from, to); }
  // The last character boundary at or before c, read on from `from` (a
  // boundary) or from the last byte below 0x80 before c; c + 3 <= n, or
  // the data ends at n.
  size_t boundary_from(const uint8_t* s, size_t from, size_t c, size_t n, bool at_end) const {
    size_t q = c;
    while (q > from && s[q - 1] >= 0x80) --q;
    for (size_t len; q < c && (len = euc_length(s, q, n, at_end)) != 0 && q + len <= c;) q += len;
    return q;
  }
  size_t find_form(const uint8_t* s, size_t from, size_t to, size_t n, size_t& len) const {
    // A character boundary known, at or before the places offered; a place
    // before it is none.
    size_t known = from;
    return nolk::find_form(k.euc_forms, s, from, to, n, len, [&](size_t p) -> size_t {
      const size_t l = form_at(k.euc_forms, s, p, n);
      // A form after SS2 or SS3, or of one byte, begins a character
      // wherever it stands: no other takes such a byte after its first.
      if (l == 0 || !euc_high(s[p])) return l;
      if (p < known) return 0;
      // In a stretch of bytes 0xA1..0xFE the characters are pairs from its
      // first boundary on: its first byte, unless the byte before it (which
      // begins a character) is SS2 or SS3 and takes one or two of them.
      size_t b = known;
      if (const size_t q = last_not_high(s, known, p); q != SIZE_MAX) {
        b = q + 1;
        if (s[q] == 0x8E && s[b] <= 0xDF) {
          b += 1;
        } else if (s[q] == 0x8F && euc_high(s[b + 1])) {
          b += 2;
        }
      }
      if (p < b) {
        known = b;
        return 0;
      }
      known = p - ((p - b) & 1);
      return known == p ? l : 0;
    });
  }
  size_t safe_end(const uint8_t* s, size_t w, size_t n) const {
    return n - w <= 3 ? w : boundary_from(s, w, n - 3, n, false);
  }
  size_t boundary(const uint8_t* s, size_t c, size_t n, bool at_end) const { return boundary_from(s, 0, c, n, at_end); }
  size_t render(const uint8_t* s, size_t n, uint8_t* out, PassedForm form) const {
    return render_passed(s, n, out, form);
  }
};

// render_passed in the encoding's form.
size_t render_passed_as(Encoding e, const uint8_t* s, size_t n, uint8_t* out, PassedForm form) {
  switch (e) {
    case Encoding::kUtf16Le: return render_passed_utf16<false>(s, n, out, form);
    case Encoding::kUtf16Be: return render_passed_utf16<true>(s, n, out, form);
    default: return render_passed(s, n, out, form);
  }
}

}  // namespace

DecodingSource::DecodingSource(ByteSource& raw, Encoding encoding)
    : raw_(raw), encoding_(encoding), start_(raw.start_offset()) {
  points_.push_back({start_, start_, DecodeState{.shift = 0, .at_start = start_ == 0}});
}

DecodingSource::~DecodingSource() {
  if (ahead_.started) pool_->finish();
}

void DecodingSource::reserve_view(size_t stored_bytes) {
  size_t need = view_bytes_at_most(stored_bytes);
  if (need <= view_capacity_) return;
  view_ = std::make_unique_for_overwrite<uint8_t[]>(need);
  view_capacity_ = need;
  view_len_ = 0;
}

bool DecodingSource::read_stored(int64_t from, size_t want, bool& at_end) {
  if (read_into(stored_, from, want, at_end)) return true;
  error_ = true;
  return false;
}

bool DecodingSource::read_into(std::vector<uint8_t, UninitializedAllocator<uint8_t>>& into, int64_t from,
                               size_t want, bool& at_end) {
  into.resize(want);
  size_t have = 0;
  at_end = false;
  while (have < want) {
    long got = raw_.read_at(from + static_cast<int64_t>(have), into.data() + have, want - have);
    if (got < 0) return false;
    if (got == 0) {
      at_end = true;
      break;
    }
    have += static_cast<size_t>(got);
    // A pipe gives what has come: decode that rather than wait for more.
    if (raw_.size_when_opened() < 0) break;
  }
  into.resize(have);
  return true;
}

bool DecodingSource::prepare(Batch& b, const Checkpoint& from) {
  const size_t chunks = batch_bytes() / chunk_;
  b.from = from;
  if (!read_into(b.stored, from.stored, batch_bytes(), b.at_end)) return false;
  const uint8_t* s = b.stored.data();
  const size_t have = b.stored.size();
  // The chunks: from each cut to the next; the last one ends where the
  // stored bytes do, and may leave a character that goes on past them.
  b.cuts.assign(1, 0);
  for (size_t k = 1; k < chunks; ++k) {
    size_t cut = fresh_cut(encoding_, s, have, std::max(k * chunk_, b.cuts.back() + 1));
    if (cut >= have) break;
    b.cuts.push_back(cut);
  }
  if (b.cuts.size() < 2) return false;
  const size_t count = b.cuts.size();
  b.cuts.push_back(have);
  b.used.assign(count, 0);
  b.states.assign(count, DecodeState{.shift = 0, .at_start = false, .vectors = from.state.vectors});
  b.states[0] = from.state;
  if (b.views.size() < count) b.views.resize(count);
  for (size_t k = 0; k < count; ++k) {
    Decoded& d = b.views[k];
    size_t need = view_bytes_at_most(b.cuts[k + 1] - b.cuts[k]);
    if (d.capacity < need) {
      d.view = std::make_unique_for_overwrite<uint8_t[]>(need);
      d.capacity = need;
    }
    d.index = SIZE_MAX;
  }
  return true;
}

void DecodingSource::start(Batch& b) {
  const size_t count = b.used.size();
  b.started = true;
  pool_->start(count, [this, &b, count](size_t k) {
    const bool last = k + 1 == count;
    b.used[k] = decode_into(encoding_, b.states[k], b.stored.data() + b.cuts[k], b.cuts[k + 1] - b.cuts[k],
                            !last || b.at_end, b.views[k].view.get(), b.views[k].len);
  });
}

bool DecodingSource::decode_batch() {
  const Checkpoint from = points_.back();
  if (!pool_) {
    try {
      pool_ = std::make_unique<DecodePool>(threads_ - 1);
    } catch (const std::system_error&) {
      threads_ = 1;  // no threads to be had: one chunk at a time, as always
      return false;
    }
  }
  Batch& b = ahead_;
  if (b.started) {
    pool_->finish();
    b.started = false;
    // Taken when decoded from here, and not up to where the stored bytes
    // ended then (the file may have grown since); else decoded again now.
    if (b.from.stored != from.stored || b.from.view != from.view || b.at_end) b.used.clear();
  } else {
    b.used.clear();
  }
  if (b.used.empty()) {
    // Too few stored bytes to cut, or a read error, which the decoding of
    // one chunk meets again.
    if (!prepare(b, from)) return false;
    start(b);
    pool_->finish();
    b.started = false;
  }
  const size_t count = b.used.size();
  const size_t first = dropped_ + points_.size() - 1;
  int64_t view = from.view;
  for (size_t k = 0; k < count; ++k) {
    if (b.used[k] == 0) break;  // the last chunk: a character that goes on
    view += static_cast<int64_t>(b.views[k].len);
    points_.push_back({view, from.stored + static_cast<int64_t>(b.cuts[k] + b.used[k]), b.states[k]});
    b.views[k].index = first + k;
  }
  if (b.at_end && b.used[count - 1] == b.cuts[count] - b.cuts[count - 1]) ended_ = true;
  // The chunks come to hand; their buffers before go ahead.
  std::swap(decoded_, b.views);
  if (!ended_ && prepare(b, points_.back())) start(b);
  return load(first);
}

bool prepare_view_skip(ViewSkip& skip) {
  const uint16_t* bmp = cp932_of_bmp();
  skip.usable_bmp.assign(0x10000 / 64, 0);
  std::vector<bool> anchor(0x10000, false);
  for (uint16_t code : skip.anchor_codes) anchor[code] = true;
  skip.utf8_forms.clear();
  skip.utf16_units.clear();
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const uint16_t code = c < 0x80 ? static_cast<uint16_t>(c) : bmp[c];
    if (code == 0xFFFF) continue;
    if (skip.usable(code)) skip.usable_bmp[c >> 6] |= uint64_t{1} << (c & 63);
    if (!anchor[code] || c == 0) continue;
    if (skip.utf8_forms.size() == ViewSkip::kMostForms) return false;
    ViewSkip::Form f{};
    if (c < 0x80) {
      f.bytes[0] = static_cast<uint8_t>(c);
      f.length = 1;
    } else if (c < 0x800) {
      f.bytes[0] = static_cast<uint8_t>(0xC0 | c >> 6);
      f.bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      f.length = 2;
    } else {
      f.bytes[0] = static_cast<uint8_t>(0xE0 | c >> 12);
      f.bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      f.bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      f.length = 3;
    }
    skip.utf8_forms.push_back(f);
    skip.utf16_units.push_back(static_cast<uint16_t>(c));
  }
  // EUC-JP: each character's view as decode_euc writes it tells whether an
  // occurrence may hold it and whether it is a form of the anchor.
  skip.euc_usable.assign(0x10000 / 64, 0);
  skip.euc_ss3_usable.assign((94 * 94 + 63) / 64, 0);
  skip.euc_forms.clear();
  skip.euc_forms_fit = true;
  // A character whose view delivers `code` (0: nothing), a bit at `at`.
  auto deliver = [&](uint16_t code, std::vector<uint64_t>& bits, size_t at, std::initializer_list<unsigned> bytes) {
    if (skip.usable(code)) bits[at >> 6] |= uint64_t{1} << (at & 63);
    if (code == 0 || !anchor[code]) return;
    if (skip.euc_forms.size() == ViewSkip::kMostForms) {
      skip.euc_forms_fit = false;
      return;
    }
    ViewSkip::Form f{};
    for (unsigned b : bytes) f.bytes[f.length++] = static_cast<uint8_t>(b);
    skip.euc_forms.push_back(f);
  };
  // ViewWriter::unicode's code, or none for a foreign mark.
  auto unicode_code = [bmp](char32_t u, uint16_t& code) {
    code = u < 0x80 ? static_cast<uint16_t>(u) : u < 0x10000 ? bmp[u] : 0xFFFF;
    return code != 0xFFFF;
  };
  uint16_t code = 0;
  for (unsigned b = 0; b < 0x100; ++b) {
    // A character of one byte: ASCII, a C1 control; a lead byte alone is
    // invalid.
    if (b < 0x8E || (b >= 0x90 && b <= 0xA0)) {
      if (unicode_code(b, code)) deliver(code, skip.euc_usable, b, {b});
    }
  }
  for (unsigned a = 0xA1; a <= 0xDF; ++a) deliver(static_cast<uint16_t>(a), skip.euc_usable, 0x8E00 | a, {0x8E, a});
  const uint16_t* jis = jis0208_codes();
  for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
      // ViewWriter::jis0208: 0 is an invalid sequence.
      if (uint16_t c = jis[(lead - 0xA1) * 94 + trail - 0xA1]; c != 0) {
        deliver(c, skip.euc_usable, lead << 8 | trail, {lead, trail});
      }
    }
  }
  for (unsigned at = 0; at < 94 * 94; ++at) {
    // ViewWriter::jis0212.
    if (kJisX0212[at] != 0 && unicode_code(kJisX0212[at], code)) {
      deliver(code, skip.euc_ss3_usable, at, {0x8F, at / 94 + 0xA1, at % 94 + 0xA1});
    }
  }
  if (!skip.euc_forms_fit) skip.euc_forms.clear();
  return true;
}

bool DecodingSource::skipping() {
  if (skip_state_ < 0) {
    const int64_t size = raw_.size_when_opened();
    skip_state_ =
        skip_ && skip_->passes(encoding_) && size >= 0 && size - start_ >= static_cast<int64_t>(chunk_);
    // EUC-JP and UTF-16 decode fast: where the anchor's forms are dense in
    // the first reach, their whole view costs less than the regions around
    // the forms (not so UTF-8's). A read error is met again where the skip
    // reads on.
    const size_t reach = skip_reach();
    if (skip_state_ == 1 && encoding_ != Encoding::kUtf8 && scan_fill(start_, start_ + static_cast<int64_t>(reach))) {
      const uint8_t* s = scan_.at(start_);
      const auto n = static_cast<size_t>(scan_.end() - start_);
      auto count = [&](const auto& text) {
        size_t forms = 0, len = 0;
        for (size_t at = 0; forms <= kDenseForms && (at = text.find_form(s, at, std::min(reach, n), n, len)) != SIZE_MAX;
             at += len) {
          ++forms;
        }
        return forms;
      };
      size_t forms = 0;
      switch (encoding_) {
        case Encoding::kEucJp: forms = count(EucText{*skip_}); break;
        case Encoding::kUtf16Le: forms = count(Utf16Text<false>{*skip_}); break;
        default: forms = count(Utf16Text<true>{*skip_}); break;
      }
      if (forms > kDenseForms) {
        skip_state_ = 0;
        scan_ = Scan{};
      }
    }
  }
  return skip_state_ == 1;
}

bool DecodingSource::scan_fill(int64_t front, int64_t upto) {
  Scan& c = scan_;
  if (!c.at_end || front < c.from || front > c.end()) {
    // In place, where the source holds all that is asked for.
    const uint8_t* place = nullptr;
    const long held = raw_.view_at(front, static_cast<size_t>(std::max<int64_t>(upto - front, 0)), place);
    if (held < 0) {
      error_ = true;
      return false;
    }
    if (held > 0 && held >= upto - front) {
      c.bytes.clear();
      c.first = 0;
      c.from = front;
      c.at_end = false;
      c.place = place;
      c.place_end = front + held;
      return true;
    }
    if (c.place) {
      // Near the end of what is held in place: the bytes from `front` are
      // copied, and those after them read.
      const bool within = front >= c.from && front <= c.place_end;
      if (within) c.bytes.assign(c.at(front), c.at(c.place_end));
      if (!within) c.bytes.clear();
      c.first = 0;
      c.from = front;
      c.at_end = false;
      c.place = nullptr;
    }
  }
  if (front < c.from || front > c.end()) {
    c.bytes.clear();
    c.first = 0;
    c.from = front;
    c.at_end = false;
  } else {
    c.first += static_cast<size_t>(front - c.from);
    c.from = front;
  }
  if (c.at_end || c.end() >= upto) return true;
  // The bytes before `front` go once they are half of what is held.
  if (c.first > 0 && c.first >= (c.bytes.size() - c.first)) {
    std::memmove(c.bytes.data(), c.bytes.data() + c.first, c.bytes.size() - c.first);
    c.bytes.resize(c.bytes.size() - c.first);
    c.first = 0;
  }
  const size_t have = c.bytes.size();
  const size_t want = std::max(static_cast<size_t>(upto - c.end()), chunk_);
  const int64_t at = c.end();
  c.bytes.resize(have + want);
  size_t got = 0;
  while (got < want) {
    const long r = raw_.read_at(at + static_cast<int64_t>(got), c.bytes.data() + have + got, want - got);
    if (r < 0) {
      c.bytes.resize(have + got);
      error_ = true;
      return false;
    }
    if (r == 0) {
      c.at_end = true;
      break;
    }
    got += static_cast<size_t>(r);
  }
  c.bytes.resize(have + got);
  return true;
}

void DecodingSource::grow_view(size_t need) {
  if (need <= view_capacity_) return;
  const size_t capacity = std::max(need, 2 * view_capacity_);
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (view_len_ > 0) std::memcpy(grown.get(), view_.get(), view_len_);
  view_ = std::move(grown);
  view_capacity_ = capacity;
}

template <class Text>
bool DecodingSource::walk_region(const Text& text, int64_t front, int64_t target) {
  Region& r = region_;
  while (!r.done && r.known < target) {
    if (!scan_fill(front, std::max(r.walk, front) + static_cast<int64_t>(chunk_) + 8)) return false;
    const uint8_t* s = scan_.at(front);
    const auto n = static_cast<size_t>(scan_.end() - front);
    auto w = static_cast<size_t>(r.walk - front);
    if (r.to_breaker) {
      // From an anchor form to the breaker after it.
      bool found = false;
      while (w < n) {
        bool usable = false;
        const size_t len = text.step(s, w, n, scan_.at_end, usable);
        if (len == 0) break;
        w += len;
        if (!usable) {
          found = true;
          break;
        }
      }
      r.walk = r.known = front + static_cast<int64_t>(w);
      if (found) {
        r.to_breaker = false;
      } else if (scan_.at_end && w >= n) {
        r.done = true;
      }
      continue;
    }
    // From the breaker to the line end after it, unless an anchor form
    // comes first: its stretch begins on this line, so the region goes on.
    // Both are looked for in spans that double from w, so that a look costs
    // about the distance to what it finds (a long line of forms and
    // breakers is walked once).
    const size_t limit = scan_.at_end ? n : std::max(w, n - std::min(n, Text::kFormBytes));
    size_t end = SIZE_MAX, form = SIZE_MAX, len = 0;
    for (size_t span = 64, upto = w; upto < limit && end == SIZE_MAX && form == SIZE_MAX; span *= 2) {
      upto = std::min(limit, w + span);
      form = text.find_form(s, w, upto, n, len);
      end = text.line_end(s, w, std::min(form, upto));
    }
    if (end != SIZE_MAX) {
      r.known = front + static_cast<int64_t>(end + Text::kLineEnd);
      r.done = true;
    } else if (form != SIZE_MAX) {
      r.walk = r.known = front + static_cast<int64_t>(form + len);
      r.to_breaker = true;
    } else {
      r.walk = r.known = front + static_cast<int64_t>(scan_.at_end ? n : text.safe_end(s, w, n));
      if (scan_.at_end) r.done = true;
    }
  }
  return true;
}

template <class Text>
bool DecodingSource::skip_step(const Text& text, int64_t front, int64_t& end, bool& passed, bool& whole) {
  // The most stored bytes of a decoded piece, at least a character's; a
  // piece passed over may cover the stored bytes one look for anchor forms
  // reaches (a line or two however small the chunks are).
  const size_t piece = std::max<size_t>(chunk_, 4);
  const size_t reach = skip_reach();
  passed = false;
  whole = false;
  for (;;) {
    if (region_.open) {
      if (!walk_region(text, front, front + static_cast<int64_t>(piece))) return false;
      end = std::min(region_.known, front + static_cast<int64_t>(piece));
      if (end > front) {
        whole = (region_.done && end == region_.known) || (scan_.at_end && end == scan_.end());
        return true;
      }
      region_.open = false;
    }
    if (next_region_ == front) {
      // The look before found this region's form, and passed over up to it.
      next_region_ = -1;
      region_ = {.open = true, .to_breaker = true, .done = false, .walk = next_form_end_, .known = next_form_end_};
      continue;
    }
    next_region_ = -1;
    if (!scan_fill(front, front + static_cast<int64_t>(reach) + 4)) return false;
    const uint8_t* s = scan_.at(front);
    const auto n = static_cast<size_t>(scan_.end() - front);
    if (n == 0) {
      ended_ = true;
      return false;
    }
    // Anchor forms that begin within the reach.
    const size_t to = std::min(reach, n);
    size_t len = 0;
    const size_t form = text.find_form(s, 0, to, n, len);
    if (form != SIZE_MAX) {
      const size_t start = text.region_start(s, 0, form);
      if (start > 0) {
        end = front + static_cast<int64_t>(start);
        passed = true;
        next_region_ = end;
        next_form_end_ = front + static_cast<int64_t>(form + len);
        return true;
      }
      region_ = {.open = true, .to_breaker = true, .done = false, .walk = front + static_cast<int64_t>(form + len),
                 .known = front + static_cast<int64_t>(form + len)};
      continue;
    }
    passed = true;
    end = front + static_cast<int64_t>(n);
    if (scan_.at_end && to == n) return true;
    // No form up to `to`: what lies before the line of the last breaker
    // before it holds no occurrence, whatever follows.
    const size_t c = text.boundary(s, to, n, scan_.at_end);
    const size_t pass = c > 0 ? text.region_start(s, 0, c) : 0;
    end = front + static_cast<int64_t>(pass > 0 ? pass : to);
    // No breaker: decoded as it is (no form lies in it).
    passed = pass > 0;
    return true;
  }
}

bool DecodingSource::skip_next() {
  switch (encoding_) {
    case Encoding::kEucJp: return skip_next_as(EucText{*skip_});
    case Encoding::kUtf16Le: return skip_next_as(Utf16Text<false>{*skip_});
    case Encoding::kUtf16Be: return skip_next_as(Utf16Text<true>{*skip_});
    default: return skip_next_as(Utf8Text{*skip_});
  }
}

template <class Text>
bool DecodingSource::skip_next_as(const Text& text) {
  const Checkpoint from = points_.back();
  loaded_ = SIZE_MAX;
  view_len_ = 0;
  int64_t front = from.stored;
  DecodeState state = from.state;
  // Pieces up to a chunk's stored bytes, into one view.
  while (!ended_ && front - from.stored < static_cast<int64_t>(chunk_)) {
    int64_t end = 0;
    bool passed = false, whole = false;
    if (!skip_step(text, front, end, passed, whole)) break;
    const auto n = static_cast<size_t>(end - front);
    grow_view(view_len_ + view_bytes_at_most(n));
    size_t written = 0;
    size_t used = n;
    if (passed) {
      written = text.render(scan_.at(front), n, view_.get() + view_len_, passed_form(*skip_));
      state.at_start = false;
    } else {
      used = decode_into(encoding_, state, scan_.at(front), n, whole, view_.get() + view_len_, written);
      if (used == 0) {
        // Not even one character in a piece: cannot be, as pieces are cut;
        // the rest is read as the end of the data.
        ended_ = true;
        break;
      }
    }
    view_len_ += written;
    front += static_cast<int64_t>(used);
    const int64_t view_end = from.view + static_cast<int64_t>(view_len_);
    // Decoded pieces that meet are one.
    if (!passed && pieces_.size() + pieces_dropped_ > from.piece && !pieces_.back().passed) {
      pieces_.back().stored_end = front;
      pieces_.back().view_end = view_end;
    } else {
      pieces_.push_back({front, view_end, passed});
    }
    if (scan_.at_end && front == scan_.end()) ended_ = true;
  }
  if (front == from.stored) return false;
  points_.push_back({from.view + static_cast<int64_t>(view_len_), front, state, pieces_dropped_ + pieces_.size()});
  loaded_ = dropped_ + points_.size() - 2;
  return true;
}

void DecodingSource::render_pieces(size_t i, const uint8_t* stored) {
  const size_t k = i - dropped_;
  const Checkpoint& from = points_[k];
  DecodeState state = from.state;
  int64_t at = from.stored;
  view_len_ = 0;
  for (size_t p = from.piece; p < points_[k + 1].piece; ++p) {
    const Piece& piece = pieces_[p - pieces_dropped_];
    const auto n = static_cast<size_t>(piece.stored_end - at);
    const uint8_t* s = stored + (at - from.stored);
    size_t written = 0;
    if (piece.passed) {
      written = render_passed_as(encoding_, s, n, view_.get() + view_len_, passed_form(*skip_));
      state.at_start = false;
    } else {
      decode_into(encoding_, state, s, n, true, view_.get() + view_len_, written);
    }
    view_len_ += written;
    at = piece.stored_end;
  }
}

bool DecodingSource::decode_next() {
  if (ended_ || error_) return false;
  if (skipping()) return skip_next();
  if (batches() && decode_batch()) return true;
  if (error_) return false;
  Checkpoint from = points_.back();
  DecodeState state = from.state;
  size_t used = 0;
  bool at_end = false;
  // Stored bytes until at least one character is whole (a character takes
  // at most 4 bytes), or the data ends.
  size_t want = chunk_;
  for (;;) {
    if (!read_stored(from.stored, want, at_end)) return false;
    state = from.state;
    reserve_view(stored_.size());
    used = decode_into(encoding_, state, stored_.data(), stored_.size(), at_end, view_.get(), view_len_);
    if (used > 0 || at_end) break;
    want = stored_.size() + 8;
  }
  loaded_ = SIZE_MAX;
  if (used == 0) {
    ended_ = true;
    return false;
  }
  int64_t view_end = from.view + static_cast<int64_t>(view_len_);
  points_.push_back({view_end, from.stored + static_cast<int64_t>(used), state});
  loaded_ = dropped_ + points_.size() - 2;
  if (at_end && used == stored_.size()) ended_ = true;
  return true;
}

bool DecodingSource::load(size_t i) {
  if (loaded_ == i) return true;
  for (Decoded& d : decoded_) {
    if (d.index != i) continue;
    // The loaded chunk stays at hand in its place.
    std::swap(view_, d.view);
    std::swap(view_capacity_, d.capacity);
    std::swap(view_len_, d.len);
    d.index = loaded_;
    loaded_ = i;
    return true;
  }
  size_t k = i - dropped_;
  const Checkpoint& from = points_[k];
  const Checkpoint& to = points_[k + 1];
  bool at_end = false;
  size_t len = static_cast<size_t>(to.stored - from.stored);
  if (!read_stored(from.stored, len, at_end)) return false;
  if (stored_.size() != len) {
    error_ = true;  // the stored data is shorter than when it was decoded
    return false;
  }
  if (has_pieces(k)) {
    loaded_ = SIZE_MAX;
    reserve_view(len);
    render_pieces(i, stored_.data());
    loaded_ = i;
    return true;
  }
  DecodeState state = from.state;
  // The chunk ends on a character boundary; where a character was told
  // invalid by a byte after it, the end of the chunk tells the same.
  loaded_ = SIZE_MAX;
  reserve_view(len);
  decode_into(encoding_, state, stored_.data(), len, true, view_.get(), view_len_);
  loaded_ = i;
  return true;
}

size_t DecodingSource::decode_direct(uint8_t* buf, size_t n) {
  const int64_t view_from = points_.back().view;
  size_t written = 0;
  // Chunk after chunk while a whole chunk's view is likely to fit; a pipe
  // gives one chunk, of what has come, rather than wait for more.
  do {
    if (ended_ || error_) break;
    const Checkpoint from = points_.back();
    bool at_end = false;
    if (!read_stored(from.stored, chunk_, at_end)) break;
    DecodeState state = from.state;
    size_t used = 0;
    // In pieces whose view surely fits what is left of buf.
    while (used < stored_.size() && n - written >= kDirectRoom) {
      size_t piece = std::min(stored_.size() - used, (n - written) / kViewForeignBytes - 1);
      bool last = at_end && used + piece == stored_.size();
      size_t got = 0;
      size_t took = decode_into(encoding_, state, stored_.data() + used, piece, last, buf + written, got);
      used += took;
      written += got;
      if (took == 0) break;  // a character longer than the piece: left for the next read
    }
    if (used == 0) break;
    points_.push_back({view_from + static_cast<int64_t>(written), from.stored + static_cast<int64_t>(used), state});
    if (at_end && used == stored_.size()) ended_ = true;
  } while (raw_.size_when_opened() >= 0 && n - written >= chunk_ + kDirectRoom);
  return written;
}

long DecodingSource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  if (n == 0) return 0;
  if (offset < points_.front().view) return -1;
  // Reading on where the decoding stands: straight into buf, unless
  // helpers decode ahead.
  if (offset == points_.back().view && !ended_ && n >= kDirectRoom && !batches() && !skipping()) {
    size_t written = decode_direct(buf, n);
    if (written > 0) return static_cast<long>(written);
    if (error_) return -1;
  }
  while (offset >= points_.back().view) {
    if (!decode_next()) return error_ ? -1 : 0;
  }
  // The chunk that holds offset: the last checkpoint at or before it.
  auto it = std::upper_bound(points_.begin(), points_.end(), offset,
                             [](int64_t off, const Checkpoint& p) { return off < p.view; });
  size_t k = static_cast<size_t>(it - points_.begin()) - 1;
  if (!load(dropped_ + k)) return -1;
  size_t within = static_cast<size_t>(offset - points_[k].view);
  if (within >= view_len_) return 0;
  size_t count = std::min(n, view_len_ - within);
  std::memcpy(buf, view_.get() + within, count);
  return static_cast<long>(count);
}

void DecodingSource::release_before(int64_t offset) {
  // Keep the checkpoint at or before offset, and what it was decoded from.
  while (points_.size() > 2 && points_[1].view <= offset) {
    points_.pop_front();
    ++dropped_;
  }
  while (pieces_dropped_ < points_.front().piece) {
    pieces_.pop_front();
    ++pieces_dropped_;
  }
  raw_.release_before(points_.front().stored);
}

namespace {

// The view bytes of the character that begins at view[i]: a mark with what
// it stands for, or a code page 932 code.
size_t view_char_bytes(const std::string& view, size_t i) {
  const auto* v = reinterpret_cast<const uint8_t*>(view.data());
  if (v[i] != kViewMark) return i + 1 < view.size() && is_sjis_lead(v[i]) ? 2 : 1;
  if (i + 1 >= view.size()) return 1;
  if (v[i + 1] == kViewNul) return 2;
  if (v[i + 1] == kViewStored && i + kViewForeignBytes < view.size()) {
    return kViewForeignBytes + view_char_bytes(view, i + kViewForeignBytes);
  }
  return kViewForeignBytes;
}

}  // namespace

bool DecodingSource::read_cursor_chunk(size_t i) {
  if (cursor_chunk_ == i) return true;
  cursor_chunk_ = SIZE_MAX;
  const Checkpoint& from = points_[i - dropped_];
  const auto len = static_cast<size_t>(points_[i - dropped_ + 1].stored - from.stored);
  cursor_bytes_.resize(len);
  for (size_t have = 0; have < len;) {
    long got = raw_.read_at(from.stored + static_cast<int64_t>(have), cursor_bytes_.data() + have, len - have);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  cursor_chunk_ = i;
  return true;
}

DecodingSource::Step DecodingSource::next_char(const Cursor& c, const uint8_t* s, size_t left, bool chunk_ends) {
  // The fewest stored bytes that give a whole character (a sequence that
  // may go on is left until its bytes are there).
  Step step;
  // A UTF-8 sequence gives nothing before its bytes are there.
  const size_t fewest = encoding_ == Encoding::kUtf8 && left > 0 ? std::min(left, utf8_sequence(s, left).length) : 1;
  for (size_t n = fewest; n <= left; ++n) {
    step.state = c.state;
    step_view_.clear();
    step.stored = decode_to_view(encoding_, step.state, s, n, chunk_ends && n == left, step_view_);
    if (step.stored > 0) break;
  }
  step.view = step_view_.size();
  if (step.stored == 0) return step;
  const size_t first = view_char_bytes(step_view_, 0);
  if (first >= step.view) return step;
  // More than one character: the first is an invalid sequence told by the
  // byte after it. It is the longest start that reads as that character
  // alone.
  for (size_t n = step.stored - 1; n > 0; --n) {
    DecodeState state = c.state;
    step_check_.clear();
    if (decode_to_view(encoding_, state, s, n, true, step_check_) == n &&
        std::string_view(step_check_) == std::string_view(step_view_).substr(0, first)) {
      return {n, first, state};
    }
  }
  return step;
}

int64_t DecodingSource::stored_offset(int64_t offset, bool past_silent) {
  while (offset >= points_.back().view && !ended_) {
    if (!decode_next()) break;
  }
  if (error_ || offset < points_.front().view) return -1;
  if (offset >= points_.back().view) return points_.back().stored;
  // The chunk that holds offset.
  auto it = std::upper_bound(points_.begin(), points_.end(), offset,
                             [](int64_t off, const Checkpoint& p) { return off < p.view; });
  size_t k = static_cast<size_t>(it - points_.begin()) - 1;
  // A chunk ends past stored bytes that give no text: where they begin is
  // found in the chunk before (or further back, past chunks of no text).
  while (!past_silent && k > 0 && points_[k].view == offset && !has_pieces(k) && !has_pieces(k - 1)) --k;
  const size_t chunk = dropped_ + k;
  Cursor c{chunk, points_[k].view, points_[k].stored, points_[k].state};
  // The stored end of what holds offset: the chunk, or its decoded piece.
  int64_t holder_end = points_[k + 1].stored;
  // In a chunk of pieces, from the start of the decoded piece that holds
  // offset; text passed over is never read from, but where it begins.
  if (has_pieces(k)) {
    // The first piece that ends past offset (a chunk holds many): on from
    // the last call's where it lies before offset (calls mostly rise), else
    // by halves.
    const size_t first = points_[k].piece, last = points_[k + 1].piece;
    auto ends_by = [&](size_t p) { return pieces_[p - pieces_dropped_].view_end <= offset; };
    size_t holder = first;
    if (piece_hint_ > first && piece_hint_ <= last && ends_by(piece_hint_ - 1)) {
      holder = piece_hint_;
      while (holder < last && ends_by(holder)) ++holder;
    } else {
      for (size_t count = last - first; count > 0;) {
        const size_t half = count / 2;
        if (ends_by(holder + half)) {
          holder += half + 1;
          count -= half + 1;
        } else {
          count = half;
        }
      }
    }
    piece_hint_ = holder;
    if (holder != first) {
      const Piece& before = pieces_[holder - 1 - pieces_dropped_];
      c = {chunk, before.view_end, before.stored_end,
           DecodeState{.shift = 0, .at_start = false, .vectors = c.state.vectors, .wide = c.state.wide}};
    }
    if (holder != last) {
      const Piece& piece = pieces_[holder - pieces_dropped_];
      if (piece.passed) return offset == c.view ? c.stored : -1;
      holder_end = piece.stored_end;
    }
  }
  // near_ may stand past stored bytes that give no text.
  if (line_.chunk == chunk && line_.view <= offset && line_.stored >= c.stored) c = line_;
  if (near_.chunk == chunk && (near_.view < offset || (past_silent && near_.view == offset)) &&
      near_.stored >= c.stored) {
    c = near_;
  }
  if (!read_cursor_chunk(chunk)) return -1;
  const uint8_t* s = cursor_bytes_.data();
  const int64_t chunk_from = points_[k].stored;
  const auto chunk_len = static_cast<size_t>(points_[k + 1].stored - chunk_from);
  const auto holder_len = static_cast<size_t>(holder_end - chunk_from);
  // Whole pieces that end before offset, each size in turn within what
  // holds offset (a decoded piece is read to its end as its view was),
  // then character by character over the last few bytes (a step of its
  // own costs more than a piece's decoding).
  if (!piece_view_) piece_view_ = std::make_unique_for_overwrite<uint8_t[]>(view_bytes_at_most(kLongestPiece));
  // A piece reaching `overshot` was found to reach offset: so would any
  // that reaches as far.
  size_t overshot = SIZE_MAX;
  for (size_t piece : {kLongestPiece, size_t{256}, size_t{64}, size_t{16}, size_t{4}}) {
    for (;;) {
      const size_t at = static_cast<size_t>(c.stored - chunk_from);
      const size_t n = at < holder_len ? std::min(piece, holder_len - at) : 0;
      if (n == 0 || at + n >= overshot) break;
      DecodeState state = c.state;
      size_t written = 0;
      const size_t used = decode_into(encoding_, state, s + at, n, n == holder_len - at, piece_view_.get(), written);
      if (used > 0 && c.view + static_cast<int64_t>(written) >= offset) overshot = at + n;
      if (used == 0 || c.view + static_cast<int64_t>(written) >= offset) break;
      c.view += static_cast<int64_t>(written);
      c.stored += static_cast<int64_t>(used);
      c.state = state;
    }
  }
  for (;;) {
    if (c.view == offset && !past_silent) break;
    const size_t at = static_cast<size_t>(c.stored - chunk_from);
    const Step step = next_char(c, s + at, chunk_len - at, true);
    // The character whose view holds offset (or begins there).
    if (step.stored == 0 || (step.view > 0 && c.view + static_cast<int64_t>(step.view) > offset)) break;
    c.view += static_cast<int64_t>(step.view);
    c.stored += static_cast<int64_t>(step.stored);
    c.state = step.state;
  }
  if (!past_silent) line_ = c;
  near_ = c;
  return c.stored;
}

void ViewOutput::pass(std::string_view text, std::string& out) {
  if (text.empty()) return;
  if (inner_) {
    inner_->convert(text, out);
  } else {
    out.append(text);
  }
}

void ViewOutput::convert(std::string_view text, std::string& out) {
  if (!held_.empty()) {
    std::string joined = std::move(held_);
    held_.clear();
    joined.append(text);
    convert_view(joined, out);
    return;
  }
  convert_view(text, out);
}

bool ViewOutput::pass_to_stored(std::string_view text, size_t& i, std::string& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  // The colour's escapes pass first: ESC, then bytes up to a letter.
  while (i < text.size() && p[i] == 0x1B) {
    size_t end = i + 1;
    while (end < text.size() && !(p[end] >= 0x40 && p[end] <= 0x7E && end > i + 1)) ++end;
    if (end >= text.size()) {
      held_.assign(text.substr(i));
      i = text.size();
      return false;
    }
    pass(text.substr(i, end + 1 - i), out);
    i = end + 1;
  }
  if (i >= text.size()) return false;  // the character comes with the next write
  size_t len = is_sjis_lead(p[i]) ? 2 : 1;
  if (i + len > text.size()) {
    held_.assign(text.substr(i));
    i = text.size();
    return false;
  }
  if (inner_) {
    inner_->foreign(stored_, out);
  } else {
    pass(text.substr(i, len), out);
  }
  stored_ = 0;
  i += len;
  return true;
}

void ViewOutput::convert_view(std::string_view text, std::string& out) {
  size_t i = 0;
  if (stored_ != 0 && !pass_to_stored(text, i, out)) return;
  while (i < text.size()) {
    const void* nul = std::memchr(text.data() + i, kViewMark, text.size() - i);
    size_t at = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    pass(text.substr(i, at - i), out);
    if (!nul) return;
    size_t left = text.size() - at;
    const uint8_t* m = reinterpret_cast<const uint8_t*>(text.data() + at);
    if (left < 2 || ((m[1] == kViewForeign || m[1] == kViewStored) && left < kViewForeignBytes)) {
      held_.assign(text.substr(at));
      return;
    }
    if (m[1] == kViewStored) {
      stored_ = foreign_code_point(m);
      i = at + kViewForeignBytes;
      if (!pass_to_stored(text, i, out)) return;
      continue;
    }
    if (m[1] == kViewForeign) {
      if (inner_) {
        inner_->foreign(foreign_code_point(m), out);
      } else {
        out.append("\x81\xAC");
      }
      i = at + kViewForeignBytes;
    } else {
      pass(std::string_view("\0", 1), out);
      i = at + 2;
    }
  }
}

void ViewOutput::finish(std::string& out) {
  // A mark cut short (the view holds none; a line never ends inside one).
  held_.clear();
  stored_ = 0;
  if (inner_) inner_->finish(out);
}

}  // namespace nolk
