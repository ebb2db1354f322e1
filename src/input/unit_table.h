// The text reader compiled into one table. For every window of two bytes,
// UnitTable holds what unit_at (input/unit_rule.h) says of the unit that
// begins there, its length and its code after the folds (0: nothing), so
// that decoding a unit is one lookup. The last byte of an input, with nothing
// after it, has its own entry.
//
// The table of the reader every run of nolk starts with (the two default
// deletions, no folds, line ends of carriage returns) is compiled into the
// program: its pages then come from the program's file as they are read,
// where 264 KiB of fresh memory, written at each start, cost a fault a page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "input/equiv_table.h"
#include "input/sjis.h"

namespace nolk {

class UnitTable {
 public:
  // `lone_lf`: the table of -L read from the stored bytes (where
  // lone_lf_reads_as_cr holds): a line feed after any byte but a carriage
  // return reads as a carriage return in a window, and a window that
  // begins with a line feed is read as one after no carriage return (the
  // engine reads one after a carriage return as the unit of its own that
  // delivers nothing it is then).
  // `may_be_built_in`: false makes the table afresh even where it is the
  // one compiled into the program (for the tests that compare the two).
  UnitTable(const EquivLookup& equiv, unsigned fold_flags, bool lone_lf = false, bool may_be_built_in = true);

  // Whether the table is the one compiled into the program.
  bool built_in() const { return own_ == nullptr; }

  // Everything the table holds; UnitTable reads it through a pointer, to
  // the one compiled into the program or to its own.
  struct Compiled {
    uint32_t units[65536];
    uint64_t double_bits[65536 / 64];
    std::array<uint64_t, 4> uniform_rows;
    std::array<uint64_t, 256> row_codes;
    std::array<SjisCode, 256> lone;
    std::array<bool, 256> silent;
    bool plain_line_ends;
  };

  static constexpr unsigned window(unsigned first, unsigned second) { return first << 8 | second; }

  // Packed entry: the folded code in the low 16 bits (0: the unit delivers
  // nothing), bit 16 set for a two-byte unit.
  uint32_t entry(unsigned win) const { return t_->units[win]; }
  static constexpr SjisCode code(uint32_t e) { return static_cast<SjisCode>(e & 0xFFFF); }
  static constexpr unsigned length(uint32_t e) { return 1 + (e >> 16); }
  bool is_double(unsigned win) const { return (t_->double_bits[win >> 6] >> (win & 63)) & 1; }
  // The windows that begin with `first` and are units of two bytes, as four
  // words of 64 second bytes.
  const uint64_t* double_row(unsigned first) const { return t_->double_bits + first * 4; }
  // Whether every window that begins with the byte has the same entry, a
  // unit of that byte alone whatever follows it.
  bool uniform_row(unsigned first) const { return (t_->uniform_rows[first >> 6] >> (first & 63)) & 1; }

  // A summary of the codes other than 0 and the carriage return that the
  // windows of a row deliver: code_bit(c) set for each code c, so that a
  // row without the bit of a code delivers it nowhere (one with it may).
  static constexpr uint64_t code_bit(SjisCode c) { return uint64_t{1} << ((c >> 8) & 63); }
  uint64_t row_codes(unsigned first) const { return t_->row_codes[first]; }

  // What the last byte of an input delivers (0: nothing).
  SjisCode lone(unsigned byte) const { return t_->lone[byte]; }

  // True for a byte that is a unit of its own and delivers nothing wherever
  // it stands, the last byte of the input included (a NUL or a control byte,
  // a deleted space): a stretch of such bytes can be passed over whole, and
  // the byte after it begins a unit.
  bool silent(unsigned byte) const { return t_->silent[byte]; }
  const std::array<bool, 256>& silent_bytes() const { return t_->silent; }

  // True when a carriage return is delivered exactly for each byte 0x0D of
  // the input and nothing else, and that byte always ends its unit: then a
  // line end can be found, and line ends counted, by looking at bytes alone,
  // and the byte after a 0x0D always begins a unit.
  bool plain_line_ends() const { return t_->plain_line_ends; }

 private:
  std::unique_ptr<Compiled> own_;  // null for the table compiled into the program
  const Compiled* t_ = nullptr;
};

}  // namespace nolk
