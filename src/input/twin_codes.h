// The characters of code page 932 with two codes (the NEC-selected IBM
// extensions 0xED40..0xEEFC, the IBM extensions 0xFA40..0xFC4B and NEC row
// 13 against JIS X 0208 and one another: 髙, 﨑, ∵, ≒, ￢, Ⅰ...): the codes
// that decode to the same character as another code, each with the one
// code that the character is written as (generated from the code page 932
// table by gen_twin_codes.py).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "input/sjis.h"

namespace nolk {

struct TwinCode {
  SjisCode code;
  SjisCode one;  // the code the character is written as
};

#include "input/twin_codes.inc"

// The code that `code` reads as when twins are one character: its one
// code, or itself.
SjisCode one_of_twins(SjisCode code);

// `text` (code page 932) with each two-byte code that has a twin written as
// its one code.
std::string twins_as_one(std::string_view text);

}  // namespace nolk
