#include "input/unit_table.h"

#include <algorithm>

#include "input/fold.h"
#include "input/unit_rule.h"

namespace nolk {

namespace {

SjisCode folded(int32_t code, unsigned fold_flags) {
  return code == 0 ? SjisCode{0} : static_cast<SjisCode>(fold_char(code, fold_flags));
}

}  // namespace

// Row by row: a byte that begins no pair entry and is a single-byte entry or
// not a lead byte is a unit of its own whatever follows, so its row is one
// entry repeated; a lead byte that begins no pair entry takes the byte after
// it; only the rows of pair entries' first bytes go through unit_at window
// by window.
UnitTable::UnitTable(const EquivLookup& equiv, unsigned fold_flags, bool lone_lf)
    : units_(std::make_unique_for_overwrite<uint32_t[]>(65536)), double_bits_(65536 / 64) {
  for (unsigned b = 0; b < 256; ++b) {
    uint32_t* row = units_.get() + window(b, 0);
    if (!equiv.pairs_begin_with(b) && (equiv.single(b) != EquivLookup::kNone || !is_sjis_lead(b))) {
      TextUnit u = unit_at(equiv, b, 0);
      SjisCode c = folded(u.code, fold_flags);
      std::fill_n(row, 256, uint32_t{c});
      uniform_rows_[b >> 6] |= uint64_t{1} << (b & 63);
      if ((c == CODE_CR) != (b == 0x0D)) plain_line_ends_ = false;
    } else if (!equiv.pairs_begin_with(b)) {
      // A lead byte with no entry of the table: it takes the byte after it
      // whatever that is.
      for (unsigned a = 0; a < 256; ++a) {
        SjisCode c = folded(byte_class_unit(b, a).code, fold_flags);
        row[a] = c | 1u << 16;
        if ((c == CODE_CR) != (a == 0x0D)) plain_line_ends_ = false;
      }
      std::fill_n(double_bits_.begin() + window(b, 0) / 64, 4, ~uint64_t{0});
    } else {
      for (unsigned a = 0; a < 256; ++a) {
        TextUnit u = unit_at(equiv, b, a);
        SjisCode c = folded(u.code, fold_flags);
        unsigned w = window(b, a);
        row[a] = c | (u.length == 2 ? 1u << 16 : 0u);
        if (u.length == 2) double_bits_[w >> 6] |= uint64_t{1} << (w & 63);
        unsigned last = u.length == 2 ? a : b;
        if ((c == CODE_CR) != (last == 0x0D) || (b == 0x0D && u.length != 1)) {
          plain_line_ends_ = false;
        }
      }
    }
    // The last byte of the input.
    lone_[b] = folded(last_byte_code(equiv, b), fold_flags);
    if ((lone_[b] == CODE_CR) != (b == 0x0D)) plain_line_ends_ = false;
    silent_[b] = uniform_row(b) && row[0] == 0 && lone_[b] == 0;
  }
  if (lone_lf) {
    for (unsigned b = 0; b < 256; ++b) {
      if (b == 0x0D) continue;
      const unsigned cr = window(b, 0x0D), lf = window(b, 0x0A);
      units_[lf] = units_[cr];
      if (is_double(cr)) {
        double_bits_[lf >> 6] |= uint64_t{1} << (lf & 63);
      } else {
        double_bits_[lf >> 6] &= ~(uint64_t{1} << (lf & 63));
      }
    }
    // Row 0x0D is a carriage return of one byte whatever follows (the line
    // ends are plain), and so is a lone line feed.
    std::fill_n(units_.get() + window(0x0A, 0), 256, units_[window(0x0D, 0)]);
    std::fill_n(double_bits_.begin() + window(0x0A, 0) / 64, 4, uint64_t{0});
    uniform_rows_[0x0A >> 6] |= uint64_t{1} << (0x0A & 63);
    lone_[0x0A] = lone_[0x0D];
    silent_[0x0A] = false;
  }
}

}  // namespace nolk
