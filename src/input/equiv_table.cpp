#include "input/equiv_table.h"

#include "core/errors.h"
#include "input/twin_codes.h"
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
  // At most EQUIV_CAPACITY first bytes and the seven of the twins and their
  // one codes, so a row number fits in a byte (with the row a decoded view
  // adds).
  static_assert(EQUIV_CAPACITY + 7 + 1 < 256);
  unsigned rows = 1;
  auto add_row = [&](SjisCode source) {
    unsigned first = source >> 8;
    if (pair_row_[first] == 0) pair_row_[first] = static_cast<uint8_t>(rows++);
  };
  for (int i = 0; i < table.double_count; ++i) add_row(table.double_sources[i]);
  if (table.twins) {
    for (const TwinCode& t : TWIN_CODES) {
      add_row(t.code);
      add_row(t.one);
    }
  }
  pairs_.assign(rows * 256, kNone);
  for (int i = table.double_count - 1; i >= 0; --i) {
    SjisCode src = table.double_sources[i];
    pairs_[pair_row_[src >> 8] * 256u + (src & 0xFF)] = as_char_code(table.double_replacements[i]);
  }
  if (table.twins) {
    // Every replacement written as its one code; a one code without an
    // entry takes that of its first twin that has one; then each twin
    // without an entry of its own reads as its one code does.
    for (int32_t& r : single_) {
      if (r > 0xFF) r = one_of_twins(static_cast<SjisCode>(r));
    }
    for (int32_t& r : pairs_) {
      if (r > 0xFF) r = one_of_twins(static_cast<SjisCode>(r));
    }
    auto entry = [this](SjisCode code) -> int32_t& { return pairs_[pair_row_[code >> 8] * 256u + (code & 0xFF)]; };
    for (const TwinCode& t : TWIN_CODES) {
      if (entry(t.one) == kNone) entry(t.one) = entry(t.code);
    }
    for (const TwinCode& t : TWIN_CODES) {
      int32_t& r = entry(t.code);
      if (r != kNone) continue;
      const int32_t one = pair(t.one >> 8, t.one & 0xFF);
      r = one != kNone ? one : t.one;
    }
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
