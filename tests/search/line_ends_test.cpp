#include "search/line_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nolk {
namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The line ends of d[0, n) one byte at a time, as the rule says.
std::vector<size_t> model_ends(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr) {
  std::vector<size_t> out;
  for (size_t i = 0; i < n; ++i) {
    const bool before_cr = i > 0 ? d[i - 1] == '\r' : after_cr;
    if (d[i] == '\r' || (ends == LineEndRule::kCrOrLoneLf && d[i] == '\n' && !before_cr)) out.push_back(i);
  }
  return out;
}

void expect_scans(const uint8_t* d, size_t n, LineEndRule ends, bool after_cr, const std::string& what) {
  const std::vector<size_t> want = model_ends(d, n, ends, after_cr);
  for (LineScanKernel k : {LineScanKernel::kWidest, LineScanKernel::kAvx2, LineScanKernel::kBytes}) {
    const std::string with = what + " kernel " + std::to_string(static_cast<int>(k));
    EXPECT_EQ(find_line_end(d, n, ends, after_cr, k), want.empty() ? n : want.front()) << with;
    EXPECT_EQ(find_last_line_end(d, n, ends, after_cr, k), want.empty() ? n : want.back()) << with;
    EXPECT_EQ(count_line_ends(d, n, ends, after_cr, k), want.size()) << with;
  }
}

TEST(LineEndRule, CrAloneOrLineFeedsAfterNoCr) {
  struct Case {
    std::string text;
    bool after_cr;
    std::vector<size_t> cr, lone_lf;  // the line ends under each rule
  };
  const Case cases[] = {
      {"", false, {}, {}},
      {"abc", false, {}, {}},
      {"a\r\nb", false, {1}, {1}},
      {"a\nb", false, {}, {1}},
      {"a\n\nb", false, {}, {1, 2}},             // LF LF: an empty line
      {"a\rb", false, {1}, {1}},                 // a lone CR
      {"\r\r\n\n", false, {0, 1}, {0, 1, 3}},    // CR, CR LF, LF
      {"\nx", false, {}, {0}},                   // the start of an input follows no CR
      {"\nx", true, {}, {}},                     // the LF of a CR LF cut at the edge
      {"\x82\nx", false, {}, {1}},               // a lead byte before a LF
      {"\x82\r\nx", false, {1}, {1}},
  };
  for (const Case& c : cases) {
    const uint8_t* d = bytes(c.text);
    EXPECT_EQ(model_ends(d, c.text.size(), LineEndRule::kCr, c.after_cr), c.cr) << c.text;
    EXPECT_EQ(model_ends(d, c.text.size(), LineEndRule::kCrOrLoneLf, c.after_cr), c.lone_lf) << c.text;
    for (LineEndRule ends : {LineEndRule::kCr, LineEndRule::kCrOrLoneLf}) expect_scans(d, c.text.size(), ends, c.after_cr, c.text);
  }
}

// The vector scans go in blocks of 32 and 64 bytes, with masked steps for
// short stretches and tails: random texts thick with CR and LF, at lengths
// around the blocks and from unaligned starts, each start told whether the
// byte before it is a CR, as the callers tell it, through every kernel.
TEST(LineEndRule, VectorScansAgreeWithTheRuleAtEveryBlockEdge) {
  std::mt19937 rng(21);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> text(1 + rng() % 300);
    for (auto& b : text) {
      const unsigned k = rng() % 8;
      b = k < 2 ? '\r' : k < 4 ? '\n' : static_cast<uint8_t>(rng());
    }
    for (size_t from : {0u, 1u, 7u, 31u, 32u, 33u}) {
      if (from > text.size()) continue;
      const bool after_cr = from > 0 ? text[from - 1] == '\r' : rng() % 2 == 0;
      for (size_t n : {text.size() - from, (text.size() - from) / 2, size_t{15}, size_t{31}, size_t{32}, size_t{33},
                       size_t{63}, size_t{64}, size_t{65}, size_t{97}}) {
        if (from + n > text.size()) continue;
        for (LineEndRule ends : {LineEndRule::kCr, LineEndRule::kCrOrLoneLf}) {
          expect_scans(text.data() + from, n, ends, after_cr,
                       "round " + std::to_string(round) + " from " + std::to_string(from) + " n " + std::to_string(n));
        }
      }
    }
  }
}

}  // namespace
}  // namespace nolk
