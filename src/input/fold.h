// Character folds applied to the text after the equivalence table: full-width
// forms to half-width bytes, lower case to upper case, half-width katakana and
// hiragana to full-width katakana.
#pragma once

#include <array>
#include <cstddef>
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
inline constexpr std::array<uint8_t, 56> HALFKANA_FOLD_TABLE = {
    0x92,                          // ｦ
    0x40, 0x42, 0x44, 0x46, 0x48,  // ｧｨｩｪｫ
    0x83, 0x85, 0x87,              // ｬｭｮ
    0x62,                          // ｯ
    0x00,                          // ｰ (own rule)
    0x41, 0x43, 0x45, 0x47, 0x49,  // ｱｲｳｴｵ
    0x4A, 0x4C, 0x4E, 0x50, 0x52,  // ｶｷｸｹｺ
    0x54, 0x56, 0x58, 0x5A, 0x5C,  // ｻｼｽｾｿ
    0x5E, 0x60, 0x63, 0x65, 0x67,  // ﾀﾁﾂﾃﾄ
    0x69, 0x6A, 0x6B, 0x6C, 0x6D,  // ﾅﾆﾇﾈﾉ
    0x6E, 0x71, 0x74, 0x77, 0x7A,  // ﾊﾋﾌﾍﾎ
    0x7D, 0x7E, 0x80, 0x81, 0x82,  // ﾏﾐﾑﾒﾓ
    0x84, 0x86, 0x88,              // ﾔﾕﾖ
    0x89, 0x8A, 0x8B, 0x8C, 0x8D,  // ﾗﾘﾙﾚﾛ
    0x8F,                          // ﾜ
    0x93,                          // ﾝ
};

// Single-byte results for 0x8141..0x817C and 0x8181..0x8197; 0 keeps the code.
inline constexpr std::array<uint8_t, 60> SYMBOL_FOLD_TABLE_1 = {
    0xA4, 0xA1, 0x2C, 0x2E, 0xA5, 0x3A, 0x3B, 0x3F,  // 8141..8148 、。，．・：；？
    0x21, 0x00, 0x00, 0x00, 0x60, 0x00, 0x5E, 0x7E,  // 8149..8150 ！゛゜´｀¨＾￣
    0x5F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 8151..8158 ＿ヽヾゝゞ〃仝々
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00,  // 8159..8160 〆〇ー―‐／＼～
    0x00, 0x7C, 0x00, 0x00, 0x00, 0x27, 0x00, 0x22,  // 8161..8168 ∥｜…‥‘’“”
    0x28, 0x29, 0x00, 0x00, 0x5B, 0x5D, 0x7B, 0x7D,  // 8169..8170 （）〔〕［］｛｝
    0x00, 0x00, 0x00, 0x00, 0xA2, 0xA3, 0x00, 0x00,  // 8171..8178 〈〉《》「」『』
    0x00, 0x00, 0x2B, 0x2D,                          // 8179..817C 【】＋－
};

inline constexpr std::array<uint8_t, 23> SYMBOL_FOLD_TABLE_2 = {
    0x3D, 0x00, 0x3C, 0x3E, 0x00, 0x00, 0x00, 0x00,  // 8181..8188 ＝≠＜＞≦≧∞∴
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5C, 0x24,  // 8189..8190 ♂♀°′″℃￥＄
    0x00, 0x00, 0x25, 0x23, 0x26, 0x2A, 0x40,        // 8191..8197 ￠￡％＃＆＊＠
};

// The folds selected by flags, step by step: half-width katakana, then the
// full-width forms (a full-width lower-case letter goes on to the case fold),
// then hiragana, then the case of single-byte codes. END_OF_INPUT passes.
constexpr TextChar fold_steps(TextChar c, unsigned flags) {
  if (c == END_OF_INPUT) return c;
  if ((flags & FOLD_HALFKANA) && c >= 0xA6 && c <= 0xDF) {
    if (c == 0xB0) {
      c = 0x815B;
    } else if (c == 0xDE) {
      c = 0x814A;
    } else if (c == 0xDF) {
      c = 0x814B;
    } else {
      c = 0x8300 + HALFKANA_FOLD_TABLE[static_cast<std::size_t>(c - 0xA6)];
    }
  }
  if (c >= 0x100) {
    bool to_single = false;
    if (flags & FOLD_FULLWIDTH) {
      if (c >= 0x824F && c <= 0x8258) return c - 0x821F;
      if (c >= 0x8260 && c <= 0x8279) return c - 0x821F;
      if (c >= 0x8281 && c <= 0x829A) {
        c -= 0x8220;
        to_single = true;
      } else if (c >= 0x8141 && c <= 0x817C) {
        uint8_t b = SYMBOL_FOLD_TABLE_1[static_cast<std::size_t>(c - 0x8141)];
        return b ? b : c;
      } else if (c >= 0x8181 && c <= 0x8197) {
        uint8_t b = SYMBOL_FOLD_TABLE_2[static_cast<std::size_t>(c - 0x8181)];
        return b ? b : c;
      }
    }
    if (!to_single) {
      if ((flags & FOLD_HIRAGANA) && c >= 0x829F && c <= 0x82F4) {
        c += 0xA1;
        if (c > 0x837E) c += 1;
      }
      return c;
    }
  }
  if ((flags & FOLD_CASE) && c >= 0x61 && c <= 0x7A) c -= 0x20;
  return c;
}

// Every code that a fold can change is a single byte or lies in rows 0x81
// and 0x82; the katakana the folds make in row 0x83 are final. So the folds
// of each flag combination fit in 768 entries, made at compile time from
// fold_steps: slots 0..0xFF for single bytes, 0x100..0x2FF for 0x8100..0x82FF.
inline constexpr std::size_t kFoldMapSize = 0x300;

using FoldMap = std::array<std::array<uint16_t, kFoldMapSize>, 16>;

constexpr FoldMap make_fold_map() {
  FoldMap map{};
  for (unsigned flags = 0; flags < 16; ++flags) {
    for (unsigned slot = 0; slot < kFoldMapSize; ++slot) {
      TextChar c = static_cast<TextChar>(slot < 0x100 ? slot : slot - 0x100 + 0x8100);
      map[flags][slot] = static_cast<uint16_t>(fold_steps(c, flags));
    }
  }
  return map;
}

inline constexpr FoldMap kFoldMap = make_fold_map();

// Applies the folds selected by flags to one code (END_OF_INPUT passes); the
// same as fold_steps, in one lookup. It runs for every character of the text.
inline TextChar fold_char(TextChar c, unsigned flags) {
  if (flags == 0) return c;
  const std::array<uint16_t, kFoldMapSize>& map = kFoldMap[flags & 15];
  auto code = static_cast<unsigned>(c);  // END_OF_INPUT becomes huge and passes
  if (code < 0x100) return map[code];
  if (code - 0x8100 < 0x200) return map[code - 0x8100 + 0x100];
  return c;
}

}  // namespace nolk
