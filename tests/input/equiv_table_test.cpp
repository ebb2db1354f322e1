#include "input/equiv_table.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace nolk {
namespace {

// The reader's definition: the earliest entry for a source is in force (a
// lead byte alone as its character code).
int32_t first_single(const EquivTable& t, unsigned b) {
  for (int i = 0; i < t.single_count; ++i) {
    if (t.single_sources[i] == b) return as_char_code(t.single_replacements[i]);
  }
  return EquivLookup::kNone;
}

int32_t first_pair(const EquivTable& t, unsigned code) {
  for (int i = 0; i < t.double_count; ++i) {
    if (t.double_sources[i] == code) return as_char_code(t.double_replacements[i]);
  }
  return EquivLookup::kNone;
}

TEST(EquivLookup, AgreesWithTheFirstMatchingEntryOnFullTables) {
  std::mt19937 rng(4);
  for (int round = 0; round < 20; ++round) {
    EquivTable t;
    // Few distinct sources, so that most of them stand several times.
    std::uniform_int_distribution<unsigned> byte(0x20, 0x5F);
    std::uniform_int_distribution<unsigned> code(0, 0xFFFF);
    int n = round == 0 ? 0 : EQUIV_CAPACITY + 1 - round;
    for (int i = 0; i < n; ++i) {
      equiv_add_single(t, static_cast<uint8_t>(byte(rng)), static_cast<SjisCode>(code(rng) % 3 == 0 ? 0 : code(rng)));
      equiv_add_double(t, static_cast<SjisCode>(0x8100 + byte(rng)), static_cast<SjisCode>(code(rng) % 3 == 0 ? 0 : code(rng)));
    }
    EquivLookup lookup(t);
    for (unsigned b = 0; b < 256; ++b) {
      ASSERT_EQ(lookup.single(b), first_single(t, b)) << b;
      for (unsigned a = 0; a < 256; ++a) ASSERT_EQ(lookup.pair(b, a), first_pair(t, b * 256 + a)) << b << ' ' << a;
    }
  }
}

// The line ends are the bytes 0x0D unless an entry makes a carriage return
// or takes a byte 0x0D into a unit that does not end with it.
TEST(EquivLookup, TellsWhetherTheLineEndsAreTheBytes0x0D) {
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, SjisCode>> singles, pairs;
    bool plain;
  };
  const Case cases[] = {
      {"no entries", {}, {}, true},
      {"the defaults and a pair of letters", {{0x20, 0}}, {{0x8140, 0}, {0x6162, 'x'}}, true},
      {"a byte read as a CR", {{'x', CODE_CR}}, {}, false},
      {"a CR read as a letter", {{0x0D, 'x'}}, {}, false},
      {"a CR deleted", {{0x0D, 0}}, {}, false},
      {"CR LF read as a letter", {}, {{0x0D0A, 'Z'}}, false},
      {"a pair ending in a CR read as a letter", {}, {{0x820D, 'x'}}, false},
      {"a pair ending in a CR read as a CR", {}, {{0x710D, CODE_CR}}, true},
      {"a pair of letters read as a CR", {}, {{0x6162, CODE_CR}}, false},
      {"a line feed read as a letter", {{0x0A, 'n'}}, {}, true},
  };
  for (const Case& c : cases) {
    EquivTable t;
    for (auto [from, to] : c.singles) equiv_add_single(t, static_cast<uint8_t>(from), to);
    for (auto [from, to] : c.pairs) equiv_add_double(t, static_cast<SjisCode>(from), to);
    EXPECT_EQ(EquivLookup(t).plain_line_ends(), c.plain) << c.what;
  }
}

}  // namespace
}  // namespace nolk
