#include "driver/view_skip.h"

#include <vector>

#include "search/fast_plan.h"

namespace nolk {

std::optional<ViewSkip> view_skip_for(const SearchJob& job, const OutputSettings& output, bool numbers) {
  const SearchSettings& s = job.settings;
  if (s.mode != MODE_PLAIN || output.invert || output.context() || !job.cache || job.pattern[0] == '\0') return {};
  const Plan& plan = plan_for(job, *job.cache, line_ends_for(job));
  const UnitTable& units = plan.units();
  if (!units.plain_line_ends()) return {};
  const bool fold_case = (s.fold_flags & FOLD_CASE) != 0;
  std::vector<SjisCode> pattern;
  for (const char* p = job.pattern; *p; p += pattern_char_size(p)) pattern.push_back(pattern_char_at(p));
  const SjisCode anchor = pattern_char_at(job.pattern + plan.anchor_pos());
  // A character an occurrence may hold delivers nothing, a line end, or a
  // code that matches a pattern character.
  auto usable = [&](SjisCode c) {
    if (c == 0 || c == CODE_CR) return true;
    for (SjisCode p : pattern) {
      if (code_matches(c, p, fold_case)) return true;
    }
    return false;
  };
  auto delivers_anchor = [&](SjisCode c) { return c != 0 && c != CODE_CR && code_matches(c, anchor, fold_case); };
  ViewSkip skip;
  skip.lf_ends_lines = s.lf_line_ends;
  skip.line_numbers = numbers;
  std::vector<bool> anchor_code(0x10000, false);
  auto set = [&](unsigned code) { skip.usable_codes[code >> 6] |= uint64_t{1} << (code & 63); };
  set(0);
  set('\r');
  set('\n');
  for (unsigned b = 1; b < 256; ++b) {
    if (is_sjis_lead(b)) {
      // In a view a lead byte is always followed by its trail byte.
      for (unsigned a = 0; a < 256; ++a) {
        if (!is_sjis_trail(a)) continue;
        const uint32_t e = units.entry(UnitTable::window(b, a));
        if (UnitTable::length(e) != 2) return {};  // a lead byte taken alone
        const SjisCode c = UnitTable::code(e);
        if (usable(c)) set(b << 8 | a);
        if (delivers_anchor(c)) anchor_code[b << 8 | a] = true;
      }
      continue;
    }
    for (unsigned a = 0; a < 256; ++a) {
      const uint32_t e = units.entry(UnitTable::window(b, a));
      const SjisCode c = UnitTable::code(e);
      if (UnitTable::length(e) == 2) {
        // A pair of two characters of one byte: both may be held.
        if (is_sjis_lead(a)) return {};
        set(b);
        set(a);
      }
      if (usable(c)) set(b);
      if (delivers_anchor(c)) anchor_code[b] = true;
    }
  }
  for (unsigned code = 1; code < 0x10000; ++code) {
    if (anchor_code[code]) skip.anchor_codes.push_back(static_cast<uint16_t>(code));
  }
  if (!prepare_view_skip(skip)) return {};
  return skip;
}

}  // namespace nolk
