#include "platform/cpu.h"

namespace nolk {

bool cpu_has(CpuFeature feature) {
#if NOLK_HAVE_X86
  static const bool sse2 = __builtin_cpu_supports("sse2");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512bw = __builtin_cpu_supports("avx512bw");
  switch (feature) {
    case CpuFeature::kSse2: return sse2;
    case CpuFeature::kAvx2: return avx2;
    case CpuFeature::kAvx512bw: return avx512bw;
  }
  return false;
#else
  (void)feature;
  return false;
#endif
}

}  // namespace nolk
