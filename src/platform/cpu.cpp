#include "platform/cpu.h"

#if NOLK_HAVE_X86
// The C library's header is C: clang (the fuzz build) does not take its
// _Bool in C++, and asks the processor itself.
#if defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define NOLK_CPU_FROM_LIBC 1
#elif defined(__GNUC__)
#include <cpuid.h>
#endif
#endif

namespace nolk {

namespace {

struct CpuFeatures {
  bool sse2 = false;
  bool avx2 = false;
  bool avx512bw = false;
  bool avx512vbmi2 = false;  // with the byte compress
  bool avx512vbmi = false;   // with the byte permutes
};

// Asked once, at the first question. The C library has asked the processor
// already while it started (its answers say what the system lets a program
// use, too); where it does not tell, the processor is asked here: every
// question costs time under a hypervisor, which takes it over.
CpuFeatures read_features() {
  CpuFeatures f;
#if NOLK_HAVE_X86 && defined(NOLK_CPU_FROM_LIBC)
  f.sse2 = CPU_FEATURE_ACTIVE(SSE2);
  f.avx2 = CPU_FEATURE_ACTIVE(AVX2);
  f.avx512bw = CPU_FEATURE_ACTIVE(AVX512BW);
  f.avx512vbmi2 = f.avx512bw && CPU_FEATURE_ACTIVE(AVX512_VBMI2);
  f.avx512vbmi = f.avx512bw && CPU_FEATURE_ACTIVE(AVX512_VBMI);
#elif NOLK_HAVE_X86 && defined(__GNUC__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  f.sse2 = (d >> 26) & 1;
  // The wide registers need the system's leave (XGETBV) as well as the
  // processor's.
  bool osxsave = (c >> 27) & 1;
  unsigned long long xcr0 = 0;
  if (osxsave) {
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = static_cast<unsigned long long>(hi) << 32 | lo;
  }
  bool ymm = (xcr0 & 0x6) == 0x6;
  bool zmm = ymm && (xcr0 & 0xE0) == 0xE0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return f;
  f.avx2 = ymm && ((b >> 5) & 1);
  f.avx512bw = zmm && ((b >> 30) & 1);
  f.avx512vbmi2 = f.avx512bw && ((c >> 6) & 1);
  f.avx512vbmi = f.avx512bw && ((c >> 1) & 1);
#endif
  return f;
}

}  // namespace

bool cpu_has(CpuFeature feature) {
  static const CpuFeatures f = read_features();
  switch (feature) {
    case CpuFeature::kSse2: return f.sse2;
    case CpuFeature::kAvx2: return f.avx2;
    case CpuFeature::kAvx512bw: return f.avx512bw;
    case CpuFeature::kAvx512vbmi2: return f.avx512vbmi2;
    case CpuFeature::kAvx512vbmi: return f.avx512vbmi;
  }
  return false;
}

}  // namespace nolk
