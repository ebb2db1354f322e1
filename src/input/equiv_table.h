// The equivalence table: two append-only lists of (source, replacement);
// the earliest entry for a source is the one in force. EquivLookup is the
// same table compiled for constant-time lookup during a search.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "input/sjis.h"

namespace nolk {

inline constexpr int EQUIV_CAPACITY = 128;

struct EquivTable {
  uint16_t single_count = 0;
  std::array<uint8_t, EQUIV_CAPACITY> single_sources{};
  std::array<SjisCode, EQUIV_CAPACITY> single_replacements{};
  uint16_t double_count = 0;
  std::array<SjisCode, EQUIV_CAPACITY> double_sources{};
  std::array<SjisCode, EQUIV_CAPACITY> double_replacements{};
  // -rd: each character with two codes is one character, whatever code
  // the text uses (twin_codes.h). Not entries of the lists: the lists'
  // capacity is not spent on it, -rr leaves it, and -rp does not show it.
  bool twins = false;
};

// Append one entry; a full list throws FatalError{ERR_TOO_MANY_EQUIVS}.
void equiv_add_single(EquivTable& table, uint8_t source, SjisCode replacement);
void equiv_add_double(EquivTable& table, SjisCode source, SjisCode replacement);
// Empties both lists.
void equiv_reset(EquivTable& table);
// Appends the two deletions every run starts with, in this order: the
// half-width space 0x20, then the full-width space 0x8140.
void equiv_add_default_deletions(EquivTable& table);

// Lookup result: kNone when no entry names the source, else the replacement
// in force (0 deletes; a lead byte alone as its as_char_code). With the
// table's twins, a code that has a twin reads as the twin's one code, and
// as that code's entry when it has none of its own; every replacement that
// has a twin is its one code.
struct EquivLookup {
  static constexpr int32_t kNone = -1;

  explicit EquivLookup(const EquivTable& table);
  // The same with a row of pair entries for first byte 0x00, which no table
  // entry can name: `nul_row[second]` for each second byte (the marks of
  // decoded views, input/decoding_source.h).
  EquivLookup(const EquivTable& table, const std::array<int32_t, 256>& nul_row);

  int32_t single(unsigned byte) const { return single_[byte]; }
  int32_t pair(unsigned first, unsigned second) const {
    unsigned row = pair_row_[first];
    return row ? pairs_[row * 256 + second] : kNone;
  }
  // Whether a pair entry begins with the byte.
  bool pairs_begin_with(unsigned first) const { return pair_row_[first] != 0; }
  // Whether the reader delivers a carriage return exactly for each byte
  // 0x0D, as the last byte of its unit, and for nothing else: then the line
  // ends are the bytes 0x0D, and a line is found by looking at bytes alone.
  bool plain_line_ends() const { return plain_line_ends_; }
  // Tells lookups apart: each one built from a table gets its own number,
  // so that what is compiled from one can be kept for the next search.
  uint64_t serial() const { return serial_; }

 private:
  uint64_t serial_;
  bool plain_line_ends_ = true;
  std::array<int32_t, 256> single_;
  // The pair entries by first byte: a row of 256 for each first byte that
  // begins one, and row 0, shared by all other first bytes, holds none.
  std::array<uint8_t, 256> pair_row_{};
  std::vector<int32_t> pairs_;
};

}  // namespace nolk
