// What a search finds: the settings of the run that change it, written
// only by the option scan (what changes only the bytes written is in
// OutputSettings).
#pragma once

#include <cstdint>
#include <string>

namespace nolk {

enum SearchMode : uint16_t { MODE_PLAIN = 0, MODE_FUZZY = 1, MODE_RULED = 2 };

struct SearchSettings {
  SearchMode mode = MODE_PLAIN;
  // 0: no bound; n >= 1: an occurrence may pass n - 1 line ends; a negative
  // value acts as 1.
  int64_t line_limit = 0;
  // The ruled-line characters in effect (-K), as code page 932 bytes. A copy
  // of its own, so that a copy of the settings stands alone.
  std::string rule_chars;
  uint16_t fold_flags = 0;

  // -L: a line feed that follows no carriage return also ends a line.
  bool lf_line_ends = false;
  // -N: the pattern is read through the equivalence table and the folds, as
  // the text is, before the search.
  bool read_pattern = false;
};

}  // namespace nolk
