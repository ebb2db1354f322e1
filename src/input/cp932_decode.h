// The code page 932 tables (cp932_table.inc) and the rule that finds a
// two-byte code in them, for the converters that build their own tables from
// them at compile time: code page 932 <-> Unicode (src/input) and nolk-u8's
// writer (src/u8).
#pragma once

#include <array>
#include <cstdint>

#include "input/sjis.h"

namespace nolk::cp932_tables {

#include "input/cp932_table.inc"

inline constexpr int kTrailCount = 188;

// Row of kDecode for each lead byte and column for each trail byte; -1 for
// a byte that is neither.
inline constexpr std::array<int16_t, 256> kLeadRow = [] {
  std::array<int16_t, 256> rows{};
  for (unsigned b = 0; b < 256; ++b) {
    rows[b] = !is_sjis_lead(b) ? -1 : static_cast<int16_t>(b <= 0x9F ? b - 0x81 : b - 0xE0 + 31);
  }
  return rows;
}();
inline constexpr std::array<int16_t, 256> kTrailCol = [] {
  std::array<int16_t, 256> cols{};
  for (unsigned b = 0; b < 256; ++b) {
    cols[b] = !is_sjis_trail(b) ? -1 : static_cast<int16_t>(b <= 0x7E ? b - 0x40 : b - 0x41);
  }
  return cols;
}();

// The character of lead + trail for a lead byte, 0 when there is none.
constexpr uint16_t decode_pair(unsigned lead, unsigned trail) {
  int col = kTrailCol[trail];
  return col < 0 ? 0 : kDecode[kLeadRow[lead] * kTrailCount + col];
}

}  // namespace nolk::cp932_tables
