#include "search/line_ends.h"

#include <bit>
#include <cstring>

#include "platform/byte_search.h"
#include "platform/cpu.h"
#include "search/byte_scan.h"

namespace nolk {

namespace {

// Line feeds count as line ends too: one byte at a time from `from`, the
// byte before d[from] being a carriage return when `after_cr`.
size_t find_scalar(const uint8_t* d, size_t from, size_t n, bool after_cr) {
  uint8_t before = after_cr ? '\r' : 0;
  for (size_t i = from; i < n; ++i) {
    if (is_line_end(d[i], before, LineEndRule::kCrOrLoneLf)) return i;
    before = d[i];
  }
  return n;
}

size_t count_scalar(const uint8_t* d, size_t from, size_t n, bool after_cr) {
  uint8_t before = after_cr ? '\r' : 0;
  size_t count = 0;
  for (size_t i = from; i < n; ++i) {
    count += is_line_end(d[i], before, LineEndRule::kCrOrLoneLf);
    before = d[i];
  }
  return count;
}

// The last line end in d[0, to), or `none`.
size_t last_scalar(const uint8_t* d, size_t to, bool after_cr, size_t none) {
  for (size_t i = to; i-- > 0;) {
    const uint8_t before = i > 0 ? d[i - 1] : after_cr ? '\r' : 0;
    if (is_line_end(d[i], before, LineEndRule::kCrOrLoneLf)) return i;
  }
  return none;
}

#if NOLK_HAVE_X86
bool have_vector_unit() { return cpu_has(CpuFeature::kAvx2); }

// The line ends of the 32 bytes at d as bits, `before_cr` telling whether
// the byte before d[0] is a carriage return; `crs` gets the block's
// carriage returns, which the next block needs for its first bit.
__attribute__((target("avx2"), always_inline)) inline uint32_t end_bits(const uint8_t* d, bool before_cr,
                                                                          uint32_t& crs) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  crs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
  const auto lfs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
  const uint32_t after_cr = crs << 1 | static_cast<uint32_t>(before_cr);
  return crs | (lfs & ~after_cr);
}

__attribute__((target("avx2"))) size_t find_vector(const uint8_t* d, size_t n, bool after_cr) {
  size_t i = 0;
  for (uint32_t crs = 0; i + 32 <= n; i += 32) {
    if (uint32_t ends = end_bits(d + i, after_cr, crs)) return i + static_cast<size_t>(std::countr_zero(ends));
    after_cr = crs >> 31;
  }
  return find_scalar(d, i, n, after_cr);
}

__attribute__((target("avx2"))) size_t count_vector(const uint8_t* d, size_t n, bool after_cr) {
  size_t i = 0;
  size_t count = 0;
  for (uint32_t crs = 0; i + 32 <= n; i += 32) {
    count += static_cast<size_t>(std::popcount(end_bits(d + i, after_cr, crs)));
    after_cr = crs >> 31;
  }
  return count + count_scalar(d, i, n, after_cr);
}

// The same 64 bytes a step with byte masks: where lines are counted across
// long stretches (a fuzzy candidate's line limit, line numbers), as fast as
// the carriage returns alone are counted.
__attribute__((target("avx512bw"))) size_t count_avx512(const uint8_t* d, size_t n, bool after_cr) {
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n');
  size_t i = 0;
  size_t count = 0;
  uint64_t carry = after_cr;
  for (; i + 64 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(d + i);
    const uint64_t crs = _mm512_cmpeq_epi8_mask(v, cr);
    const uint64_t lfs = _mm512_cmpeq_epi8_mask(v, lf);
    count += static_cast<size_t>(std::popcount(crs | (lfs & ~(crs << 1 | carry))));
    carry = crs >> 63;
  }
  return count + count_vector(d + i, n - i, carry != 0);
}

bool have_avx512() { return cpu_has(CpuFeature::kAvx512bw) && have_vector_unit(); }

// From the end, whole blocks first: lines are short as a rule.
__attribute__((target("avx2"))) size_t last_vector(const uint8_t* d, size_t n, bool after_cr) {
  size_t i = n;
  uint32_t crs = 0;
  while (i >= 32) {
    i -= 32;
    const bool before_cr = i > 0 ? d[i - 1] == '\r' : after_cr;
    if (uint32_t ends = end_bits(d + i, before_cr, crs)) return i + 31 - static_cast<size_t>(std::countl_zero(ends));
  }
  return last_scalar(d, i, after_cr, n);
}
#endif

}  // namespace

size_t find_line_end(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr) {
  if (ends == LineEndRule::kCr) {
    const void* cr = n > 0 ? std::memchr(d, '\r', n) : nullptr;
    return cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - d) : n;
  }
#if NOLK_HAVE_X86
  if (have_vector_unit()) return find_vector(d, n, after_cr);
#endif
  return find_scalar(d, 0, n, after_cr);
}

size_t find_last_line_end(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr) {
  if (ends == LineEndRule::kCr) {
    const uint8_t* cr = n > 0 ? find_last_byte(d, n, '\r') : nullptr;
    return cr ? static_cast<size_t>(cr - d) : n;
  }
#if NOLK_HAVE_X86
  if (have_vector_unit()) return last_vector(d, n, after_cr);
#endif
  return last_scalar(d, n, after_cr, n);
}

size_t count_line_ends(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr) {
  if (ends == LineEndRule::kCr) return count_byte(d, n, '\r');
#if NOLK_HAVE_X86
  if (n >= 64 && have_avx512()) return count_avx512(d, n, after_cr);
  if (have_vector_unit()) return count_vector(d, n, after_cr);
#endif
  return count_scalar(d, 0, n, after_cr);
}

}  // namespace nolk
