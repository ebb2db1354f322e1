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

// The two-byte codes whose UTF-8 takes two bytes (U+0080..U+07FF), by
// their kUnits place: eight signs of lead byte 0x81, a bitmap of the trail
// byte (bit trail >> 6 of word trail & 63), and the Greek and Cyrillic
// letters, which fill two ranges (with codes between them that are no
// character). Every other character of a lead byte takes three.
constexpr unsigned kGreekFirst = 0x039F, kGreekLast = 0x03D6;
constexpr unsigned kCyrillicFirst = 0x0440, kCyrillicLast = 0x0491;
constexpr auto kSignBits = [] {
  std::array<uint16_t, 64> t{};
  for (unsigned trail = 0; trail < 256; ++trail) {
    if (kUnits[0x0100 + trail] >> 24 == 2) t[trail & 63] = static_cast<uint16_t>(t[trail & 63] | 1u << (trail >> 6));
  }
  return t;
}();
constexpr bool takes_two_bytes(unsigned place) {
  return (place >> 8 == 1 && (kSignBits[place & 63] >> ((place >> 6) & 3) & 1)) ||
         (place >= kGreekFirst && place <= kGreekLast) || (place >= kCyrillicFirst && place <= kCyrillicLast);
}
static_assert([] {
  for (unsigned place = 0x0100; place < 64 * 256; ++place) {
    const unsigned n = kUnits[place] >> 24;
    if (n != 0 && n != (takes_two_bytes(place) ? 2u : 3u)) return false;
  }
  return true;
}());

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
// How many of the n places take two bytes of UTF-8 (takes_two_bytes).
__attribute__((target("avx512f,avx512bw,bmi2,popcnt")))
size_t two_byte_count(const uint16_t* places, unsigned n) {
  alignas(64) static constexpr auto kSignBitsAt = kSignBits;
  const __m512i sign_bits_low = _mm512_load_si512(kSignBitsAt.data());
  const __m512i sign_bits_high = _mm512_load_si512(kSignBitsAt.data() + 32);
  size_t count = 0;
  for (unsigned k = 0; k < n; k += 32) {
    const __m512i place = _mm512_maskz_loadu_epi16(_bzhi_u32(~0u, n - k), places + k);
    const __mmask32 signs = _mm512_cmpeq_epi16_mask(_mm512_srli_epi16(place, 8), _mm512_set1_epi16(1));
    const __m512i sign_bits = _mm512_srlv_epi16(_mm512_permutex2var_epi16(sign_bits_low, place, sign_bits_high),
                                                _mm512_and_si512(_mm512_srli_epi16(place, 6), _mm512_set1_epi16(3)));
    const __mmask32 two = _mm512_mask_test_epi16_mask(signs, sign_bits, _mm512_set1_epi16(1)) |
                          _mm512_cmple_epu16_mask(_mm512_sub_epi16(place, _mm512_set1_epi16(kGreekFirst)),
                                                  _mm512_set1_epi16(kGreekLast - kGreekFirst)) |
                          _mm512_cmple_epu16_mask(_mm512_sub_epi16(place, _mm512_set1_epi16(kCyrillicFirst)),
                                                  _mm512_set1_epi16(kCyrillicLast - kCyrillicFirst));
    count += static_cast<unsigned>(_mm_popcnt_u32(two));
  }
  return count;
}

// The most blocks that the block loop gathers before it writes them.
constexpr unsigned kChunkBlocks = 16;

// How far the block loop goes at a time: after a code the table does not
// give, one block, doubling from there as chunks go through; and how many
// blocks the careful loop takes after each stop, doubling while the block
// loop stops at its first block (bytes that are no text, where its
// attempts are wasted).
struct BlockPace {
  unsigned chunk = kChunkBlocks;
  unsigned careful = 1;
};

// Converts 64 bytes a step while more than 64 are left, up to pace.chunk
// blocks at a time in two passes. First the registers find where each
// character begins (block_starts), press the kUnits place of each, a
// two-byte code's or a lone byte's, into one dense list, and count the
// bytes of UTF-8 the characters take if kUnits gives each of them; then
// one loop without a branch looks each place up and writes its UTF-8. A
// code that kUnits does not give writes nothing, so fewer bytes than
// counted tell that the chunk holds one. A block of ASCII alone is copied
// as it is. Returns where it stopped, at the start of a character: the
// first that kUnits does not give (a lead byte without a trail byte that
// makes a character, which the careful loop replaces and decodes again), or
// the last 64 bytes or fewer.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))
const unsigned char* convert_blocks(const unsigned char* p, const unsigned char* end, char*& out, BlockPace& pace) {
  // Room for the last compress's full store.
  alignas(64) uint16_t places[kChunkBlocks * 64 + 32];
  uint64_t starts_of[kChunkBlocks];  // each block's starts, to find a character's byte again
  unsigned first_of[kChunkBlocks];   // the place in `places` of each block's first character
  char* o = out;
  uint64_t carry = 0;
  const __m512i row_and_trail = _mm512_set1_epi16(0x3FFF);
  while (end - p > 64) {
    const unsigned char* q = p;
    unsigned n = 0;
    unsigned blocks = 0;
    size_t counted = 0;
    while (blocks < pace.chunk && end - q > 64) {
      const __m512i v = _mm512_loadu_si512(q);
      const uint64_t ascii = ~_mm512_movepi8_mask(v);
      const uint64_t crs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
      if ((~ascii | crs | carry) == 0) {
        if (blocks != 0) break;  // the chunk's characters go out first
        _mm512_storeu_si512(o, v);
        o += 64;
        q += 64;
        p = q;
        continue;
      }
      const uint64_t lead_range =
          _mm512_cmp_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0x81))),
                               _mm512_set1_epi8(0x9F - 0x81), _MM_CMPINT_LE) |
          _mm512_cmp_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
                               _mm512_set1_epi8(static_cast<char>(0xFC - 0xE0)), _MM_CMPINT_LE);
      const BlockStarts b =
          block_starts(lead_range, crs, _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')), carry, q[64] == '\n');
      starts_of[blocks] = b.starts;
      first_of[blocks] = n;
      // ASCII takes one byte, a lone byte past it three (half-width kana,
      // or U+FFFD), a lead byte's character three (or two, counted below
      // where the bytes written differ).
      counted += 3 * std::popcount(b.starts) - 2 * std::popcount(b.starts & ascii);
      for (unsigned h = 0; h < 64; h += 32) {
        // Each byte and the byte after it, as 16-bit lanes: a lead byte's
        // place is its row and trail byte, any other byte's the byte.
        const __m512i at = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + h)));
        const __m512i next = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + h + 1)));
        // (at << 8 | next) & 0x3FFF
        const __m512i pair = _mm512_ternarylogic_epi32(_mm512_slli_epi16(at, 8), next, row_and_trail, 0xA8);
        const __m512i place = _mm512_mask_blend_epi16(static_cast<__mmask32>(b.leads >> h), at, pair);
        const auto starts = static_cast<__mmask32>(b.starts >> h);
        _mm512_storeu_si512(places + n, _mm512_maskz_compress_epi16(starts, place));
        n += static_cast<unsigned>(_mm_popcnt_u32(starts));
      }
      carry = b.leads >> 63;
      q += 64;
      ++blocks;
    }
    char* w = o;
    unsigned k = 0;
    for (; k + 4 <= n; k += 4) {
      w = put_packed(w, kUnits[places[k]]);
      w = put_packed(w, kUnits[places[k + 1]]);
      w = put_packed(w, kUnits[places[k + 2]]);
      w = put_packed(w, kUnits[places[k + 3]]);
    }
    for (; k < n; ++k) w = put_packed(w, kUnits[places[k]]);
    if (static_cast<size_t>(w - o) != counted && static_cast<size_t>(w - o) != counted - two_byte_count(places, n))
        [[unlikely]] {
      // The characters before the first without an entry stand; the
      // careful loop takes it.
      for (k = 0; k < n; ++k) {
        const uint32_t u = kUnits[places[k]];
        if (u == 0) break;
        o += u >> 24;
      }
      if (k < n) {
        unsigned j = blocks - 1;
        while (first_of[j] > k) --j;
        out = o;
        pace.careful = pace.chunk == 1 && j == 0 ? std::min(2 * pace.careful, kChunkBlocks) : 1;
        pace.chunk = 1;
        return p + 64 * j + std::countr_zero(_pdep_u64(uint64_t{1} << (k - first_of[j]), starts_of[j]));
      }
    }
    o = w;
    p = q;
    pace.chunk = std::min(2 * pace.chunk, kChunkBlocks);
    pace.careful = 1;
  }
  out = o;
  return p + carry;
}
#endif

}  // namespace

char* Utf8Output::convert_to(std::string_view text, char* room) {
  // Held in locals: the stores through o could otherwise change them.
#if defined(NOLK_U8_WIDE_STEPS)
  static const bool have_wide = cpu_has(CpuFeature::kAvx512vbmi2);
  const bool wide = have_wide && wide_steps_;
  BlockPace pace;
#endif
  int held_lead = lead_;
  bool held_cr = cr_;
  lead_ = -1;
  cr_ = false;
  // A byte gives at most three bytes of UTF-8; what was held back, at most
  // three more; and the stores write up to 16 bytes past what counts.
  char* o = room;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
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
    // length from where it stopped (or more, see BlockPace), or the last 64
    // bytes or fewer.
    const unsigned char* careful_to = end;
#if defined(NOLK_U8_WIDE_STEPS)
    if (wide) {
      if (held_lead < 0) p = convert_blocks(p, end, o, pace);
      if (end - p > 64) careful_to = p + std::min<ptrdiff_t>(end - p, 64 * pace.careful);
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
  lead_ = held_lead;
  cr_ = held_cr;
  return o;
}

void Utf8Output::convert(std::string_view text, std::string& out) {
  // Piece by piece, so that the room made for each stays in the cache.
  constexpr size_t kPiece = 8 * 1024;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    const std::string_view piece = text.substr(at, kPiece);
    const size_t base = out.size();
    out.resize(base + most_bytes(piece.size()));
    out.resize(static_cast<size_t>(convert_to(piece, out.data() + base) - out.data()));
  }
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
