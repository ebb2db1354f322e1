#include "input/encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <string>

#include "input/cp932_unicode.h"
#include "input/sjis.h"
#include "input/utf8_rule.h"
#include "platform/cpu.h"

namespace nolk {

std::optional<EncodingChoice> encoding_choice_named(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Name {
    std::string_view name;
    EncodingChoice choice;
  };
  static constexpr std::array<Name, 12> kNames{{
      {"cp932", {false, Encoding::kCp932}},
      {"sjis", {false, Encoding::kCp932}},
      {"shift_jis", {false, Encoding::kCp932}},
      {"euc-jp", {false, Encoding::kEucJp}},
      {"iso-2022-jp", {false, Encoding::kIso2022Jp}},
      {"jis", {false, Encoding::kIso2022Jp}},
      {"utf-8", {false, Encoding::kUtf8}},
      {"utf8", {false, Encoding::kUtf8}},
      {"utf-16le", {false, Encoding::kUtf16Le}},
      {"utf-16be", {false, Encoding::kUtf16Be}},
      {"auto", {true, Encoding::kCp932}},
      {"shift-jis", {false, Encoding::kCp932}},
  }};
  for (const Name& n : kNames) {
    if (n.name == lower) return n.choice;
  }
  return std::nullopt;
}

std::string_view encoding_name(Encoding e) {
  switch (e) {
    case Encoding::kCp932: return "CP932";
    case Encoding::kEucJp: return "EUC-JP";
    case Encoding::kIso2022Jp: return "ISO-2022-JP";
    case Encoding::kUtf8: return "UTF-8";
    case Encoding::kUtf16Le: return "UTF-16LE";
    case Encoding::kUtf16Be: return "UTF-16BE";
  }
  return "CP932";
}

namespace {

// Whether the eight bytes at s are ASCII: the counts pass over them eight
// at a time where they go a byte at a time.
inline bool ascii8(const uint8_t* s) {
  uint64_t w;
  std::memcpy(&w, s, 8);
  return (w & 0x8080808080808080ull) == 0;
}

// Whether the counts may go 32 bytes a step.
bool vector_counts() {
#if NOLK_HAVE_X86
  static const bool avx2 = cpu_has(CpuFeature::kAvx2);
  return avx2;
#else
  return false;
#endif
}

// Of the bytes marked in `marked` (a bit each), those that begin a pair
// when each stretch of them is read in pairs from its first byte: the bits
// at an even distance from their stretch's start. Adding a stretch's start
// bit clears the stretch, which marks the stretches that start at even bits.
inline uint32_t pair_starts(uint32_t marked) {
  constexpr uint64_t kEven = 0x55555555u, kOdd = 0xAAAAAAAAu;
  const uint64_t r = marked;
  const uint64_t starts = r & ~(r << 1);
  const uint64_t even_stretches = ((r + (starts & kEven)) ^ r) & r;
  return static_cast<uint32_t>((even_stretches & kEven) | (r & ~even_stretches & kOdd));
}

inline size_t ones(uint32_t bits) { return static_cast<size_t>(std::popcount(bits)); }

#if NOLK_HAVE_X86
__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}
__attribute__((target("avx2"))) inline uint32_t bits_of(__m256i m) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}
// The bytes of v from lo to hi, as 0xFF.
__attribute__((target("avx2"))) inline __m256i within(__m256i v, uint8_t lo, uint8_t hi) {
  const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(hi - lo))), d);
}
__attribute__((target("avx2"))) inline __m256i equal(__m256i v, uint8_t b) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(b)));
}
#endif

// What the UTF-8 check has seen: sequences of several bytes, broken ones.
struct Utf8Count {
  size_t multi = 0, broken = 0;
};

// One step of the UTF-8 check, at s[i] (i < n): past a character or a
// broken sequence. False at a sequence cut by the end of an incomplete
// sample, where the check ends.
inline bool utf8_step(const uint8_t* s, size_t n, bool complete, size_t& i, Utf8Count& c) {
  const unsigned b = s[i];
  if (b < 0x80) {
    ++i;
    return true;
  }
  const Utf8Sequence q = utf8_sequence(s + i, n - i);
  if (!q.valid) {
    if (q.cut && !complete) return false;
    ++c.broken;
    i += q.length;
    return true;
  }
  ++c.multi;
  i += q.length;
  return true;
}

// No longer UTF-8 even if every byte from i on began a sequence of two.
inline bool utf8_hopeless(const Utf8Count& c, size_t n, size_t i) { return c.broken * 16 > c.multi + (n - i) / 2; }

#if NOLK_HAVE_X86
// The UTF-8 check in blocks of 32 bytes from s[i], a sequence boundary:
// a block whose sequences are all whole and valid (those that begin in it
// may end up to three bytes past it) counts them at once, any other goes a
// step at a time. Ends where fewer than 35 bytes are left; false once the
// sample can no longer pass.
__attribute__((target("avx2"))) bool utf8_blocks(const uint8_t* s, size_t n, bool complete, size_t& i,
                                                 Utf8Count& c) {
  while (i + 35 <= n) {
    if (utf8_hopeless(c, n, i)) return false;
    const __m256i v = load32(s + i);
    const uint32_t high = bits_of(v);
    if (high == 0) {
      i += 32;
      continue;
    }
    const __m256i next = load32(s + i + 1);
    const uint32_t cont = bits_of(within(v, 0x80, 0xBF));
    const uint32_t two = bits_of(within(v, 0xC2, 0xDF));
    const uint32_t three = bits_of(within(v, 0xE0, 0xEF));
    const uint32_t four = bits_of(within(v, 0xF0, 0xF4));
    const uint32_t leads = two | three | four;
    // The continuation bytes the leads ask for, and the narrower range of
    // the first one after E0, ED, F0 and F4.
    const uint64_t wanted = uint64_t{leads} << 1 | uint64_t{three | four} << 2 | uint64_t{four} << 3;
    const __m256i narrow = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(equal(v, 0xE0), within(next, 0x80, 0x9F)),
                        _mm256_and_si256(equal(v, 0xED), within(next, 0xA0, 0xBF))),
        _mm256_or_si256(_mm256_and_si256(equal(v, 0xF0), within(next, 0x80, 0x8F)),
                        _mm256_and_si256(equal(v, 0xF4), within(next, 0x90, 0xBF))));
    bool whole = (high & ~(cont | leads)) == 0 && static_cast<uint32_t>(wanted) == cont && bits_of(narrow) == 0;
    size_t past = 0;
    for (uint64_t after = wanted >> 32; whole && after; after >>= 1, ++past) {
      whole = (s[i + 32 + past] & 0xC0) == 0x80;
    }
    if (whole) {
      c.multi += ones(leads);
      i += 32 + past;
      continue;
    }
    for (const size_t end = i + 32; i < end;) {
      if (!utf8_step(s, n, complete, i, c)) return true;
    }
  }
  return true;
}
#endif

#if NOLK_HAVE_X86
// Gives the UTF-8 check up without reading the sample's sequences one by
// one, where what its blocks of 32 bytes hold already breaks more sequences
// than one in 16 of all it could hold: bytes that are never in a sequence
// (0xC0, 0xC1, 0xF5..0xFF), lead bytes whose next byte goes on no sequence,
// and continuation bytes beyond what the other lead bytes can take each
// break one; every whole sequence begins at one of those other lead bytes,
// or past the blocks looked at. True when that is so.
__attribute__((target("avx2"))) bool utf8_hopeless_at_a_glance(const uint8_t* s, size_t n) {
  size_t never = 0, cont = 0, room = 0, leads = 0;
  for (size_t i = 0; i + 35 <= n; i += 32) {
    const __m256i v = load32(s + i);
    if (bits_of(v) == 0) continue;
    const uint32_t next_cont = bits_of(within(load32(s + i + 1), 0x80, 0xBF));
    const uint32_t two = bits_of(within(v, 0xC2, 0xDF)) & next_cont;
    const uint32_t three = bits_of(within(v, 0xE0, 0xEF)) & next_cont;
    const uint32_t four = bits_of(within(v, 0xF0, 0xF4)) & next_cont;
    const uint32_t lead = bits_of(within(v, 0xC2, 0xF4));
    never += ones(bits_of(_mm256_or_si256(within(v, 0xC0, 0xC1), within(v, 0xF5, 0xFF)))) + ones(lead & ~next_cont);
    cont += ones(bits_of(within(v, 0x80, 0xBF)));
    room += ones(two) + 2 * ones(three) + 3 * ones(four);
    leads += ones(two | three | four);
    const size_t broken = never + (cont > room ? cont - room : 0);
    if (broken * 16 > leads + (n - i - 32) / 2) return true;
  }
  return false;
}
#endif

}  // namespace

// UTF-8 sequences of several bytes, and at most one broken sequence for
// every 16 of them (a stray byte in UTF-8 text; text in the other encodings
// breaks at nearly every byte past 0x7F). A sequence cut by the end of an
// incomplete sample does not count. The check gives up once the broken
// sequences can no longer be outnumbered.
bool reads_as_utf8(const uint8_t* s, size_t n, bool complete) {
  Utf8Count c;
  size_t i = 0;
#if NOLK_HAVE_X86
  if (vector_counts() && (utf8_hopeless_at_a_glance(s, n) || !utf8_blocks(s, n, complete, i, c))) return false;
#endif
  while (i < n) {
    if (utf8_hopeless(c, n, i)) return false;
    if (i + 8 <= n && ascii8(s + i)) {
      i += 8;
      continue;
    }
    if (!utf8_step(s, n, complete, i, c)) break;
  }
  return c.multi > 0 && c.broken * 16 <= c.multi;
}

namespace {

// The surrogates of the UTF-16 sample that stand in no pair (one cut by the
// end of the sample aside), from unit i on (i even), one unit at a time up
// to `end` (or the end of the sample, and one past when a pair crosses it).
size_t broken_surrogates_from(const uint8_t* s, size_t n, bool big, size_t& i, size_t end) {
  auto unit = [&](size_t at) { return big ? (s[at] << 8 | s[at + 1]) : (s[at + 1] << 8 | s[at]); };
  size_t broken = 0;
  for (; i + 1 < n && i < end; i += 2) {
    const int u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) {
      ++broken;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
      const int low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        ++broken;
      } else {
        i += 2;
      }
    }
  }
  return broken;
}

#if NOLK_HAVE_X86
// Passes 32 bytes at a time over units of no surrogate: none of the bytes
// that give a unit's high half (the odd ones in little-endian order) is
// 0xD8..0xDF; a block with one goes a unit at a time.
__attribute__((target("avx2"))) size_t broken_surrogate_blocks(const uint8_t* s, size_t n, bool big, size_t& i) {
  const uint32_t halves = big ? 0x55555555u : 0xAAAAAAAAu;
  size_t broken = 0;
  while (i + 32 <= n) {
    if ((bits_of(within(load32(s + i), 0xD8, 0xDF)) & halves) == 0) {
      i += 32;
      continue;
    }
    broken += broken_surrogates_from(s, n, big, i, i + 32);
  }
  return broken;
}

// NUL bytes at even and at odd offsets, 32 bytes a step.
__attribute__((target("avx2"))) size_t nul_blocks(const uint8_t* s, size_t n, size_t& even, size_t& odd) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint32_t nul = bits_of(_mm256_cmpeq_epi8(load32(s + i), _mm256_setzero_si256()));
    even += ones(nul & 0x55555555u);
    odd += ones(nul & 0xAAAAAAAAu);
  }
  return i;
}

// Bytes past 0x7F, 32 bytes a step.
__attribute__((target("avx2"))) size_t high_blocks(const uint8_t* s, size_t n, size_t& high) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) high += ones(bits_of(load32(s + i)));
  return i;
}
#endif

size_t broken_surrogates(const uint8_t* s, size_t n, bool big) {
  size_t i = 0, broken = 0;
#if NOLK_HAVE_X86
  if (vector_counts()) broken = broken_surrogate_blocks(s, n, big, i);
#endif
  return broken + broken_surrogates_from(s, n, big, i, n);
}

// The NUL bytes of the sample's units of two bytes: the first of a unit
// (even offsets) and the second (odd ones); a last odd byte is no unit.
void count_nuls(const uint8_t* s, size_t n, size_t& even, size_t& odd) {
  size_t i = 0;
#if NOLK_HAVE_X86
  if (vector_counts()) i = nul_blocks(s, n, even, odd);
#endif
  for (; i + 1 < n; i += 2) {
    even += s[i] == 0;
    odd += s[i + 1] == 0;
  }
}

// Escapes of ISO-2022-JP, in text with at most one byte past 0x7F in 64.
bool has_iso2022_escape(const uint8_t* s, size_t n) {
  bool escape = false;
  for (const uint8_t* at = s; !escape && (at = static_cast<const uint8_t*>(std::memchr(at, 0x1B, n - (at - s))));
       ++at) {
    const size_t i = static_cast<size_t>(at - s);
    if (i + 2 >= n) break;
    escape = (s[i + 1] == '$' && (s[i + 2] == 'B' || s[i + 2] == '@' || s[i + 2] == '(')) ||
             (s[i + 1] == '(' && (s[i + 2] == 'J' || s[i + 2] == 'I'));
  }
  if (!escape) return false;
  size_t high = 0, i = 0;
#if NOLK_HAVE_X86
  if (vector_counts()) i = high_blocks(s, n, high);
#endif
  for (; i < n; ++i) high += s[i] >= 0x80;
  return high * 64 <= n;
}

// Whether each code of two bytes is a character of code page 932 (a bit
// each): a lead byte, a trail byte and a code cp932_to_unicode maps.
const uint64_t* cp932_pairs() {
  static const std::array<uint64_t, 1024> bits = [] {
    std::array<uint64_t, 1024> b{};
    for (unsigned code = 0x100; code <= 0xFFFF; ++code) {
      if (is_sjis_lead(code >> 8) && is_sjis_trail(code & 0xFF) &&
          cp932_to_unicode(static_cast<uint16_t>(code)) >= 0) {
        b[code >> 6] |= uint64_t{1} << (code & 63);
      }
    }
    return b;
  }();
  return bits.data();
}

bool is_cp932_pair(const uint64_t* pairs, unsigned code) { return (pairs[code >> 6] >> (code & 63)) & 1; }

// What a byte past 0x7F costs code page 932 when it begins no character
// (a lead byte whose pair is none is a fault, and its next byte is read
// afresh): two for a fault, one for half-width katakana, counted as half a
// fault since they are rare in code page 932 text and are what most EUC-JP
// bytes read as.
constexpr std::array<uint8_t, 256> kCp932Cost = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned b = 0x80; b < 256; ++b) t[b] = b >= 0xA1 && b <= 0xDF ? 1 : 2;
  return t;
}();

// One step of the code page 932 count, at s[i] (i + 1 < n).
inline void cp932_step(const uint8_t* s, size_t& i, size_t& cost, const uint64_t* pairs) {
  const unsigned b = s[i];
  if (b < 0x80) {
    ++i;
  } else if (is_cp932_pair(pairs, b << 8 | s[i + 1])) {
    i += 2;
  } else {
    cost += kCp932Cost[b];
    ++i;
  }
}

inline bool euc_high(unsigned b) { return b >= 0xA1 && b <= 0xFE; }

// One step of the EUC-JP count, at s[i] (i < n). False at a character cut
// by the end of the sample (a fault when the sample is the whole input),
// where the count ends.
inline bool euc_step(const uint8_t* s, size_t n, bool complete, size_t& i, size_t& faults, const uint64_t* pairs) {
  const unsigned b = s[i];
  if (b < 0x80) {
    ++i;
    return true;
  }
  if (i + (b == 0x8F ? 2 : 1) >= n) {
    faults += complete;
    return false;
  }
  if (b == 0x8E && s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF) {
    i += 2;
  } else if (b == 0x8F && euc_high(s[i + 1]) && euc_high(s[i + 2])) {
    i += 3;
  } else if (euc_high(b) && euc_high(s[i + 1])) {
    faults += !is_cp932_pair(pairs, jis_to_sjis(b - 0xA0, s[i + 1] - 0xA0u));
    i += 2;
  } else {
    ++faults;
    ++i;
  }
  return true;
}

#if NOLK_HAVE_X86
// A byte's entry in a table by high nibble and low nibble (each half of a
// vector looks up its own copy): `t[k]` holds the high nibble `first + k`,
// told apart by bits 4, 5 and 6 of the byte.
template <size_t kTables>
__attribute__((target("avx2"))) inline __m256i by_nibbles(__m256i v, const uint8_t (&t)[kTables][32]) {
  const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
  __m256i e[kTables];
  for (size_t k = 0; k < kTables; ++k) {
    e[k] = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(t[k])), low);
  }
  // blendv takes the top bit of each byte: bit 4, 5 or 6 shifted there.
  const __m256i bit4 = _mm256_slli_epi16(v, 3), bit5 = _mm256_slli_epi16(v, 2), bit6 = _mm256_slli_epi16(v, 1);
  if constexpr (kTables == 4) {
    // High nibbles 8, 9, E, F: bit 5 tells 8 and 9 from E and F.
    return _mm256_blendv_epi8(_mm256_blendv_epi8(e[0], e[1], bit4), _mm256_blendv_epi8(e[2], e[3], bit4), bit5);
  } else {
    // High nibbles A to F.
    const __m256i ab = _mm256_blendv_epi8(e[0], e[1], bit4);
    const __m256i cd = _mm256_blendv_epi8(e[2], e[3], bit4);
    const __m256i ef = _mm256_blendv_epi8(e[4], e[5], bit4);
    return _mm256_blendv_epi8(ab, _mm256_blendv_epi8(cd, ef, bit5), bit6);
  }
}

// For each lead byte of code page 932 (high nibbles 8, 9, E, F), a range of
// trail bytes from `from` to `from + span` whose pairs with it are all
// characters (0x7F, which is no trail, aside): its longest. A pair in it
// needs no look at the bitmap. An empty range (no lead byte, or a lead byte
// without a character) is 0x7F alone.
struct Cp932TrailRanges {
  alignas(32) uint8_t from[4][32];
  alignas(32) uint8_t span[4][32];
};

const Cp932TrailRanges& cp932_trail_ranges() {
  static const Cp932TrailRanges ranges = [] {
    Cp932TrailRanges r{};
    const uint64_t* pairs = cp932_pairs();
    const unsigned highs[4] = {0x8, 0x9, 0xE, 0xF};
    for (unsigned k = 0; k < 4; ++k) {
      for (unsigned low = 0; low < 16; ++low) {
        const unsigned lead = highs[k] << 4 | low;
        unsigned best = 0x7F, best_span = 0, start = 0;
        bool found = false, in_range = false;
        for (unsigned t = 0x40; t <= 0xFC; ++t) {
          if (t == 0x7F) continue;  // no trail: a range goes on across it
          if (!is_cp932_pair(pairs, lead << 8 | t)) {
            in_range = false;
            continue;
          }
          if (!in_range) start = t;
          in_range = true;
          if (!found || t - start > best_span) {
            best = start;
            best_span = t - start;
          }
          found = true;
        }
        r.from[k][low] = r.from[k][16 + low] = static_cast<uint8_t>(best);
        r.span[k][low] = r.span[k][16 + low] = static_cast<uint8_t>(best_span);
      }
    }
    return r;
  }();
  return ranges;
}

__attribute__((target("avx2"))) inline __m256i cp932_lead(__m256i v) {
  return _mm256_or_si256(within(v, 0x81, 0x9F), within(v, 0xE0, 0xFC));
}

// The code page 932 count in blocks of 32 bytes from s[i], a character
// boundary, while it is below `enough`: in a block the lead bytes pair
// with their next bytes in turn from the start of each stretch of them, which
// holds unless a lead byte whose pair is no character stands before
// another lead byte (the pairs after it shift): such a block goes a step
// at a time. Ends where fewer than 33 bytes are left.
__attribute__((target("avx2"))) size_t cp932_blocks(const uint8_t* s, size_t n, size_t& i, size_t enough) {
  const uint64_t* pairs = cp932_pairs();
  const Cp932TrailRanges& ranges = cp932_trail_ranges();
  size_t cost = 0;
  while (i + 33 <= n && cost < enough) {
    const __m256i v = load32(s + i);
    const uint32_t high = bits_of(v);
    if (high == 0) {
      i += 32;
      continue;
    }
    const __m256i next = load32(s + i + 1);
    const uint32_t lead = bits_of(cp932_lead(v));
    const uint32_t starts = pair_starts(lead);
    const __m256i from = _mm256_sub_epi8(next, by_nibbles(v, ranges.from));
    const __m256i span = by_nibbles(v, ranges.span);
    const uint32_t sure =
        bits_of(_mm256_andnot_si256(equal(next, 0x7F), _mm256_cmpeq_epi8(_mm256_min_epu8(from, span), from)));
    uint32_t pair = starts & sure, none = 0;
    for (uint32_t left = starts & ~sure; left; left &= left - 1) {
      const int k = std::countr_zero(left);
      if (is_cp932_pair(pairs, s[i + k] << 8 | s[i + k + 1])) {
        pair |= 1u << k;
      } else {
        none |= 1u << k;
      }
    }
    if (none & bits_of(cp932_lead(next))) {
      for (const size_t end = i + 32; i < end;) cp932_step(s, i, cost, pairs);
      continue;
    }
    const uint32_t trails = pair << 1;
    const uint32_t kana = bits_of(within(v, 0xA1, 0xDF));
    cost += 2 * ones(none) + ones(kana & ~trails) + 2 * ones(high & ~lead & ~kana & ~trails);
    i += 32 + (pair >> 31);
  }
  return cost;
}

// For each EUC-JP lead byte 0xA1..0xFE (high nibbles A to F), the highest
// trail byte up to which its pairs from 0xA1 on are all characters of code
// page 932 (0xA0 when the first is none).
struct EucTrailLimits {
  alignas(32) uint8_t last[6][32];
};

const EucTrailLimits& euc_trail_limits() {
  static const EucTrailLimits limits = [] {
    EucTrailLimits r{};
    const uint64_t* pairs = cp932_pairs();
    for (unsigned lead = 0xA0; lead <= 0xFF; ++lead) {
      unsigned t = 0xA1;
      while (euc_high(lead) && t <= 0xFE && is_cp932_pair(pairs, jis_to_sjis(lead - 0xA0, t - 0xA0))) ++t;
      r.last[(lead >> 4) - 0xA][lead & 0xF] = r.last[(lead >> 4) - 0xA][16 + (lead & 0xF)] =
          static_cast<uint8_t>(t - 1);
    }
    return r;
  }();
  return limits;
}

// The EUC-JP count in blocks of 32 bytes from s[i], a character boundary,
// while twice it is below `enough`: a block of ASCII and bytes 0xA1..0xFE
// pairs those in turn from the start of each stretch of them; any other block
// goes a step at a time. Ends where fewer than 33 bytes are left; false
// where the count ended (a character cut by the end of the sample).
__attribute__((target("avx2"))) bool euc_blocks(const uint8_t* s, size_t n, bool complete, size_t& i,
                                                size_t& faults, size_t enough) {
  const uint64_t* pairs = cp932_pairs();
  const EucTrailLimits& limits = euc_trail_limits();
  while (i + 33 <= n && 2 * faults < enough) {
    const __m256i v = load32(s + i);
    const uint32_t high = bits_of(v);
    if (high == 0) {
      i += 32;
      continue;
    }
    const uint32_t pairable = bits_of(within(v, 0xA1, 0xFE));
    if (high & ~pairable) {
      for (const size_t end = i + 32; i < end;) {
        if (!euc_step(s, n, complete, i, faults, pairs)) return false;
      }
      continue;
    }
    const uint32_t leads = pair_starts(pairable);
    const uint32_t paired = leads & ((pairable >> 1) | (euc_high(s[i + 32]) ? 1u << 31 : 0));
    faults += ones(leads & ~paired);
    const __m256i next = load32(s + i + 1);
    const __m256i last = by_nibbles(v, limits.last);
    const uint32_t sure = bits_of(_mm256_cmpeq_epi8(_mm256_max_epu8(next, last), last));
    for (uint32_t left = paired & ~sure; left; left &= left - 1) {
      const int k = std::countr_zero(left);
      faults += !is_cp932_pair(pairs, jis_to_sjis(s[i + k] - 0xA0u, s[i + k + 1] - 0xA0u));
    }
    i += 32 + (paired >> 31);
  }
  return true;
}
#endif

// Whether the sample looks like EUC-JP at first sight: among its first bytes past 0x7F,
// none of 0x80..0xA0 but the two that lead half-width katakana and JIS X
// 0212 characters in EUC-JP (0x8E, 0x8F); the lead bytes of most code page
// 932 characters are there. Only which count is made first depends on it.
bool looks_euc(const uint8_t* s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < n && seen < 16; ++i) {
    if (i + 8 <= n && ascii8(s + i)) {
      i += 7;
      continue;
    }
    const unsigned b = s[i];
    if (b < 0x80) continue;
    if (b <= 0xA0 && b != 0x8E && b != 0x8F) return false;
    ++seen;
  }
  return seen > 0;
}

}  // namespace

size_t cp932_faults(const uint8_t* s, size_t n, bool complete, size_t enough) {
  const uint64_t* pairs = cp932_pairs();
  size_t cost = 0;
  size_t i = 0;
#if NOLK_HAVE_X86
  if (vector_counts()) {
    cost = cp932_blocks(s, n, i, enough);
    if (cost >= enough) return cost;
  }
#endif
  while (i + 1 < n) {
    if (s[i] < 0x80 && i + 9 <= n && ascii8(s + i)) {
      i += 8;
    } else {
      cp932_step(s, i, cost, pairs);
    }
  }
  // A lead byte at the end is a fault only when the input ends there.
  if (i < n && s[i] >= 0x80) cost += is_sjis_lead(s[i]) ? 2 * complete : kCp932Cost[s[i]];
  return cost;
}

size_t euc_faults(const uint8_t* s, size_t n, bool complete, size_t enough) {
  const uint64_t* pairs = cp932_pairs();
  size_t faults = 0;
  size_t i = 0;
#if NOLK_HAVE_X86
  if (vector_counts() && !euc_blocks(s, n, complete, i, faults, enough)) return 2 * faults;
#endif
  while (i < n && 2 * faults < enough) {
    if (i + 8 <= n && ascii8(s + i)) {
      i += 8;
    } else if (!euc_step(s, n, complete, i, faults, pairs)) {
      break;
    }
  }
  return 2 * faults;
}

Encoding detect_encoding(const uint8_t* s, size_t n, bool complete) {
  if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return Encoding::kUtf8;
  if (n >= 2 && s[0] == 0xFF && s[1] == 0xFE) return Encoding::kUtf16Le;
  if (n >= 2 && s[0] == 0xFE && s[1] == 0xFF) return Encoding::kUtf16Be;
  size_t nul_even = 0, nul_odd = 0;
  if (std::memchr(s, 0, n)) count_nuls(s, n, nul_even, nul_odd);
  // Text in UTF-16 has a NUL in each ASCII character (line ends included),
  // nearly all on one side (a few characters such as U+3000 put one on the
  // other); binary data has them on both.
  // At least one NUL in 64 bytes (a line end of UTF-16 holds two), and few
  // broken surrogates: a stray NUL in other text is no UTF-16.
  if (nul_odd > 0 && nul_odd >= 3 * nul_even && nul_odd * 64 >= n &&
      broken_surrogates(s, n, false) * 8 <= nul_odd) {
    return Encoding::kUtf16Le;
  }
  if (nul_even > 0 && nul_even >= 3 * nul_odd && nul_even * 64 >= n &&
      broken_surrogates(s, n, true) * 8 <= nul_even) {
    return Encoding::kUtf16Be;
  }
  if (std::memchr(s, 0x1B, n) && has_iso2022_escape(s, n)) return Encoding::kIso2022Jp;
  if (reads_as_utf8(s, n, complete)) return Encoding::kUtf8;
  // The count likely the lower is made in full first; the other stops once
  // it cannot change the answer.
  if (looks_euc(s, n)) {
    const size_t euc = euc_faults(s, n, complete, SIZE_MAX);
    return cp932_faults(s, n, complete, euc + 1) > euc ? Encoding::kEucJp : Encoding::kCp932;
  }
  const size_t cp932 = cp932_faults(s, n, complete, SIZE_MAX);
  return euc_faults(s, n, complete, cp932) < cp932 ? Encoding::kEucJp : Encoding::kCp932;
}

void LineEndCount::add(const uint8_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = text[i];
    if (after_cr_) {
      after_cr_ = false;
      if (b == '\n') {
        ++crlf_;
        continue;
      }
      ++cr_;
    }
    if (b == '\r') {
      after_cr_ = true;
    } else if (b == '\n') {
      ++lf_;
    }
  }
}

LineEnds LineEndCount::result() const {
  uint64_t cr = cr_ + (after_cr_ ? 1 : 0);
  int kinds = (crlf_ > 0) + (lf_ > 0) + (cr > 0);
  if (kinds == 0) return LineEnds::kNone;
  if (kinds > 1) return LineEnds::kMixed;
  return crlf_ ? LineEnds::kCrLf : lf_ ? LineEnds::kLf : LineEnds::kCr;
}

std::string_view line_ends_name(LineEnds ends) {
  switch (ends) {
    case LineEnds::kNone: return "";
    case LineEnds::kCrLf: return "CRLF";
    case LineEnds::kLf: return "LF";
    case LineEnds::kCr: return "CR";
    case LineEnds::kMixed: return "MIXED";
  }
  return "";
}

}  // namespace nolk
