// The reader's rule, one unit at a time. The reader takes the input in units
// of one or two bytes, and what a unit is and what it delivers depend only on
// its first byte and the byte after it, or on the first byte alone when it is
// the last byte of the input. read_text_char walks the input with these two
// functions, and UnitTable compiles them for every window of two bytes, so
// both deliver the same characters.
#pragma once

#include <cstdint>

#include "input/equiv_table.h"
#include "input/sjis.h"

namespace nolk {

// One unit: how many bytes it takes, and the code it delivers before the
// folds (0: nothing, the bytes are deleted or dropped).
struct TextUnit {
  unsigned length;
  int32_t code;
};

// The unit that byte b followed by byte a is by the byte classes alone, where
// the equivalence table has no entry for it: a lead byte takes its trail byte
// (the two-byte code), or a carriage return after it (delivered alone), or
// drops itself and any other byte after it; any other byte is one-byte text
// or dropped.
constexpr TextUnit byte_class_unit(unsigned b, unsigned a) {
  if (is_sjis_lead(b)) {
    if (is_sjis_trail(a)) return {2, static_cast<int32_t>(b * 256 + a)};
    if (a == 0x0D) return {2, CODE_CR};
    return {2, 0};
  }
  if (is_single_text(b)) return {1, static_cast<int32_t>(b)};
  return {1, 0};
}

// The unit that begins with byte b followed by byte a. The equivalence table
// comes before the byte classes: a pair entry takes both bytes, a single-byte
// entry takes b alone. `equiv` is an EquivLookup, or a lookup of the same
// form known when the program is compiled (unit_table.cpp).
template <class Lookup>
constexpr TextUnit unit_at(const Lookup& equiv, unsigned b, unsigned a) {
  int32_t r = equiv.pair(b, a);
  if (r != EquivLookup::kNone) return {2, r};
  r = equiv.single(b);
  if (r != EquivLookup::kNone) return {1, r};
  return byte_class_unit(b, a);
}

// What the last byte of an input delivers (0: nothing). With nothing after
// it to pair with, it goes through the single-byte list and the byte classes
// alone; a lead byte alone is dropped.
template <class Lookup>
constexpr int32_t last_byte_code(const Lookup& equiv, unsigned b) {
  int32_t r = equiv.single(b);
  if (r != EquivLookup::kNone) return r;
  if (!is_sjis_lead(b) && is_single_text(b)) return static_cast<int32_t>(b);
  return 0;
}

}  // namespace nolk
