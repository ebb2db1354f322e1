// What the processor offers beyond the baseline instruction set, read once
// at the first question. Vector code is compiled with per-function targets
// and chosen from these answers, not when the program is built.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NOLK_HAVE_X86 1
#else
#define NOLK_HAVE_X86 0
#endif

namespace nolk {

enum class CpuFeature { kSse2, kAvx2, kAvx512bw, kAvx512vbmi2, kAvx512vbmi };

// False for every feature on other processors.
bool cpu_has(CpuFeature feature);

}  // namespace nolk
