#include "input/line_feeds.h"

#include "platform/cpu.h"

namespace nolk {

namespace {

// Every pass goes from the end of the buffer to its start, so that the byte
// before each one it looks at is still as stored: a line feed rewritten as a
// carriage return must not count as one for the byte after it.

// buf[1..end): each line feed after no carriage return becomes one.
void present_scalar(uint8_t* buf, size_t end) {
  for (size_t i = end; i-- > 1;) {
    if (buf[i] == '\n' && buf[i - 1] != '\r') buf[i] = '\r';
  }
}

#if NOLK_HAVE_X86
// The same over whole vectors from the end; returns where the bytes it left
// to the scalar pass end. Branch-free: line feeds are too frequent to skip
// vectors without them cheaply.
__attribute__((target("avx2"))) inline __m256i present_vector(const uint8_t* at, __m256i lf, __m256i cr) {
  __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
  __m256i lone = _mm256_andnot_si256(_mm256_cmpeq_epi8(prev, cr), _mm256_cmpeq_epi8(cur, lf));
  return _mm256_blendv_epi8(cur, cr, lone);
}

// Two vectors a step: both are read before either is stored.
__attribute__((target("avx2"))) size_t present_avx2(uint8_t* buf, size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  size_t i = n;
  while (i >= 65) {
    i -= 64;
    __m256i high = present_vector(buf + i + 32, lf, cr);
    __m256i low = present_vector(buf + i, lf, cr);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + i + 32), high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + i), low);
  }
  if (i >= 33) {
    i -= 32;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + i), present_vector(buf + i, lf, cr));
  }
  return i;
}

// With byte masks: 64 bytes a step, and only the line feeds are stored.
__attribute__((target("avx512bw"))) size_t present_avx512(uint8_t* buf, size_t n) {
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i cr = _mm512_set1_epi8('\r');
  size_t i = n;
  while (i >= 65) {
    i -= 64;
    __m512i cur = _mm512_loadu_si512(buf + i);
    __m512i prev = _mm512_loadu_si512(buf + i - 1);
    __mmask64 lone = _mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(cur, lf), prev, cr);
    _mm512_mask_storeu_epi8(buf + i, lone, cr);
  }
  return i;
}

constexpr char kFlip = '\n' ^ '\r';

__attribute__((target("sse2"))) size_t present_sse2(uint8_t* buf, size_t n) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i flip = _mm_set1_epi8(kFlip);
  size_t i = n;
  while (i >= 17) {
    i -= 16;
    __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i - 1));
    __m128i lone = _mm_andnot_si128(_mm_cmpeq_epi8(prev, cr), _mm_cmpeq_epi8(cur, lf));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), _mm_xor_si128(cur, _mm_and_si128(lone, flip)));
  }
  return i;
}

bool have_avx512bw() { return cpu_has(CpuFeature::kAvx512bw); }

bool have_avx2() { return cpu_has(CpuFeature::kAvx2); }

bool have_sse2() { return cpu_has(CpuFeature::kSse2); }
#endif

}  // namespace

bool line_feed_pass_available(LineFeedPass pass) {
  switch (pass) {
    case LineFeedPass::kWidest:
    case LineFeedPass::kBytes:
      return true;
#if NOLK_HAVE_X86
    case LineFeedPass::kAvx512: return have_avx512bw();
    case LineFeedPass::kAvx2: return have_avx2();
    case LineFeedPass::kSse2: return have_sse2();
#else
    default: return false;
#endif
  }
  return false;
}

void present_line_feeds(uint8_t* buf, size_t n, bool after_cr, LineFeedPass pass) {
  if (n == 0) return;
#if NOLK_HAVE_X86
  if (pass == LineFeedPass::kWidest) {
    pass = have_avx512bw() ? LineFeedPass::kAvx512
           : have_avx2()   ? LineFeedPass::kAvx2
           : have_sse2()   ? LineFeedPass::kSse2
                           : LineFeedPass::kBytes;
  }
  size_t scalar_end = n;
  switch (pass) {
    case LineFeedPass::kAvx512: scalar_end = present_avx2(buf, present_avx512(buf, n)); break;
    case LineFeedPass::kAvx2: scalar_end = present_avx2(buf, n); break;
    case LineFeedPass::kSse2: scalar_end = present_sse2(buf, n); break;
    default: break;
  }
#else
  (void)pass;
  size_t scalar_end = n;
#endif
  present_scalar(buf, scalar_end);
  if (buf[0] == '\n' && !after_cr) buf[0] = '\r';
}

long LineFeedSource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  long got = raw_.read_at(offset, buf, n);
  if (got <= 0) return got;
  bool after_cr = false;
  if (offset == next_) {
    after_cr = next_after_cr_;
  } else if (offset > start_) {
    uint8_t before = 0;
    long r = raw_.read_at(offset - 1, &before, 1);
    if (r < 0) return -1;
    after_cr = r == 1 && before == '\r';
  }
  size_t len = static_cast<size_t>(got);
  next_ = offset + got;
  next_after_cr_ = buf[len - 1] == '\r';
  present_line_feeds(buf, len, after_cr);
  return got;
}

}  // namespace nolk
