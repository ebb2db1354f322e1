#include "input/unit_table.h"

#include "input/fold.h"

namespace nolk {

namespace {

struct Unit {
  unsigned length;
  int32_t code;  // before the folds; 0 delivers nothing
};

// One unit of read_text_char, beginning with byte b followed by byte a.
Unit decode_unit(const EquivLookup& equiv, unsigned b, unsigned a) {
  int32_t r = equiv.pair(b, a);
  if (r != EquivLookup::kNone) return {2, r};
  r = equiv.single(b);
  if (r != EquivLookup::kNone) return {1, r};
  if (is_sjis_lead(b)) {
    if (is_sjis_trail(a)) return {2, static_cast<int32_t>(b * 256 + a)};
    if (a == 0x0D) return {2, CODE_CR};
    return {2, 0};
  }
  if (is_single_text(b)) return {1, static_cast<int32_t>(b)};
  return {1, 0};
}

SjisCode folded(int32_t code, unsigned fold_flags) {
  return code == 0 ? SjisCode{0} : static_cast<SjisCode>(fold_char(code, fold_flags));
}

}  // namespace

UnitTable::UnitTable(const EquivLookup& equiv, unsigned fold_flags)
    : units_(65536), double_bits_(65536 / 64) {
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned a = 0; a < 256; ++a) {
      Unit u = decode_unit(equiv, b, a);
      SjisCode c = folded(u.code, fold_flags);
      unsigned w = window(b, a);
      units_[w] = c | (u.length == 2 ? 1u << 16 : 0u);
      if (u.length == 2) double_bits_[w >> 6] |= uint64_t{1} << (w & 63);
      unsigned last = u.length == 2 ? a : b;
      if ((c == CODE_CR) != (last == 0x0D) || (b == 0x0D && u.length != 1)) {
        plain_line_ends_ = false;
      }
    }
    // The last byte of the input, as lone_byte in the reader takes it.
    int32_t r = equiv.single(b);
    int32_t code = r != EquivLookup::kNone ? r
                   : (!is_sjis_lead(b) && is_single_text(b)) ? static_cast<int32_t>(b)
                                                             : 0;
    lone_[b] = folded(code, fold_flags);
    if ((lone_[b] == CODE_CR) != (b == 0x0D)) plain_line_ends_ = false;
  }
}

}  // namespace nolk
