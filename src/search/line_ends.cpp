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
// Asked once: the scans run for every line written.
bool have_vector_unit() {
  static const bool have = cpu_has(CpuFeature::kAvx2);
  return have;
}

// The carriage returns and line feeds of the 32 bytes at d as bits: most
// blocks hold none, and only those that do are looked at closer.
__attribute__((target("avx2"), always_inline)) inline uint32_t cr_lf_bits(const uint8_t* d) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256i both = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                       _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(both));
}
__attribute__((target("avx2"), always_inline)) inline uint32_t cr_bits(const uint8_t* d) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
}
// The line ends among `any` (cr_lf_bits), `crs` being its carriage returns
// and `before_cr` telling whether the byte before the block is one.
inline uint32_t end_bits(uint32_t any, uint32_t crs, bool before_cr) {
  return crs | (any & ~crs & ~(crs << 1 | static_cast<uint32_t>(before_cr)));
}
// All the line ends of the 32 bytes at d; `crs` gets its carriage returns,
// which the next block needs for its first bit.
__attribute__((target("avx2"), always_inline)) inline uint32_t block_ends(const uint8_t* d, bool before_cr,
                                                                            uint32_t& crs) {
  const uint32_t any = cr_lf_bits(d);
  crs = any ? cr_bits(d) : 0;
  return end_bits(any, crs, before_cr);
}

// The bytes after the last whole block are looked at in a block that ends
// at d + n, its bits before them cleared: lines are mostly short, and most
// of them end in such a tail.
__attribute__((target("avx2"))) size_t find_vector(const uint8_t* d, size_t n, bool after_cr) {
  if (n < 32) return find_scalar(d, 0, n, after_cr);
  size_t i = 0;
  uint32_t crs = 0;
  for (; i + 32 <= n; i += 32) {
    if (const uint32_t any = cr_lf_bits(d + i)) {
      crs = cr_bits(d + i);
      if (uint32_t ends = end_bits(any, crs, after_cr)) return i + static_cast<size_t>(std::countr_zero(ends));
      after_cr = crs >> 31;
    } else {
      after_cr = false;
    }
  }
  if (i == n) return n;
  const size_t j = n - 32;  // j > 0: a whole block came first
  const uint32_t ends = block_ends(d + j, d[j - 1] == '\r', crs) & (~uint32_t{0} << (i - j));
  return ends ? j + static_cast<size_t>(std::countr_zero(ends)) : n;
}

__attribute__((target("avx2"))) size_t count_vector(const uint8_t* d, size_t n, bool after_cr) {
  size_t i = 0;
  size_t count = 0;
  for (uint32_t crs = 0; i + 32 <= n; i += 32) {
    count += static_cast<size_t>(std::popcount(block_ends(d + i, after_cr, crs)));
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

// The line ends of d[0, n), n <= 64, as bits, in one masked step: the
// many short stretches (from one candidate to the line end before it, a
// short line) cost no byte-by-byte loop.
__attribute__((target("avx512bw"))) uint64_t short_ends(const uint8_t* d, size_t n, bool after_cr) {
  const __mmask64 in = n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
  const __m512i v = _mm512_maskz_loadu_epi8(in, d);
  const uint64_t crs = _mm512_mask_cmpeq_epi8_mask(in, v, _mm512_set1_epi8('\r'));
  const uint64_t lfs = _mm512_mask_cmpeq_epi8_mask(in, v, _mm512_set1_epi8('\n'));
  return crs | (lfs & ~(crs << 1 | static_cast<uint64_t>(after_cr)));
}

// 64 bytes a step with byte masks, the rest in one masked step.
__attribute__((target("avx512bw"))) size_t find_avx512(const uint8_t* d, size_t n, bool after_cr) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(d + i);
    const uint64_t crs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    const uint64_t lfs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    if (const uint64_t ends = crs | (lfs & ~(crs << 1 | static_cast<uint64_t>(after_cr)))) {
      return i + static_cast<size_t>(std::countr_zero(ends));
    }
    after_cr = crs >> 63;
  }
  const uint64_t ends = i < n ? short_ends(d + i, n - i, after_cr) : 0;
  return ends ? i + static_cast<size_t>(std::countr_zero(ends)) : n;
}

// From the end, 64 bytes a step, the head in one masked step.
__attribute__((target("avx512bw"))) size_t last_avx512(const uint8_t* d, size_t n, bool after_cr) {
  size_t i = n;
  while (i >= 64) {
    i -= 64;
    const __m512i v = _mm512_loadu_si512(d + i);
    const uint64_t crs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    const uint64_t lfs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    if ((crs | lfs) == 0) continue;
    const bool before_cr = i > 0 ? d[i - 1] == '\r' : after_cr;
    if (const uint64_t ends = crs | (lfs & ~(crs << 1 | static_cast<uint64_t>(before_cr)))) {
      return i + 63 - static_cast<size_t>(std::countl_zero(ends));
    }
  }
  const uint64_t ends = i > 0 ? short_ends(d, i, after_cr) : 0;
  return ends ? 63 - static_cast<size_t>(std::countl_zero(ends)) : n;
}

bool have_avx512() {
  static const bool have = cpu_has(CpuFeature::kAvx512bw) && have_vector_unit();
  return have;
}

// From the end, whole blocks first: lines are short as a rule.
// The bytes before the first whole block from the end are looked at in the
// block at d, its bits past them cleared.
__attribute__((target("avx2"))) size_t last_vector(const uint8_t* d, size_t n, bool after_cr) {
  if (n < 32) return last_scalar(d, n, after_cr, n);
  size_t i = n;
  uint32_t crs = 0;
  while (i >= 32) {
    i -= 32;
    const uint32_t any = cr_lf_bits(d + i);
    if (any == 0) continue;
    const bool before_cr = i > 0 ? d[i - 1] == '\r' : after_cr;
    if (uint32_t ends = end_bits(any, cr_bits(d + i), before_cr)) {
      return i + 31 - static_cast<size_t>(std::countl_zero(ends));
    }
  }
  if (i == 0) return n;
  const uint32_t ends = block_ends(d, after_cr, crs) & ~(~uint32_t{0} << i);  // 0 < i < 32
  return ends ? 31 - static_cast<size_t>(std::countl_zero(ends)) : n;
}
#endif

}  // namespace

size_t find_line_end(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr, LineScanKernel kernel) {
  static_cast<void>(kernel);  // one kernel alone on other processors
  if (ends == LineEndRule::kCr) {
    const void* cr = n > 0 ? std::memchr(d, '\r', n) : nullptr;
    return cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - d) : n;
  }
#if NOLK_HAVE_X86
  if (kernel == LineScanKernel::kWidest && have_avx512()) return find_avx512(d, n, after_cr);
  if (kernel != LineScanKernel::kBytes && have_vector_unit()) return find_vector(d, n, after_cr);
#endif
  return find_scalar(d, 0, n, after_cr);
}

size_t find_last_line_end(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr, LineScanKernel kernel) {
  static_cast<void>(kernel);  // one kernel alone on other processors
  if (ends == LineEndRule::kCr) {
    const uint8_t* cr = n > 0 ? find_last_byte(d, n, '\r') : nullptr;
    return cr ? static_cast<size_t>(cr - d) : n;
  }
#if NOLK_HAVE_X86
  if (kernel == LineScanKernel::kWidest && have_avx512()) return last_avx512(d, n, after_cr);
  if (kernel != LineScanKernel::kBytes && have_vector_unit()) return last_vector(d, n, after_cr);
#endif
  return last_scalar(d, n, after_cr, n);
}

size_t count_line_ends(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr, LineScanKernel kernel) {
  static_cast<void>(kernel);  // one kernel alone on other processors
  if (ends == LineEndRule::kCr) return count_byte(d, n, '\r');
#if NOLK_HAVE_X86
  if (kernel == LineScanKernel::kWidest && have_avx512()) {
    return n <= 64 ? static_cast<size_t>(std::popcount(short_ends(d, n, after_cr))) : count_avx512(d, n, after_cr);
  }
  if (kernel != LineScanKernel::kBytes && have_vector_unit()) return count_vector(d, n, after_cr);
#endif
  return count_scalar(d, 0, n, after_cr);
}

}  // namespace nolk
