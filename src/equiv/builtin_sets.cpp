#include "equiv/builtin_sets.h"

namespace nolk {

// Half-width small katakana read as full-size full-width katakana.
const std::array<EquivPair, 9> KANA_SINGLE_EQUIVS = {{
    {0xA7, 0x8341}, {0xA8, 0x8343}, {0xA9, 0x8345}, {0xAA, 0x8347}, {0xAB, 0x8349},  // ｧｨｩｪｫ
    {0xAF, 0x8363},                                                                  // ｯ
    {0xAC, 0x8384}, {0xAD, 0x8386}, {0xAE, 0x8388},                                  // ｬｭｮ
}};

const std::array<EquivPair, 50> KANA_DOUBLE_EQUIVS = {{
    // Half-width katakana + voiced sound mark ﾞ.
    {0xB3DE, 0x8394},  // ｳﾞ ヴ
    {0xB6DE, 0x834B}, {0xB7DE, 0x834D}, {0xB8DE, 0x834F}, {0xB9DE, 0x8351}, {0xBADE, 0x8353},  // ｶﾞ..ｺﾞ
    {0xBBDE, 0x8355}, {0xBCDE, 0x8357}, {0xBDDE, 0x8359}, {0xBEDE, 0x835B}, {0xBFDE, 0x835D},  // ｻﾞ..ｿﾞ
    {0xC0DE, 0x835F}, {0xC1DE, 0x8361}, {0xC2DE, 0x8364}, {0xC3DE, 0x8366}, {0xC4DE, 0x8368},  // ﾀﾞ..ﾄﾞ
    {0xCADE, 0x836F}, {0xCBDE, 0x8372}, {0xCCDE, 0x8375}, {0xCDDE, 0x8378}, {0xCEDE, 0x837B},  // ﾊﾞ..ﾎﾞ
    // Half-width katakana + semi-voiced sound mark ﾟ.
    {0xCADF, 0x8370}, {0xCBDF, 0x8373}, {0xCCDF, 0x8376}, {0xCDDF, 0x8379}, {0xCEDF, 0x837C},  // ﾊﾟ..ﾎﾟ
    // Small hiragana (0x82F3, 0x82F4: the cells of small ka and small ke).
    {0x829F, 0x8341}, {0x82A1, 0x8343}, {0x82A3, 0x8345}, {0x82A5, 0x8347}, {0x82A7, 0x8349},  // ぁぃぅぇぉ
    {0x82F3, 0x834A}, {0x82F4, 0x8350},
    {0x82C1, 0x8363},                                                                          // っ
    {0x82E1, 0x8384}, {0x82E3, 0x8386}, {0x82E5, 0x8388},                                      // ゃゅょ
    {0x82EC, 0x838F},                                                                          // ゎ
    // Small katakana.
    {0x8340, 0x8341}, {0x8342, 0x8343}, {0x8344, 0x8345}, {0x8346, 0x8347}, {0x8348, 0x8349},  // ァィゥェォ
    {0x8395, 0x834A}, {0x8396, 0x8350},                                                        // ヵヶ
    {0x8362, 0x8363},                                                                          // ッ
    {0x8383, 0x8384}, {0x8385, 0x8386}, {0x8387, 0x8388},                                      // ャュョ
    {0x838E, 0x838F},                                                                          // ヮ
}};

const std::array<uint8_t, 2> LONG_VOWEL_SINGLES = {0x2D, 0xB0};  // - ｰ
const std::array<SjisCode, 5> LONG_VOWEL_DOUBLES = {0x815B, 0x815C, 0x815D, 0x8160, 0x817C};  // ー―‐～－

void add_kana_equivs(EquivTable& table) {
  for (const EquivPair& e : KANA_SINGLE_EQUIVS) {
    equiv_add_single(table, static_cast<uint8_t>(e.source), e.replacement);
  }
  for (const EquivPair& e : KANA_DOUBLE_EQUIVS) equiv_add_double(table, e.source, e.replacement);
}

void add_long_vowel_equivs(EquivTable& table, int variant) {
  SjisCode replacement = variant == LONG_VOWEL_REPLACE ? LONG_VOWEL_MARK : 0;
  for (uint8_t b : LONG_VOWEL_SINGLES) equiv_add_single(table, b, replacement);
  for (SjisCode c : LONG_VOWEL_DOUBLES) {
    if (c != replacement) equiv_add_double(table, c, replacement);
  }
}

void add_twin_equivs(EquivTable& table) { table.twins = true; }

}  // namespace nolk
