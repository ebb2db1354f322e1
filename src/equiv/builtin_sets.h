// Built-in equivalence sets: small and sound-marked kana (-rk) and the
// long-vowel mark and its look-alikes (-rc, -rc2).
#pragma once

#include <array>

#include "input/equiv_table.h"

namespace nolk {

struct EquivPair {
  SjisCode source;
  SjisCode replacement;
};

extern const std::array<EquivPair, 9> KANA_SINGLE_EQUIVS;
extern const std::array<EquivPair, 50> KANA_DOUBLE_EQUIVS;
extern const std::array<uint8_t, 2> LONG_VOWEL_SINGLES;
extern const std::array<SjisCode, 5> LONG_VOWEL_DOUBLES;

inline constexpr SjisCode LONG_VOWEL_MARK = 0x815B;
inline constexpr int LONG_VOWEL_REPLACE = 1;
inline constexpr int LONG_VOWEL_DELETE = 2;

void add_kana_equivs(EquivTable& table);
void add_long_vowel_equivs(EquivTable& table, int variant);
// -rd: each character with two codes read as one, whatever code the text
// uses (input/twin_codes.h); it takes no entry of the table's lists.
void add_twin_equivs(EquivTable& table);

}  // namespace nolk
