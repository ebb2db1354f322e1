#include "search/byte_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/cpu.h"

namespace nolk {

namespace {

bool have_vector_unit() { return cpu_has(CpuFeature::kAvx2); }

// Nibble tables for a byte set: entry lo of half h holds bit (hi & 7) for
// every byte hi * 16 + lo of the set with hi / 8 == h. Each table is written
// twice, once for each 128-bit lane.
void build_class(const std::array<bool, 256>& in_set, uint8_t (&lo)[2][32]) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (!in_set[byte]) continue;
    unsigned hi = byte >> 4;
    auto bit = static_cast<uint8_t>(1u << (hi & 7));
    lo[hi >> 3][byte & 15] |= bit;
    lo[hi >> 3][16 + (byte & 15)] |= bit;
  }
}

}  // namespace

WindowFilter::WindowFilter(const WindowSet& set, ScanKernel kernel, const ScanLimits& limits) : set_(set) {
  // Per first byte: how many second bytes it takes, and the first two.
  std::array<uint16_t, 256> count{};
  std::array<std::array<uint8_t, 2>, 256> some{};
  std::array<uint64_t, 4> seconds{};  // every second byte of the set
  for (unsigned b = 0; b < 256; ++b) {
    const uint64_t* row = set.row(b);
    for (unsigned w = 0; w < 4; ++w) {
      seconds[w] |= row[w];
      for (uint64_t bits = row[w]; bits != 0 && count[b] < 2; bits &= bits - 1) {
        some[b][count[b]++] = static_cast<uint8_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
      }
    }
    if (count[b] == 0) continue;
    empty_ = false;
    count[b] = static_cast<uint16_t>(std::popcount(row[0]) + std::popcount(row[1]) + std::popcount(row[2]) +
                                     std::popcount(row[3]));
  }
  bool vector = kernel == ScanKernel::kVector || (kernel == ScanKernel::kAuto && have_vector_unit());
  if (empty_ || !vector || !have_vector_unit()) return;

  size_t compares = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (count[b] == 0) continue;
    // A first byte with few second bytes is tested as whole windows (speed
    // only: any first byte may be tested alone, since a find may stop early).
    if (count[b] <= 2) {
      for (unsigned k = 0; k < count[b]; ++k) forms_.push_back({static_cast<uint8_t>(b), some[b][k], false});
      compares += 2u * count[b];
    } else {
      forms_.push_back({static_cast<uint8_t>(b), 0, true});
      compares += 1;
    }
  }
  if (forms_.size() <= std::min(limits.max_forms, ScanLimits::kFormSlots) && compares <= limits.max_compares) {
    for (size_t f = 0; f < forms_.size(); ++f) {
      std::memset(form_first_[f], forms_[f].first, 32);
      std::memset(form_second_[f], forms_[f].second, 32);
    }
    method_ = Method::kForms;
    return;
  }
  forms_.clear();
  std::array<bool, 256> first{};
  std::array<bool, 256> second{};
  for (unsigned b = 0; b < 256; ++b) {
    first[b] = count[b] != 0;
    second[b] = (seconds[b >> 6] >> (b & 63)) & 1;
  }
  build_class(first, first_lo_);
  build_class(second, second_lo_);
  method_ = Method::kClasses;
}

size_t WindowFilter::find_scalar(const uint8_t* d, size_t from, size_t n) const {
  for (size_t i = from; i + 1 < n; ++i) {
    if (set_.has(d[i], d[i + 1])) return i;
  }
  return n - 1;
}

ByteSet::ByteSet(const std::array<bool, 256>& in_set, ScanKernel kernel) : in_set_(in_set) {
  bool vector = kernel == ScanKernel::kVector || (kernel == ScanKernel::kAuto && have_vector_unit());
  if (!vector || !have_vector_unit()) return;
  build_class(in_set, lo_);
  vector_ = true;
}

size_t ByteSet::span_scalar(const uint8_t* d, size_t from, size_t n) const {
  size_t i = from;
  while (i < n && in_set_[d[i]]) ++i;
  return i;
}

size_t ByteSet::span(const uint8_t* d, size_t n) const {
  if (n == 0 || !in_set_[d[0]]) return 0;
  return vector_ ? span_vector(d, n) : span_scalar(d, 1, n);
}

size_t WindowFilter::find(const uint8_t* d, size_t n) const {
  if (empty_ || n < 2) return n - 1;
  switch (method_) {
    case Method::kForms: return find_forms(d, n);
    case Method::kClasses: return find_classes(d, n);
    case Method::kScalar: break;
  }
  return find_scalar(d, 0, n);
}

#if NOLK_HAVE_X86

#define NOLK_VEC(p) _mm256_load_si256(reinterpret_cast<const __m256i*>(p))

__attribute__((target("avx2"))) size_t WindowFilter::find_forms(const uint8_t* d, size_t n) const {
  size_t count = forms_.size();
  size_t i = 0;
  if (count == 1 && !forms_[0].any_second) {
    // The common case: one two-byte character as stored.
    const __m256i first = NOLK_VEC(form_first_[0]);
    const __m256i second = NOLK_VEC(form_second_[0]);
    for (; i + 33 <= n; i += 32) {
      __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
      __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 1));
      __m256i m = _mm256_and_si256(_mm256_cmpeq_epi8(v0, first), _mm256_cmpeq_epi8(v1, second));
      auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(m));
      if (mask) return i + static_cast<size_t>(std::countr_zero(mask));
    }
    return find_scalar(d, i, n);
  }
  if (count == 1) {
    // One first byte, with many second bytes: a one-byte character, or one
    // followed by what may come after it. The second byte is looked up for
    // each first byte found, which is rare, before the window is handed on.
    const __m256i first = NOLK_VEC(form_first_[0]);
    const uint64_t* row = set_.row(forms_[0].first);
    for (; i + 33 <= n; i += 32) {
      __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
      for (auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, first))); mask;
           mask &= mask - 1) {
        const size_t k = i + static_cast<size_t>(std::countr_zero(mask));
        if ((row[d[k + 1] >> 6] >> (d[k + 1] & 63)) & 1) return k;
      }
    }
    return find_scalar(d, i, n);
  }
  for (; i + 33 <= n; i += 32) {
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 1));
    __m256i m = _mm256_setzero_si256();
    for (size_t f = 0; f < count; ++f) {
      __m256i e = _mm256_cmpeq_epi8(v0, NOLK_VEC(form_first_[f]));
      if (!forms_[f].any_second) e = _mm256_and_si256(e, _mm256_cmpeq_epi8(v1, NOLK_VEC(form_second_[f])));
      m = _mm256_or_si256(m, e);
    }
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(m));
    if (mask) return i + static_cast<size_t>(std::countr_zero(mask));
  }
  return find_scalar(d, i, n);
}

namespace {

// Bytes of v that belong to the set given by its nibble tables, as 0xFF.
__attribute__((target("avx2"))) inline __m256i in_class(__m256i v, __m256i lo_low, __m256i lo_high,
                                                        __m256i hi_bits, __m256i nibble) {
  __m256i lo = _mm256_and_si256(v, nibble);
  __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  // The top bit of each byte says which half of the table holds it.
  __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(lo_low, lo), _mm256_shuffle_epi8(lo_high, lo), v);
  __m256i hit = _mm256_and_si256(row, _mm256_shuffle_epi8(hi_bits, hi));
  return _mm256_xor_si256(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256()), _mm256_set1_epi8(-1));
}

}  // namespace

__attribute__((target("avx2"))) size_t WindowFilter::find_classes(const uint8_t* d, size_t n) const {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i hi_bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                           1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i f_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(first_lo_[0]));
  const __m256i f_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(first_lo_[1]));
  const __m256i s_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(second_lo_[0]));
  const __m256i s_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(second_lo_[1]));
  size_t i = 0;
  for (; i + 33 <= n; i += 32) {
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 1));
    __m256i m = _mm256_and_si256(in_class(v0, f_low, f_high, hi_bits, nibble),
                                 in_class(v1, s_low, s_high, hi_bits, nibble));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(m));
    if (mask) return i + static_cast<size_t>(std::countr_zero(mask));
  }
  return find_scalar(d, i, n);
}

__attribute__((target("avx2"))) size_t ByteSet::span_vector(const uint8_t* d, size_t n) const {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i hi_bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                           1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo_[0]));
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo_[1]));
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 32));
    __m256i both = _mm256_and_si256(in_class(v0, low, high, hi_bits, nibble),
                                    in_class(v1, low, high, hi_bits, nibble));
    if (static_cast<uint32_t>(_mm256_movemask_epi8(both)) != 0xFFFFFFFFu) break;
  }
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    auto outside = ~static_cast<uint32_t>(_mm256_movemask_epi8(in_class(v, low, high, hi_bits, nibble)));
    if (outside) return i + static_cast<size_t>(std::countr_zero(outside));
  }
  return span_scalar(d, i, n);
}

namespace {

// The bytes of d[0, 32) (of d[0, 16)) equal to the bytes of `want`, as bits.
__attribute__((target("avx2"), always_inline)) inline uint32_t byte_mask(const uint8_t* d, __m256i want) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, want)));
}
__attribute__((target("avx2"), always_inline)) inline uint32_t half_mask(const uint8_t* d, __m128i want) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
}

// Four vectors a round: each compare adds 1 to the byte lanes that match
// (subtracting the all-ones mask), and the lanes are summed into 64-bit
// counts before 255 rounds could make one wrap. The bytes after the last
// whole vector are counted in a vector that ends at d + n, its bytes before
// them masked off: the stretches between two candidates are often short.
__attribute__((target("avx2"))) size_t count_byte_vector(const uint8_t* d, size_t n, uint8_t byte) {
  const __m256i want = _mm256_set1_epi8(static_cast<char>(byte));
  const __m256i zero = _mm256_setzero_si256();
  size_t count = 0;
  size_t i = 0;
  if (n >= 128) {
    __m256i sums = zero;
    while (i + 128 <= n) {
      const size_t rounds = std::min<size_t>((n - i) / 128, 255);
      __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
      for (size_t r = 0; r < rounds; ++r, i += 128) {
        const auto* v = reinterpret_cast<const __m256i*>(d + i);
        a0 = _mm256_sub_epi8(a0, _mm256_cmpeq_epi8(_mm256_loadu_si256(v), want));
        a1 = _mm256_sub_epi8(a1, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), want));
        a2 = _mm256_sub_epi8(a2, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 2), want));
        a3 = _mm256_sub_epi8(a3, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 3), want));
      }
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(a0, zero));
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(a1, zero));
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(a2, zero));
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(a3, zero));
    }
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), sums);
    count = static_cast<size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
  }
  for (; i + 32 <= n; i += 32) count += static_cast<size_t>(std::popcount(byte_mask(d + i, want)));
  if (i == n) return count;
  if (n >= 32) return count + static_cast<size_t>(std::popcount(byte_mask(d + n - 32, want) >> (32 - (n - i))));
  if (n >= 16) {
    // Two half vectors, the second ending at d + n.
    const __m128i half = _mm256_castsi256_si128(want);
    return static_cast<size_t>(std::popcount(half_mask(d, half) | half_mask(d + n - 16, half) << (n - 16)));
  }
  for (; i < n; ++i) count += d[i] == byte;
  return count;
}

}  // namespace

size_t count_byte(const uint8_t* d, size_t n, uint8_t byte) {
  if (have_vector_unit()) return count_byte_vector(d, n, byte);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += d[i] == byte;
  return count;
}

#else

size_t ByteSet::span_vector(const uint8_t* d, size_t n) const { return span_scalar(d, 0, n); }
size_t WindowFilter::find_forms(const uint8_t* d, size_t n) const { return find_scalar(d, 0, n); }
size_t WindowFilter::find_classes(const uint8_t* d, size_t n) const { return find_scalar(d, 0, n); }

size_t count_byte(const uint8_t* d, size_t n, uint8_t byte) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += d[i] == byte;
  return count;
}

#endif

}  // namespace nolk
