#include "input/unit_table.h"

#include "input/fold.h"
#include "input/unit_rule.h"

namespace nolk {

namespace {

SjisCode folded(int32_t code, unsigned fold_flags) {
  return code == 0 ? SjisCode{0} : static_cast<SjisCode>(fold_char(code, fold_flags));
}

}  // namespace

UnitTable::UnitTable(const EquivLookup& equiv, unsigned fold_flags)
    : units_(65536), double_bits_(65536 / 64) {
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned a = 0; a < 256; ++a) {
      TextUnit u = unit_at(equiv, b, a);
      SjisCode c = folded(u.code, fold_flags);
      unsigned w = window(b, a);
      units_[w] = c | (u.length == 2 ? 1u << 16 : 0u);
      if (u.length == 2) double_bits_[w >> 6] |= uint64_t{1} << (w & 63);
      unsigned last = u.length == 2 ? a : b;
      if ((c == CODE_CR) != (last == 0x0D) || (b == 0x0D && u.length != 1)) {
        plain_line_ends_ = false;
      }
    }
    // The last byte of the input.
    lone_[b] = folded(last_byte_code(equiv, b), fold_flags);
    if ((lone_[b] == CODE_CR) != (b == 0x0D)) plain_line_ends_ = false;
  }
}

}  // namespace nolk
