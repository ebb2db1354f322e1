// Character folds applied to the text after the equivalence table: full-width
// forms to half-width bytes, lower case to upper case, half-width katakana and
// hiragana to full-width katakana.
#pragma once

#include <array>
#include <cstdint>

#include "input/sjis.h"

namespace nolk {

enum FoldFlag : uint16_t {
  FOLD_CASE = 1,
  FOLD_FULLWIDTH = 2,
  FOLD_HIRAGANA = 4,
  FOLD_HALFKANA = 8,
};

// Second bytes (row 0x83) of the full-width katakana for 0xA6..0xDD; the
// entry for 0xB0 is unused (it has a rule of its own).
extern const std::array<uint8_t, 56> HALFKANA_FOLD_TABLE;
// Single-byte results for 0x8141..0x817C and 0x8181..0x8197; 0 keeps the code.
extern const std::array<uint8_t, 60> SYMBOL_FOLD_TABLE_1;
extern const std::array<uint8_t, 23> SYMBOL_FOLD_TABLE_2;

// Applies the folds selected by flags to one code (END_OF_INPUT passes).
TextChar fold_char(TextChar c, unsigned flags);

}  // namespace nolk
