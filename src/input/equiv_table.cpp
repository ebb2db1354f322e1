#include "input/equiv_table.h"

#include "core/errors.h"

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
    single_[table.single_sources[i]] = table.single_replacements[i];
  }
  if (table.double_count > 0) pair_.assign(65536, kNone);
  for (int i = table.double_count - 1; i >= 0; --i) {
    SjisCode src = table.double_sources[i];
    pair_[src] = table.double_replacements[i];
    pair_first_[src >> 8] = true;
  }
}

}  // namespace nolk
