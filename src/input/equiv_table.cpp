#include "input/equiv_table.h"

#include "core/errors.h"
#include "input/unit_rule.h"

namespace nolk {

void equiv_add_single(EquivTable& table, uint8_t source, SjisCode replacement) {
  if (table.single_count >= EQUIV_CAPACITY) throw FatalError{ERR_TOO_MANY_EQUIVS, {}};
  table.single_sources[table.single_count] = source;
  table.single_replacements[table.single_count] = replacement;
  ++table.single_count;
}

void equiv_add_double(EquivTable& table, SjisCode source, SjisCode replacement) {
  if (table.double_count >= EQUIV_CAPACITY) throw FatalError{ERR_TOO_MANY_EQUIVS, {}};
  table.double_sources[table.double_count] = source;
  table.double_replacements[table.double_count] = replacement;
  ++table.double_count;
}

void equiv_reset(EquivTable& table) {
  table.single_count = 0;
  table.double_count = 0;
}

void equiv_add_default_deletions(EquivTable& table) {
  equiv_add_single(table, 0x20, 0);
  equiv_add_double(table, 0x8140, 0);
}

EquivLookup::EquivLookup(const EquivTable& table) {
  static uint64_t next_serial = 0;
  serial_ = ++next_serial;
  single_.fill(kNone);
  // Walk each list from its end so that the earliest entry is stored last.
  for (int i = table.single_count - 1; i >= 0; --i) {
    single_[table.single_sources[i]] = as_char_code(table.single_replacements[i]);
  }
  // At most EQUIV_CAPACITY first bytes, so a row number fits in a byte.
  static_assert(EQUIV_CAPACITY < 256);
  unsigned rows = 1;
  for (int i = 0; i < table.double_count; ++i) {
    unsigned first = table.double_sources[i] >> 8;
    if (pair_row_[first] == 0) pair_row_[first] = static_cast<uint8_t>(rows++);
  }
  pairs_.assign(rows * 256, kNone);
  for (int i = table.double_count - 1; i >= 0; --i) {
    SjisCode src = table.double_sources[i];
    pairs_[pair_row_[src >> 8] * 256u + (src & 0xFF)] = as_char_code(table.double_replacements[i]);
  }
  // The byte classes alone deliver a carriage return for 0x0D and for a lead
  // byte before it, each unit ending with the 0x0D: only the entries can
  // make or take one elsewhere.
  for (unsigned b = 0; b < 256 && plain_line_ends_; ++b) {
    if (pairs_begin_with(b)) {
      for (unsigned a = 0; a < 256; ++a) {
        TextUnit u = unit_at(*this, b, a);
        unsigned last = u.length == 2 ? a : b;
        if ((u.code == CODE_CR) != (last == 0x0D) || (b == 0x0D && u.length != 1)) {
          plain_line_ends_ = false;
        }
      }
    } else if (single(b) != kNone && (single(b) == CODE_CR) != (b == 0x0D)) {
      plain_line_ends_ = false;
    }
    if ((last_byte_code(*this, b) == CODE_CR) != (b == 0x0D)) plain_line_ends_ = false;
  }
}

EquivLookup::EquivLookup(const EquivTable& table, const std::array<int32_t, 256>& nul_row)
    : EquivLookup(table) {
  unsigned row = static_cast<unsigned>(pairs_.size() / 256);
  pair_row_[0] = static_cast<uint8_t>(row);
  pairs_.insert(pairs_.end(), nul_row.begin(), nul_row.end());
}

}  // namespace nolk
