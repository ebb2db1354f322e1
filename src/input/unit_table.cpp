#include "input/unit_table.h"

#include <algorithm>

#include "input/fold.h"
#include "input/unit_rule.h"

namespace nolk {

namespace {

SjisCode folded(int32_t code, unsigned fold_flags) {
  return code == 0 ? SjisCode{0} : static_cast<SjisCode>(fold_char(code, fold_flags));
}

// Row by row: a byte that begins no pair entry and is a single-byte entry or
// not a lead byte is a unit of its own whatever follows, so its row is one
// entry repeated; a lead byte that begins no pair entry takes the byte after
// it; only the rows of pair entries' first bytes go through unit_at window
// by window. `fold` gives a code after the folds. Writes every field of t.
template <class Lookup, class Fold>
constexpr void compile(UnitTable::Compiled& t, const Lookup& equiv, Fold fold, bool lone_lf) {
  std::fill_n(t.double_bits, 65536 / 64, uint64_t{0});
  t.uniform_rows = {};
  t.row_codes = {};
  t.plain_line_ends = true;
  auto note_code = [&t](unsigned b, SjisCode c) {
    if (c != 0 && c != CODE_CR) t.row_codes[b] |= UnitTable::code_bit(c);
  };
  auto set_double = [&t](unsigned w, bool two) {
    if (two) {
      t.double_bits[w >> 6] |= uint64_t{1} << (w & 63);
    } else {
      t.double_bits[w >> 6] &= ~(uint64_t{1} << (w & 63));
    }
  };
  for (unsigned b = 0; b < 256; ++b) {
    uint32_t* row = t.units + UnitTable::window(b, 0);
    const bool uniform = !equiv.pairs_begin_with(b) && (equiv.single(b) != EquivLookup::kNone || !is_sjis_lead(b));
    if (uniform) {
      TextUnit u = unit_at(equiv, b, 0);
      SjisCode c = fold(u.code);
      std::fill_n(row, 256, uint32_t{c});
      note_code(b, c);
      t.uniform_rows[b >> 6] |= uint64_t{1} << (b & 63);
      if ((c == CODE_CR) != (b == 0x0D)) t.plain_line_ends = false;
    } else if (!equiv.pairs_begin_with(b)) {
      // A lead byte with no entry of the table: it takes the byte after it
      // whatever that is.
      for (unsigned a = 0; a < 256; ++a) {
        SjisCode c = fold(byte_class_unit(b, a).code);
        row[a] = c | 1u << 16;
        note_code(b, c);
        if ((c == CODE_CR) != (a == 0x0D)) t.plain_line_ends = false;
      }
      std::fill_n(t.double_bits + UnitTable::window(b, 0) / 64, 4, ~uint64_t{0});
    } else {
      for (unsigned a = 0; a < 256; ++a) {
        TextUnit u = unit_at(equiv, b, a);
        SjisCode c = fold(u.code);
        row[a] = c | (u.length == 2 ? 1u << 16 : 0u);
        note_code(b, c);
        set_double(UnitTable::window(b, a), u.length == 2);
        unsigned last = u.length == 2 ? a : b;
        if ((c == CODE_CR) != (last == 0x0D) || (b == 0x0D && u.length != 1)) {
          t.plain_line_ends = false;
        }
      }
    }
    // The last byte of the input.
    t.lone[b] = fold(last_byte_code(equiv, b));
    if ((t.lone[b] == CODE_CR) != (b == 0x0D)) t.plain_line_ends = false;
    t.silent[b] = uniform && row[0] == 0 && t.lone[b] == 0;
  }
  if (lone_lf) {
    for (unsigned b = 0; b < 256; ++b) {
      if (b == 0x0D) continue;
      const unsigned cr = UnitTable::window(b, 0x0D), lf = UnitTable::window(b, 0x0A);
      t.units[lf] = t.units[cr];
      note_code(b, UnitTable::code(t.units[cr]));
      set_double(lf, ((t.double_bits[cr >> 6] >> (cr & 63)) & 1) != 0);
    }
    // Row 0x0D is a carriage return of one byte whatever follows (the line
    // ends are plain), and so is a lone line feed.
    std::fill_n(t.units + UnitTable::window(0x0A, 0), 256, t.units[UnitTable::window(0x0D, 0)]);
    t.row_codes[0x0A] = 0;
    note_code(0x0A, UnitTable::code(t.units[UnitTable::window(0x0D, 0)]));
    std::fill_n(t.double_bits + UnitTable::window(0x0A, 0) / 64, 4, uint64_t{0});
    t.uniform_rows[0x0A >> 6] |= uint64_t{1} << (0x0A & 63);
    t.lone[0x0A] = t.lone[0x0D];
    t.silent[0x0A] = false;
  }
}

// The lookup of the table every run starts with: the half-width and the
// full-width space deleted (equiv_add_default_deletions), nothing else.
struct DefaultDeletions {
  constexpr int32_t single(unsigned byte) const { return byte == 0x20 ? 0 : EquivLookup::kNone; }
  constexpr int32_t pair(unsigned first, unsigned second) const {
    return first == 0x81 && second == 0x40 ? 0 : EquivLookup::kNone;
  }
  constexpr bool pairs_begin_with(unsigned first) const { return first == 0x81; }
};

// Whether `equiv` gives every unit what DefaultDeletions gives it.
bool reads_as_default(const EquivLookup& equiv) {
  constexpr DefaultDeletions defaults;
  for (unsigned b = 0; b < 256; ++b) {
    if (equiv.single(b) != defaults.single(b) || equiv.pairs_begin_with(b) != defaults.pairs_begin_with(b)) {
      return false;
    }
    if (!defaults.pairs_begin_with(b)) continue;
    for (unsigned a = 0; a < 256; ++a) {
      if (equiv.pair(b, a) != defaults.pair(b, a)) return false;
    }
  }
  return true;
}

// The table of DefaultDeletions, no folds, line ends of carriage returns,
// made when the program is compiled.
constexpr UnitTable::Compiled kBuiltIn = [] {
  UnitTable::Compiled t{};
  compile(t, DefaultDeletions{}, [](int32_t code) { return static_cast<SjisCode>(code); }, false);
  return t;
}();

}  // namespace

UnitTable::UnitTable(const EquivLookup& equiv, unsigned fold_flags, bool lone_lf, bool may_be_built_in) {
  if (may_be_built_in && fold_flags == 0 && !lone_lf && reads_as_default(equiv)) {
    t_ = &kBuiltIn;
    return;
  }
  own_ = std::make_unique_for_overwrite<Compiled>();
  compile(*own_, equiv, [fold_flags](int32_t code) { return folded(code, fold_flags); }, lone_lf);
  t_ = own_.get();
}

}  // namespace nolk
