#include "search/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <random>
#include <vector>

#include "random_text.h"

namespace nolk {
namespace {

// The vector count sums byte-wide counters in rounds: lengths around the
// round sizes and past the point where a byte counter would wrap (255
// rounds of 128 bytes), with every byte a match at worst, and unaligned
// starts.
TEST(CountByte, AgreesWithAPlainCountAcrossRoundsAndWraps) {
  std::mt19937 rng(7);
  std::vector<uint8_t> random(3 * 255 * 128 + 300);
  for (auto& b : random) b = rng() % 4 == 0 ? '\r' : static_cast<uint8_t>(rng());
  const std::vector<uint8_t> all(random.size(), uint8_t{0x0D});
  const std::vector<uint8_t>* inputs[] = {&random, &all};
  for (const std::vector<uint8_t>* bytes : inputs) {
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 127u, 128u, 129u, 161u, 255u * 128, 255u * 128 + 1, 256u * 128 + 33, 3u * 255 * 128}) {
      for (size_t from : {0u, 1u, 17u}) {
        const uint8_t* d = bytes->data() + from;
        const auto want = static_cast<size_t>(std::count(d, d + n, uint8_t{'\r'}));
        EXPECT_EQ(count_byte(d, n, '\r'), want) << "length " << n << " from " << from;
      }
    }
  }
}

using testing::lead_byte;
using testing::Random;
using testing::random_text;
using testing::trail_byte;

// Every scan kernel may stop early, but never after a window of its set.
TEST(WindowFilter, NeverPassesAWindowOfTheSet) {
  Random r(5);
  for (unsigned i = 0; i < 400; ++i) {
    WindowSet set;
    unsigned windows = r.chance(10) ? 0 : 1 + r.below(r.chance(50) ? 3 : 40);
    for (unsigned w = 0; w < windows; ++w) {
      unsigned first = r.chance(50) ? lead_byte(r) : r.below(256);
      if (r.chance(30)) {
        for (unsigned a = 0; a < 256; ++a) set.add(first << 8 | a);  // any second byte
      } else {
        set.add(first << 8 | (r.chance(50) ? trail_byte(r) : r.below(256)));
      }
    }
    std::string text = random_text(r, 1 + r.below(3000), "");
    // Exactly as long as the text, so that a read past its end is a
    // sanitizer report.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    const uint8_t* d = bytes.data();
    size_t n = bytes.size();
    size_t exact = n - 1;
    for (size_t k = 0; k + 1 < n; ++k) {
      if (set.has(d[k], d[k + 1])) {
        exact = k;
        break;
      }
    }
    // Each kernel, and the vector kernel with each method: windows tested
    // whole (the default limits, and as many as it can hold), and classes.
    const std::vector<std::pair<ScanKernel, ScanLimits>> kernels = {
        {ScanKernel::kScalar, {}},
        {ScanKernel::kVector, {}},
        {ScanKernel::kVector, {.max_forms = ScanLimits::kFormSlots, .max_compares = 2 * ScanLimits::kFormSlots}},
        {ScanKernel::kVector, {.max_forms = 0}},
    };
    for (auto [kernel, limits] : kernels) {
      WindowFilter filter(set, kernel, limits);
      size_t found = filter.find(d, n);
      ASSERT_LE(found, exact) << "kernel " << static_cast<int>(kernel) << " forms " << limits.max_forms
                              << " windows " << windows;
      if (kernel == ScanKernel::kScalar) {
        ASSERT_EQ(found, exact);
      }
    }
  }
  const std::string crs = "\r\r\nab\r" + std::string(100, 'x') + "\r";
  EXPECT_EQ(count_byte(reinterpret_cast<const uint8_t*>(crs.data()), crs.size(), '\r'), 4u);
}

// The set scans give the exact length of the stretch of bytes of their
// set, whatever the set and wherever the stretch ends.
TEST(ByteSet, StopsAtTheFirstByteOutsideTheSet) {
  Random r(6);
  for (unsigned i = 0; i < 400; ++i) {
    std::array<bool, 256> in_set{};
    std::string members;
    for (unsigned k = 1 + r.below(r.chance(50) ? 3 : 100); k > 0; --k) {
      unsigned b = r.below(256);
      in_set[b] = true;
      members += static_cast<char>(b);
    }
    // A stretch of the set's bytes, then anything.
    std::string text;
    for (unsigned k = r.below(r.chance(50) ? 70 : 1000); k > 0; --k) {
      text += members[r.below(static_cast<unsigned>(members.size()))];
    }
    for (unsigned k = r.below(100); k > 0; --k) text += static_cast<char>(r.below(256));
    const auto* d = reinterpret_cast<const uint8_t*>(text.data());
    size_t exact = 0;
    while (exact < text.size() && in_set[d[exact]]) ++exact;
    for (ScanKernel kernel : {ScanKernel::kScalar, ScanKernel::kVector}) {
      ByteSet set(in_set, kernel);
      ASSERT_EQ(set.span(d, text.size()), exact) << "kernel " << static_cast<int>(kernel);
    }
  }
}

}  // namespace
}  // namespace nolk
