#include "platform/cpu.h"

#include <gtest/gtest.h>

namespace nolk {
namespace {

// The answers read once agree with the compiler's own probe of the processor.
TEST(Cpu, FeaturesAgreeWithTheCompilersProbe) {
#if NOLK_HAVE_X86 && defined(__GNUC__)
  __builtin_cpu_init();
  EXPECT_EQ(cpu_has(CpuFeature::kSse2), __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(cpu_has(CpuFeature::kAvx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(cpu_has(CpuFeature::kAvx512bw), __builtin_cpu_supports("avx512bw") != 0);
  EXPECT_EQ(cpu_has(CpuFeature::kAvx512vbmi2),
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"));
#else
  EXPECT_FALSE(cpu_has(CpuFeature::kAvx2));
#endif
}

}  // namespace
}  // namespace nolk
