// The fast engine's plan: what it compiles before it runs. The reader
// compiled into a unit table for one equivalence table and set of folds, and
// for one pattern and set of ruled-line characters the scans for candidates,
// the failure function and the line-end scan. Kept in a SearchCache from one
// input to the next while they stay the same (fast_plan.cpp); the search that
// reads them is FastEngine (fast_engine.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/fold.h"
#include "input/unit_table.h"
#include "search/byte_scan.h"
#include "search/fast_engine.h"
#include "search/search.h"
#include "search/unit_frequency.h"

namespace nolk {

// The reader compiled for one equivalence table and set of folds, kept in a
// SearchCache from one input to the next while they stay the same.
struct CompiledReader {
  std::unique_ptr<UnitTable> units;
  uint64_t equiv_serial = 0;
  unsigned fold_flags = 0;
  bool lone_lf = false;  // UnitTable's lone_lf
  uint64_t generation = 0;  // tells one compiled table from the next
};

const CompiledReader& units_for(CompiledReader& cached, const EquivLookup& equiv, unsigned fold_flags,
                                bool lone_lf);

// A scan built when a search first needs it. Searches on several threads
// may share a plan and ask at once: each builds, and the first build
// installed is the one all of them use.
class LazyFilter {
 public:
  LazyFilter() = default;
  LazyFilter(const LazyFilter&) = delete;
  LazyFilter& operator=(const LazyFilter&) = delete;
  ~LazyFilter() { delete filter_.load(std::memory_order_relaxed); }

  template <class MakeSet>
  const WindowFilter& get(const FastTuning& tuning, MakeSet make_set) const {
    WindowFilter* f = filter_.load(std::memory_order_acquire);
    if (f) return *f;
    auto made = std::make_unique<WindowFilter>(make_set(), tuning.kernel, tuning.scan);
    if (filter_.compare_exchange_strong(f, made.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
      return *made.release();
    }
    return *f;
  }

 private:
  mutable std::atomic<WindowFilter*> filter_{nullptr};
};

// What a search compiles from its pattern and ruled-line characters, kept
// like the reader's table.
class Plan {
 public:
  Plan(const SearchJob& job, const CompiledReader& reader, const FastTuning& tuning)
      : tuning_(tuning),
        units_(*reader.units),
        generation_(reader.generation),
        fold_case_((job.settings.fold_flags & FOLD_CASE) != 0),
        pattern_(job.pattern),
        rules_(job.settings.rule_chars),
        silent_set_(units_.silent_bytes()),
        blank_set_(blank_bytes(units_), tuning.kernel),
        filters_(std::min(pattern_.size() + 1, tuning.filtered_bytes)) {
    for (const char* p = rules_.c_str(); *p; p += pattern_char_size(p)) {
      rule_codes_.add(pattern_char_at(p));
      rule_bits_ |= UnitTable::code_bit(pattern_char_at(p));
      has_rules_ = true;
    }
    // Small, and made here so that searches on several threads only read them.
    make_prefixes();
    if (job.settings.mode == MODE_PLAIN) {
      choose_anchor(tuning.anchor);
      choose_pair_anchor();
      make_verbatim();
    }
    for (unsigned b = 0; b < 256; ++b) {
      uint32_t e = units_.entry(UnitTable::window(b, 0));
      SjisCode c = UnitTable::code(e);
      one_byte_unit_[b] = units_.uniform_row(b) && UnitTable::length(e) == 1;
      one_byte_char_[b] = one_byte_unit_[b] && c != 0 && c != CODE_CR;
      row_code_[b] = one_byte_char_[b] ? c : 0;
      const uint64_t* row = units_.double_row(b);
      const uint64_t any = row[0] | row[1] | row[2] | row[3];
      const uint64_t all = row[0] & row[1] & row[2] & row[3];
      double_row_[b] = any == 0 ? kNeverDouble : ~all == 0 ? kAlwaysDouble : kSomeDouble;
    }
    if (!units_.plain_line_ends()) make_line_end_scan();
  }

  bool fits(const SearchJob& job, const CompiledReader& reader) const {
    bool fold_case = (job.settings.fold_flags & FOLD_CASE) != 0;
    return reader.generation == generation_ && fold_case_ == fold_case && pattern_ == job.pattern &&
           rules_ == job.settings.rule_chars;
  }

  const UnitTable& units() const { return units_; }
  // The scan over stretches of silent bytes (UnitTable::silent).
  const ByteSet& silent_set() const { return silent_set_; }
  // The scan over stretches of bytes that are a unit of one byte whatever
  // follows them and deliver nothing or a line end (line ends, line feeds,
  // silent bytes): from a unit boundary such a stretch holds no character
  // other than line ends, and the byte after it begins a unit.
  const ByteSet& blank_set() const { return blank_set_; }
  bool has_rules() const { return has_rules_; }
  bool is_rule_char(SjisCode c) const { return rule_codes_.has(c); }

  // How line ends are found where not every one is a byte 0x0D of its own.
  // Often the bytes 0x0D are still line ends exactly as they are then (each
  // ends a unit that delivers a carriage return, and no other unit holds
  // one), and a few other units deliver a carriage return as well (say an
  // equivalence of x to a carriage return): the line ends are then the bytes
  // 0x0D and those units (bytes_too), and the scan is for those units only.
  // Otherwise it is for every unit that delivers a carriage return; when
  // there are others too, a two-byte unit that ends with a byte 0x0D (a lead
  // byte and a carriage return, or a pair entry) is found by that byte: the
  // windows that begin with 0x0D are scanned for instead, which keeps the
  // vector scan's byte classes narrow (every lead byte with any second byte
  // would stop it at each two-byte character).
  struct LineEndScan {
    std::unique_ptr<WindowFilter> filter;
    bool bytes_too = false;
    bool by_second = false;  // some line ends are found by their second byte
  };
  const LineEndScan& line_end_scan() const { return line_end_scan_; }

  // The scan for units that deliver a ruled-line character.
  const WindowFilter& rule_filter() const {
    return rule_filter_.get(tuning_, [&] {
      return windows_delivering([this](SjisCode c) { return rule_codes_.has(c); }, rule_bits_);
    });
  }

  bool has_filter(size_t pos) const { return pos < filters_.size(); }

  // Plain mode: the pattern's characters as the text codes that match them,
  // and the failure function over them (fail[q]: the longest proper prefix
  // of the first q characters that is also a suffix of them). Empty when
  // the comparison is not an equality of codes: under the case fold, a
  // pattern letter a..z matches the upper-case letter, and that is the only
  // text code it matches unless the reader can deliver a..z itself.
  struct Prefixes {
    std::vector<SjisCode> codes;
    std::vector<uint32_t> fail;
  };
  const Prefixes& prefixes() const { return prefixes_; }
  // Plain mode, with the failure function: no proper prefix of the
  // pattern is also a suffix of it, so no two occurrences overlap and the
  // search finds every occurrence in the text, whatever it passed over.
  bool no_border() const { return prefixes_.codes.size() >= 2 && prefixes_.fail.back() == 0; }
  // Plain mode: the pattern's bytes when the reader takes them as the
  // pattern itself, unit for unit, whatever byte follows them (empty
  // otherwise): text that holds these bytes from a unit boundary on holds
  // an occurrence there, with nothing read in between.
  const std::string& verbatim() const { return verbatim_; }
  // Its first 16 bytes as two words read from memory in the machine's
  // order, and masks of the bytes that belong to it, for a comparison
  // without a call.
  struct VerbatimWords {
    uint64_t word[2] = {};
    uint64_t mask[2] = {};
  };
  const VerbatimWords& verbatim_words() const { return verbatim_words_; }

  // Plain mode: the pattern character that the scan for candidates looks
  // for (FastEngine::anchored_stop), as its index and its byte position.
  size_t anchor_index() const { return anchor_index_; }
  size_t anchor_pos() const { return anchor_pos_; }
  // Bytes that are a unit of one byte whatever follows them (so the byte
  // after one begins a unit), and of those, the ones that deliver a
  // character other than a line end.
  bool one_byte_unit(uint8_t b) const { return one_byte_unit_[b]; }
  bool one_byte_char(uint8_t b) const { return one_byte_char_[b]; }
  // The character a one_byte_char byte delivers.
  SjisCode row_code(uint8_t b) const { return row_code_[b]; }
  // Whether the window (b, a) is a unit of two bytes (UnitTable::is_double),
  // told by b alone where its row allows: mostly a lead byte is, and a
  // byte that is no lead byte is not, whatever follows.
  bool is_double(uint8_t b, uint8_t a) const {
    const uint8_t row = double_row_[b];
    return row == kSomeDouble ? units_.is_double(UnitTable::window(b, a)) : row == kAlwaysDouble;
  }

  // Plain mode: the scan for candidates, for the anchor's units
  // (anchor_pos). Where one of them is a unit of one byte, the byte after
  // it begins the next unit, which an occurrence needs to deliver the next
  // pattern character, a line end or nothing: the scan looks only for
  // those windows (a letter is mostly followed by another letter).
  const WindowFilter& anchor_filter() const {
    if (!pair_anchor_) return filter(anchor_pos_);
    return anchor_filter_.get(tuning_, [&] { return anchor_windows(); });
  }

  // The scan for units that deliver a code matching the pattern character
  // at byte `pos` (has_filter); a carriage return never counts as one,
  // since the engine takes it as a line end first.
  const WindowFilter& filter(size_t pos) const {
    return filters_[pos].get(tuning_, [&] {
      SjisCode p = pattern_char_at(pattern_.c_str() + pos);
      return windows_delivering([this, p](SjisCode c) { return code_matches(c, p, fold_case_); },
                                UnitTable::code_bit(p));
    });
  }

 private:
  // The windows whose unit delivers a code other than a carriage return
  // that `wanted` accepts; a uniform row is decided by its first entry, and
  // a row without any of `bits` (UnitTable::row_codes) is passed over: every
  // code `wanted` accepts has one of them.
  template <typename Wanted>
  WindowSet windows_delivering(Wanted wanted, uint64_t bits) const {
    WindowSet set;
    for (unsigned b = 0; b < 256; ++b) {
      if ((units_.row_codes(b) & bits) == 0) continue;
      unsigned to = units_.uniform_row(b) ? 1 : 256;
      for (unsigned a = 0; a < to; ++a) {
        unsigned w = UnitTable::window(b, a);
        SjisCode c = UnitTable::code(units_.entry(w));
        if (c == 0 || c == CODE_CR || !wanted(c)) continue;
        if (to == 1) {
          set.add_row(b);
        } else {
          set.add(w);
        }
      }
    }
    return set;
  }

  static std::array<bool, 256> blank_bytes(const UnitTable& units) {
    std::array<bool, 256> blank{};
    for (unsigned b = 0; b < 256; ++b) {
      uint32_t e = units.entry(UnitTable::window(b, 0));
      SjisCode c = UnitTable::code(e);
      blank[b] = units.uniform_row(b) && UnitTable::length(e) == 1 && (c == 0 || c == CODE_CR);
    }
    return blank;
  }

  WindowSet anchor_windows() const {
    const SjisCode anchor = pattern_char_at(pattern_.c_str() + anchor_pos_);
    const char* after = pattern_.c_str() + anchor_pos_ + pattern_char_size(pattern_.c_str() + anchor_pos_);
    const SjisCode next = pattern_char_at(after);
    auto may_follow = [&](SjisCode c) { return c == 0 || c == CODE_CR || code_matches(c, next, fold_case_); };
    std::array<bool, 256> follows{};  // bytes that may begin a unit the anchor's may be followed by
    for (unsigned b = 0; b < 256; ++b) {
      follows[b] = may_follow(units_.lone(b));  // the last byte of the input
      for (unsigned a = 0, to = units_.uniform_row(b) ? 1 : 256; a < to && !follows[b]; ++a) {
        follows[b] = may_follow(UnitTable::code(units_.entry(UnitTable::window(b, a))));
      }
    }
    WindowSet set;
    for (unsigned b = 0; b < 256; ++b) {
      if ((units_.row_codes(b) & UnitTable::code_bit(anchor)) == 0) continue;
      for (unsigned a = 0; a < 256; ++a) {
        const uint32_t e = units_.entry(UnitTable::window(b, a));
        const SjisCode c = UnitTable::code(e);
        if (c == 0 || c == CODE_CR || !code_matches(c, anchor, fold_case_)) {
          if (units_.uniform_row(b)) break;
          continue;
        }
        if (UnitTable::length(e) == 2 || follows[a]) set.add(UnitTable::window(b, a));
      }
    }
    return set;
  }

  void make_line_end_scan() {
    LineEndScan& scan = line_end_scan_;
    bool bytes = units_.lone(0x0D) == CODE_CR;
    WindowSet apart, ending, other;  // units without a byte 0x0D; two-byte ones ending with it; the rest
    bool endings = false, others = false;
    for (unsigned w = 0; w < 65536; ++w) {
      uint32_t e = units_.entry(w);
      bool cr = UnitTable::code(e) == CODE_CR;
      bool two = UnitTable::length(e) == 2;
      if (w >> 8 == 0x0D) {
        bytes = bytes && cr && !two;
      } else if (two && (w & 0xFF) == 0x0D) {
        bytes = bytes && cr;
      } else if (cr) {
        apart.add(w);
      }
      if (!cr) continue;
      bool by_second = two && (w & 0xFF) == 0x0D;
      (by_second ? ending : other).add(w);
      (by_second ? endings : others) = true;
    }
    scan.bytes_too = bytes;
    scan.by_second = !bytes && endings && others;
    if (scan.by_second) {
      for (unsigned a = 0; a < 256; ++a) other.add(0x0D << 8 | a);
    }
    const WindowSet& set = bytes ? apart : others ? other : ending;
    scan.filter = std::make_unique<WindowFilter>(set, tuning_.kernel, tuning_.scan);
  }

  // The character whose units are rarest in Japanese text, all the forms
  // that deliver a code matching it counted together (the first one on a
  // tie), or the one `wanted` names.
  void choose_anchor(int wanted) {
    std::vector<size_t> starts;  // the characters that get a scan
    for (size_t p = 0; pattern_[p] != '\0' && has_filter(p); p += pattern_char_size(pattern_.c_str() + p)) {
      starts.push_back(p);
    }
    if (starts.size() < 2) return;
    size_t pick = 0;
    if (wanted >= 0) {
      pick = std::min(static_cast<size_t>(wanted), starts.size() - 1);
    } else {
      std::vector<SjisCode> chars;
      WindowSet codes;  // every text code that matches one of them
      uint64_t bits = 0;  // their UnitTable::code_bit
      for (size_t p : starts) {
        SjisCode c = pattern_char_at(pattern_.c_str() + p);
        chars.push_back(c);
        codes.add(c);
        bits |= UnitTable::code_bit(c);
        if (fold_case_ && c >= 'a' && c <= 'z') codes.add(c - 0x20u);  // the same bit
      }
      std::vector<double> share(starts.size(), 0.0);
      // A unit's share is looked up only when it delivers one of them.
      auto count = [&](SjisCode c, auto unit_share) {
        if (c == 0 || c == CODE_CR || !codes.has(c)) return;
        double s = unit_share();
        for (size_t i = 0; i < chars.size(); ++i) {
          if (code_matches(c, chars[i], fold_case_)) share[i] += s;
        }
      };
      for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        if ((units_.row_codes(b) & bits) == 0) continue;
        if (units_.uniform_row(b)) {
          count(UnitTable::code(units_.entry(UnitTable::window(b, 0))), [byte] { return byte_share(byte); });
          continue;
        }
        for (unsigned a = 0; a < 256; ++a) {
          unsigned w = UnitTable::window(b, a);
          uint32_t e = units_.entry(w);
          count(UnitTable::code(e), [&] {
            return UnitTable::length(e) == 2 ? char_share(static_cast<SjisCode>(w)) : byte_share(byte) / 256;
          });
        }
      }
      for (size_t i = 1; i < share.size(); ++i) {
        if (share[i] < share[pick]) pick = i;
      }
    }
    anchor_index_ = pick;
    anchor_pos_ = starts[pick];
  }

  // Whether the anchor has a character after it in the pattern, which
  // anchor_filter then asks for.
  void choose_pair_anchor() {
    const char* at = pattern_.c_str() + anchor_pos_;
    pair_anchor_ = has_filter(anchor_pos_) && at[0] != '\0' && at[pattern_char_size(at)] != '\0';
  }

  void make_verbatim() {
    const char* p = pattern_.c_str();
    for (size_t pos = 0; p[pos] != '\0';) {
      const auto size = static_cast<size_t>(pattern_char_size(p + pos));
      const bool last = p[pos + size] == '\0';
      const auto b = static_cast<uint8_t>(p[pos]);
      const auto a = static_cast<uint8_t>(p[pos + 1]);  // the NUL after a last byte: see uniform_row
      const uint32_t e = units_.entry(UnitTable::window(b, a));
      const SjisCode c = UnitTable::code(e);
      if (UnitTable::length(e) != size || (size == 1 && last && !units_.uniform_row(b))) return;
      if (c == 0 || c == CODE_CR || !code_matches(c, pattern_char_at(p + pos), fold_case_)) return;
      pos += size;
    }
    verbatim_ = pattern_;
    unsigned char bytes[16] = {}, mask[16] = {};
    for (size_t i = 0; i < std::min<size_t>(verbatim_.size(), 16); ++i) {
      bytes[i] = static_cast<unsigned char>(verbatim_[i]);
      mask[i] = 0xFF;
    }
    std::memcpy(verbatim_words_.word, bytes, 16);
    std::memcpy(verbatim_words_.mask, mask, 16);
  }

  void make_prefixes() {
    if (fold_case_) {
      for (unsigned b = 0; b < 256; ++b) {
        if ((units_.row_codes(b) & UnitTable::code_bit('a')) == 0) continue;
        for (unsigned a = 0, to = units_.uniform_row(b) ? 1 : 256; a < to; ++a) {
          SjisCode c = UnitTable::code(units_.entry(UnitTable::window(b, a)));
          if (c >= 'a' && c <= 'z') return;
        }
      }
      for (unsigned b = 0; b < 256; ++b) {
        SjisCode c = units_.lone(b);
        if (c >= 'a' && c <= 'z') return;
      }
    }
    std::vector<SjisCode>& c = prefixes_.codes;
    for (const char* p = pattern_.c_str(); *p; p += pattern_char_size(p)) {
      SjisCode code = pattern_char_at(p);
      c.push_back(fold_case_ && code >= 'a' && code <= 'z' ? static_cast<SjisCode>(code - 0x20) : code);
    }
    std::vector<uint32_t>& fail = prefixes_.fail;
    fail.assign(c.size() + 1, 0);
    for (size_t q = 1, k = 0; q < c.size(); ++q) {
      while (k > 0 && c[q] != c[k]) k = fail[k];
      if (c[q] == c[k]) ++k;
      fail[q + 1] = static_cast<uint32_t>(k);
    }
  }

  const FastTuning& tuning_;
  const UnitTable& units_;
  uint64_t generation_;
  bool fold_case_;
  std::string pattern_;
  std::string rules_;
  WindowSet rule_codes_;  // the ruled-line characters, as a set of codes
  uint64_t rule_bits_ = 0;  // their UnitTable::code_bit
  bool has_rules_ = false;
  ByteSet silent_set_;
  ByteSet blank_set_;
  std::vector<LazyFilter> filters_;  // by pattern byte position
  LazyFilter rule_filter_;
  LazyFilter anchor_filter_;
  bool pair_anchor_ = false;
  LineEndScan line_end_scan_;  // made at once (unless every line end is a byte 0x0D)
  Prefixes prefixes_;          // made at once
  std::string verbatim_;
  VerbatimWords verbatim_words_;
  size_t anchor_index_ = 0;
  size_t anchor_pos_ = 0;
  std::array<bool, 256> one_byte_unit_{};
  std::array<bool, 256> one_byte_char_{};
  std::array<SjisCode, 256> row_code_{};
  static constexpr uint8_t kNeverDouble = 0, kAlwaysDouble = 1, kSomeDouble = 2;
  std::array<uint8_t, 256> double_row_{};
};

struct SearchCache::State {
  FastTuning tuning;
  CompiledReader reader;
  std::unique_ptr<Plan> plan;  // refers to reader's table
  int64_t reference_left = kReferenceBudget;
};

// The plan for job, from job.cache when it still fits, else compiled into it.
// `ends`: those of the input searched (InputStream::line_ends).
Plan& plan_for(const SearchJob& job, SearchCache& cache, LineEndRule ends);

}  // namespace nolk
