#include "search/fast_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/fold.h"
#include "input/unit_table.h"
#include "search/byte_scan.h"
#include "search/fast_plan.h"
#include "search/line_ends.h"
#include "search/match_engine.h"
#include "search/unit_frequency.h"

namespace nolk {

namespace {

class FastEngine {
 public:
  FastEngine(const SearchJob& job, const FastTuning& tuning, Plan& plan, InputStream& in, SearchSink& sink)
      : job_(job),
        span_step_(tuning.span_step),
        lookahead_(tuning.candidate_lookahead),
        written_rest_(std::max<size_t>(tuning.written_rest, 1)),
        settings_(job.settings),
        plan_(plan),
        units_(plan.units()),
        silent_(plan.silent_set()),
        blank_(plan.blank_set()),
        in_(in),
        sink_(sink),
        fold_case_((settings_.fold_flags & FOLD_CASE) != 0),
        line_numbers_(sink.needs().line_numbers),
        exact_lines_(line_numbers_ || settings_.line_limit != 0),
        every_(sink.needs().every_occurrence),
        reads_lines_(sink.needs().reads_lines),
        plain_ends_(plan.units().plain_line_ends()),
        line_ends_(in.line_ends()),
        lone_lf_(line_ends_ == LineEndRule::kCrOrLoneLf),
        single_char_(!every_ && job.pattern[0] != '\0' &&
                     job.pattern[pattern_char_size(job.pattern)] == '\0'),
        anchored_(settings_.mode == MODE_PLAIN && plan.anchor_index() > 0),
        verbatim_(plan.verbatim()),
        one_byte_pattern_(!verbatim_.empty() &&
                          std::all_of(verbatim_.begin(), verbatim_.end(),
                                      [](char c) { return !is_sjis_lead(static_cast<unsigned char>(c)); })) {
    if (settings_.mode == MODE_PLAIN && !plan.prefixes().codes.empty()) {
      prefixes_ = &plan.prefixes();
      taken_ring_.resize(prefixes_->codes.size());
      if (!every_ && plan.no_border()) tail_chars_ = prefixes_->codes.size() - 1;
    }
  }

  void search() {
    MatchState state = MATCH_INIT;
    for (;;) {
      switch (state) {
        case MATCH_INIT: state = init(); break;
        case MATCH_FIRST: state = pass_first() ? whole() : first(); break;
        case MATCH_PLAIN: state = prefixes_ ? plain_prefixes() : plain(); break;
        case MATCH_SPAN:
          if (settings_.mode == MODE_RULED) {
            state = pass_ruled();
          } else if (plan_.has_filter(pattern_pos_)) {
            state = pass_to(plan_.filter(pattern_pos_));
          }
          if (state != MATCH_SPAN) break;
          state = span();
          break;
        case MATCH_FOUND: state = found(); break;
        case MATCH_MISS: state = miss(); break;
        case MATCH_DONE:
          sink_.finish(in_);
          return;
      }
    }
  }

 private:
  // --- Exact decoding: next_text_char through the compiled table.

  // Refills the buffer so that it keeps the start of the line of the open
  // candidate (or the current line) when it can, for a sink that reads the
  // lines back; else only what the search goes back to. No occurrence still
  // to come begins before that line: the sink hears so first, since the
  // read may wait for bytes that have not arrived.
  bool refill() {
    if (in_.available() == 0) tell_settled(sink_, in_, match_line_start_);
    return in_.fill(reads_lines_ ? match_line_start_ : search_keep());
  }
  // The lowest offset the search itself may go back to: just after the open
  // candidate's first character (a miss goes back there, a fuzzy one to a
  // later line start), or nothing behind the read position when no
  // candidate is open or the failure function needs no going back.
  int64_t search_keep() const {
    return pattern_pos_ == 0 || prefixes_ ? in_.tell() : resume_pos_;
  }

  // A byte of the input, refilling the buffer when it is used up.
  int get_byte() {
    if (in_.available() == 0 && !refill()) return -1;
    return in_.get();
  }

  TextChar next() {
    for (;;) {
      if (in_.available() >= 2) {
        const uint8_t* d = in_.data();
        uint32_t e = units_.entry(UnitTable::window(d[0], d[1]));
        if (SjisCode c = UnitTable::code(e)) {
          if (c == CODE_CR && lone_lf_ && d[0] == '\n' && in_.after_cr()) {
            in_.skip(1);  // the line feed of a CR LF
            continue;
          }
          in_.skip(UnitTable::length(e));
          return c;
        }
        in_.skip(UnitTable::length(e));
        if (silent_.has(d[0]) && silent_.has(d[1])) pass_silent();
        continue;
      }
      const bool lf_after_cr = lone_lf_ && in_.after_cr();
      int b = get_byte();
      if (b < 0) return END_OF_INPUT;
      if (b == '\n' && lf_after_cr) continue;  // the line feed of a CR LF: a unit of its own
      int a = get_byte();
      if (a < 0) {
        SjisCode c = units_.lone(static_cast<unsigned>(b));
        return c ? c : END_OF_INPUT;
      }
      uint32_t e = units_.entry(UnitTable::window(static_cast<unsigned>(b), static_cast<unsigned>(a)));
      if (UnitTable::length(e) == 1) in_.unget();
      if (SjisCode c = UnitTable::code(e)) return c;
    }
  }

  // Passes over the stretch of silent bytes at the read position (a unit
  // boundary), refilling the buffer as it goes: they deliver nothing, so
  // the state stays as it is. A stretch of NUL bytes that reaches the end of
  // the buffered data may go on in a hole of the source, which reads as NUL
  // bytes and is passed over without reading it.
  void pass_silent() {
    for (;;) {
      size_t n = in_.available();
      size_t k = silent_.span(in_.data(), n);
      in_.skip(k);
      if (k < n) return;
      if (n > 0 && in_.data()[-1] == 0) in_.skip_hole();  // a NUL byte, which is silent
      if (!refill()) return;
    }
  }

  // --- The state machine, step for step as the match engine has it.

  bool matches(TextChar c) const {
    return code_matches(c, pattern_char_at(job_.pattern + pattern_pos_), fold_case_);
  }
  bool step() {
    pattern_pos_ += pattern_char_size(job_.pattern + pattern_pos_);
    return job_.pattern[pattern_pos_] == '\0';
  }
  bool is_rule_char(SjisCode c) const { return plan_.is_rule_char(c); }
  void new_line() {
    ++line_no_;
    line_start_ = in_.tell();
    rule_count_ = 0;
  }
  // Keeps the start of the line after the open candidate's first line once
  // the candidate has passed that line's end.
  void passed_line_end() {
    if (line_no_ == match_line_ + 1) next_line_start_ = line_start_;
  }
  // The same for line ends in d[0, n) that the candidate passes in bulk
  // (before they are counted).
  void passing_line_ends(const uint8_t* d, size_t n, size_t stop) {
    if (line_no_ != match_line_) return;
    if (size_t after = after_first_line_end(d, n, stop)) next_line_start_ = in_.tell() + static_cast<int64_t>(after);
  }
  bool limit_reached(uint64_t lines) const {
    if (settings_.line_limit == 0) return false;
    if (settings_.line_limit < 0) return true;
    return lines >= static_cast<uint64_t>(settings_.line_limit);
  }

  MatchState init() {
    pattern_pos_ = 0;
    printed_start_ = -1;
    line_no_ = match_line_ = 0;
    rule_count_ = 0;
    search_start_ = line_start_ = match_line_start_ = in_.tell();
    in_.hold(sink_.keep_from());
    return MATCH_FIRST;
  }

  MatchState first() {
    first_from_ = in_.tell();
    TextChar c = next();
    if (c == END_OF_INPUT) return MATCH_DONE;
    if (c == CODE_CR) {
      new_line();
      match_line_ = line_no_;
      match_line_start_ = line_start_;
      return MATCH_FIRST;
    }
    if (matches(c)) {
      match_cell_ = rule_count_;
      if (step()) return MATCH_FOUND;
      resume_pos_ = in_.tell();
      next_line_start_ = -1;
      wait_owner_ = -1;
      if (prefixes_) {
        matched_ = 1;
        taken_ = 1;
        taken_ring_[0] = {first_from_, match_line_, match_line_start_};
      }
      return settings_.mode == MODE_PLAIN ? MATCH_PLAIN : MATCH_SPAN;
    }
    if (settings_.mode == MODE_RULED && is_rule_char(static_cast<SjisCode>(c))) ++rule_count_;
    return MATCH_FIRST;
  }

  // An occurrence whose bytes are the pattern's own (Plan::verbatim)
  // begins at the read position, found so by the scan: taken as first()
  // and the candidate's characters would take it.
  MatchState whole() {
    first_from_ = in_.tell();
    match_cell_ = rule_count_;
    in_.skip(verbatim_.size());
    return MATCH_FOUND;
  }

  MatchState plain() {
    TextChar c = next();
    if (c == END_OF_INPUT) return MATCH_DONE;
    if (c == CODE_CR) {
      ++line_no_;
      line_start_ = in_.tell();
      return MATCH_PLAIN;
    }
    if (matches(c)) return step() ? MATCH_FOUND : MATCH_PLAIN;
    return MATCH_MISS;
  }

  // Plain mode, candidate open, with the failure function: the same
  // occurrences as going back after each failed candidate, without going
  // back. A candidate fails on a character that does not continue it; the
  // candidates that begin inside it and agree with the text up to that
  // character are the pattern's prefixes that end it, the longest first,
  // and every other candidate that begins before that character fails on
  // or before it. So the longest of them (or, when none is left, no
  // candidate at all) is where going back and reading on would arrive.
  MatchState plain_prefixes() {
    const std::vector<SjisCode>& codes = prefixes_->codes;
    const std::vector<uint32_t>& fail = prefixes_->fail;
    const size_t size = codes.size();
    for (;;) {
      int64_t from = in_.tell();
      TextChar c = next();
      if (c == END_OF_INPUT) return MATCH_DONE;
      if (c == CODE_CR) {
        ++line_no_;
        line_start_ = in_.tell();
        continue;
      }
      // The text characters since the candidate began, by the order taken;
      // the last `matched_` of them agree with the pattern's start.
      taken_ring_[taken_ % size] = {from, line_no_, line_start_};
      ++taken_;
      while (matched_ > 0 && codes[matched_] != c) matched_ = fail[matched_];
      if (codes[matched_] == c) ++matched_;
      if (matched_ == 0) {
        match_line_ = line_no_;
        match_line_start_ = line_start_;
        pattern_pos_ = 0;
        return MATCH_FIRST;
      }
      if (matched_ == size) {
        const Taken& t = taken_ring_[(taken_ - matched_) % size];
        first_from_ = t.from;
        match_line_ = t.line;
        match_line_start_ = t.line_start;
        return MATCH_FOUND;
      }
    }
  }

  MatchState span() {
    TextChar c = next();
    if (c == END_OF_INPUT) {
      if (settings_.mode != MODE_RULED) return MATCH_DONE;
      if (wait_owner_ >= 0) waits_[static_cast<size_t>(wait_owner_)].to_end = true;
      return MATCH_MISS;
    }
    if (c == CODE_CR) {
      new_line();
      passed_line_end();
      waited();
      return limit_reached(line_no_ - match_line_) ? MATCH_MISS : MATCH_SPAN;
    }
    if (settings_.mode == MODE_FUZZY) {
      if (matches(c) && step()) return MATCH_FOUND;
      return MATCH_SPAN;
    }
    if (rule_count_ == match_cell_) {
      wait_owner_ = -1;  // a character read in the cell: the wait is over
      if (matches(c)) return step() ? MATCH_FOUND : MATCH_SPAN;
    }
    if (is_rule_char(static_cast<SjisCode>(c))) {
      ++rule_count_;
      waited();
      return MATCH_SPAN;
    }
    return rule_count_ == match_cell_ ? MATCH_MISS : MATCH_SPAN;
  }

  // Lines are told apart by their start markers, which grow with the line
  // number, so the at-most-once rule needs no line count; the count is kept
  // exactly only where it shows: where the sink asks for line numbers, and
  // in the line limit.
  MatchState found() {
    if (every_ || match_line_start_ != printed_start_) {
      Occurrence o{match_line_, match_line_start_, match_line_start_ == search_start_, first_from_,
                   match_cell_, in_.tell()};
      bool go_on = report_occurrence(sink_, in_, o);
      printed_start_ = match_line_start_;
      if (!go_on) return MATCH_DONE;
    }
    match_line_ = line_no_;
    match_line_start_ = line_start_;
    pattern_pos_ = 0;
    return MATCH_FIRST;
  }

  MatchState miss() {
    pattern_pos_ = 0;
    if (settings_.mode == MODE_FUZZY && next_line_start_ >= 0) {
      // A fuzzy candidate fails only at a line end, through the line limit,
      // and the limit of every candidate that begins on the same line falls
      // on the same line end. Each pattern character is taken at its first
      // appearance, so the rest of the pattern does not appear in order
      // between this candidate's first character and that line end, nor in
      // any later part of it: every later candidate on the line fails too,
      // and the search goes on from the line's end.
      in_.seek(next_line_start_);
      line_no_ = match_line_ + 1;
      match_line_ = line_no_;
      line_start_ = match_line_start_ = next_line_start_;
      return MATCH_FIRST;
    }
    line_no_ = match_line_;
    line_start_ = match_line_start_;
    in_.seek(resume_pos_);
    if (settings_.mode == MODE_RULED) rule_count_ = match_cell_;
    return MATCH_FIRST;
  }

  // --- Block scans. They pass over units, from a unit boundary, that would
  // leave the state unchanged but for line ends and ruled-line counts, which
  // they apply in bulk.

  // The unit boundary at k, or just after it. The reader's units begin at
  // d[0]; a byte whose window with the next byte forms a one-byte unit ends a
  // unit whether or not a unit begins there, so the nearest such byte before
  // k fixes a boundary, and from it every unit up to k has two bytes.
  size_t boundary_at_or_after(const uint8_t* d, size_t k) const {
    size_t j = k;
    while (j > 0 && plan_.is_double(d[j - 1], d[j])) --j;
    return ((k - j) & 1) ? k + 1 : k;
  }

  // Line ends among the units of d[0, n) that begin in [from, stop), d[0]
  // being a unit boundary and stop a boundary or n. Where every line end
  // is a byte 0x0D that ends its unit (plain_ends_), the bytes tell; else
  // see Plan::line_end_scan, and units are told apart from windows that
  // only look like one by boundary_at_or_after.

  // Calls at(after) for each line end found by line_end_scan's filter, from
  // the first, with the offset just past it, while at returns true.
  template <typename At>
  void each_scanned_line_end(const uint8_t* d, size_t n, size_t from, size_t stop, At at) const {
    const Plan::LineEndScan& ends = plan_.line_end_scan();
    // No unit begins at n - 1 when stop is n, and one that does is not known
    // until the byte after it is.
    const size_t end = std::min(stop, n - 1);
    size_t p = from;
    while (p < end) {
      size_t k = p + ends.filter->find(d + p, end + 1 - p);
      if (k >= end) break;
      if (ends.by_second && k > from && d[k] == 0x0D) {
        // A two-byte line end that ends here?
        uint32_t e = units_.entry(UnitTable::window(d[k - 1], d[k]));
        if (UnitTable::code(e) == CODE_CR && UnitTable::length(e) == 2 && boundary_at_or_after(d, k - 1) == k - 1) {
          if (!at(k + 1)) return;
          p = k + 1;
          continue;
        }
      }
      uint32_t e = units_.entry(UnitTable::window(d[k], d[k + 1]));
      size_t length = UnitTable::length(e);
      bool holds_0d = d[k] == 0x0D || (length == 2 && d[k + 1] == 0x0D);
      if (UnitTable::code(e) == CODE_CR && !(ends.bytes_too && holds_0d) && boundary_at_or_after(d, k) == k) {
        if (!at(k + length)) return;
        p = k + length;
      } else {
        p = k + 1;
      }
    }
    // A two-byte line end found by its second byte that lies at `end`,
    // where the scan stops: one that begins just before `stop`, or before the
    // last byte.
    size_t u = end - 1;
    if (ends.by_second && end > 0 && u >= std::max(p, from) && u < stop && d[end] == 0x0D) {
      uint32_t e = units_.entry(UnitTable::window(d[u], d[end]));
      if (UnitTable::code(e) == CODE_CR && UnitTable::length(e) == 2 && boundary_at_or_after(d, u) == u) at(end + 1);
    }
  }
  bool bytes_are_line_ends() const { return plain_ends_ || plan_.line_end_scan().bytes_too; }
  // Whether the byte before d[from] is a carriage return, d being the
  // buffered bytes from the read position: matters only under -L.
  bool before_cr(const uint8_t* d, size_t from) const {
    if (!lone_lf_) return false;
    return from > 0 ? d[from - 1] == '\r' : in_.after_cr();
  }
  // Just past the first line end, or 0.
  size_t after_first_line_end(const uint8_t* d, size_t n, size_t stop) const {
    size_t after = 0;
    if (bytes_are_line_ends()) {
      if (size_t end = find_line_end(d, stop, line_ends_, before_cr(d, 0)); end < stop) after = end + 1;
      if (plain_ends_) return after;
    }
    each_scanned_line_end(d, n, 0, after ? after : stop, [&](size_t a) {
      after = a;
      return false;
    });
    return after;
  }
  // Just past the last line end, or 0.
  size_t after_last_line_end(const uint8_t* d, size_t n, size_t stop) const {
    size_t after = 0;
    if (bytes_are_line_ends()) {
      const size_t end = find_last_line_end(d, stop, line_ends_, before_cr(d, 0));
      after = end < stop ? end + 1 : 0;
      if (plain_ends_) return after;
    }
    // Lines are short as a rule: the last bytes first.
    size_t found = 0;
    auto last = [&](size_t a) {
      found = a;
      return true;
    };
    size_t near = std::max(after, stop > 256 ? stop - 256 : 0);
    each_scanned_line_end(d, n, near, stop, last);
    if (found == 0 && near > after) each_scanned_line_end(d, n, after, near, last);
    return std::max(after, found);
  }
  uint64_t count_line_ends(const uint8_t* d, size_t n, size_t from, size_t stop) const {
    uint64_t count = 0;
    if (bytes_are_line_ends()) {
      count = nolk::count_line_ends(d + from, stop - from, line_ends_, before_cr(d, from));
      if (plain_ends_) return count;
    }
    each_scanned_line_end(d, n, from, stop, [&](size_t) {
      ++count;
      return true;
    });
    return count;
  }

  // No candidate open: passes over everything before the next unit that
  // begins a candidate, and in plain mode over candidates that fail within
  // the buffered bytes: a failed candidate leaves nothing behind, since the
  // engine goes back to just after its first unit and reads on from there.
  // True when the scan found an occurrence of the pattern's own bytes at
  // the read position (whole()).
  bool pass_first() {
    size_t n = in_.available();
    if (n < 2) return false;
    const uint8_t* d = in_.data();
    const bool written = printed_start_ == match_line_start_;
    if (single_char_ && written) {
      // The line has been written, and an occurrence of a one-character
      // pattern cannot reach past its end: only the line end matters.
      if (size_t next = after_first_line_end(d, n, n)) {
        in_.skip(next);
        new_line();
        match_line_ = line_no_;
        match_line_start_ = line_start_;
      } else {
        in_.skip(boundary_at_or_after(d, n - 1));
      }
      return false;
    }
    size_t whole = 0;
    size_t stop = anchored_ ? anchored_stop(d, n, whole) : first_stop(d, n, whole);
    const bool on_written = whole != 0 && tail_chars_ > 0 && written;  // if no line end comes first
    if (stop == 0 && !on_written) return whole != 0;
    size_t from = 0;
    if (size_t after = after_last_line_end(d, n, stop)) {
      if (line_numbers_) line_no_ += count_line_ends(d, n, 0, stop);
      match_line_ = line_no_;
      from = after;
      line_start_ = match_line_start_ = in_.tell() + static_cast<int64_t>(from);
      rule_count_ = 0;
    } else if (on_written) {
      if (size_t rest = rest_of_written_line(d, n, stop)) {
        in_.skip(rest);
        return false;
      }
    }
    if (settings_.mode == MODE_RULED && plan_.has_rules()) {
      // Units on the last line passed over may be ruled-line characters.
      rule_count_ += count_units(plan_.rule_filter(), d, n, from, stop);
    }
    in_.skip(stop);
    return whole != 0;
  }

  // The scan found an occurrence at `stop` on a line that has been
  // written, and no two occurrences of the pattern overlap (tail_chars_):
  // every occurrence that begins on the line is found wherever the search
  // goes on from, so only one that runs past the line's end can matter,
  // and that one begins among the line's last tail_chars_ characters. The
  // unit boundary from which the search may go on, after `stop`, or 0 to
  // take the occurrence as found. A line of many occurrences is then
  // passed over once; a short rest (FastTuning::written_rest) is not worth
  // finding the characters.
  size_t rest_of_written_line(const uint8_t* d, size_t n, size_t stop) const {
    if (n - stop < written_rest_) return 0;
    size_t e = after_first_line_end(d, n, n);  // none before stop
    // Past the buffered bytes the line goes on, or its end is the last of
    // them: the units decoded end at the last boundary whose window is
    // buffered.
    if (e == 0 || e == n) e = boundary_at_or_after(d, n - 1);
    if (e - stop < written_rest_) return 0;
    const size_t p = characters_back(d, stop, e, tail_chars_);
    return p == kNone || p <= stop ? 0 : p;
  }

  // The scan for the pattern's first character: a unit boundary before which
  // no candidate begins that might not fail within the buffered bytes.
  size_t first_stop(const uint8_t* d, size_t n, size_t& whole) const {
    // The first character's units (and in plain mode what may follow them).
    const WindowFilter& filter = settings_.mode == MODE_PLAIN ? plan_.anchor_filter() : plan_.filter(0);
    size_t stop = 0;  // a unit boundary
    while (stop + 1 < n) {
      size_t k = filter.has(d + stop) ? stop : stop + filter.find(d + stop, n - stop);
      size_t b = stop + boundary_at_or_after(d + stop, k - stop);
      if (k + 1 >= n) {
        stop = b;  // no candidate before the last buffered byte
        break;
      }
      if (b == k && filter.has(d + k)) {
        if (settings_.mode != MODE_PLAIN || verbatim_at(d, n, k, whole) || !plain_candidate_fails(d, n, k)) {
          stop = k;
          break;
        }
      }
      stop = b == k ? k + UnitTable::length(units_.entry(UnitTable::window(d[k], d[k + 1]))) : b;
    }
    return stop;
  }

  // Plain mode, the scan anchored on pattern character j > 0
  // (Plan::anchor_index): an occurrence is consecutive characters of the
  // text, so the one whose character j is read from the unit at k begins at
  // the j-th character before k and nowhere else. The scan looks for the
  // anchor's units and goes back from each to that character; a candidate
  // there that fails within the buffered bytes is passed over, as is an
  // anchor with fewer than j characters before it. Returns a unit boundary
  // before which no occurrence begins (where a candidate may begin).
  size_t anchored_stop(const uint8_t* d, size_t n, size_t& whole) const {
    const WindowFilter& filter = plan_.anchor_filter();
    const size_t j = plan_.anchor_index();
    const SjisCode first = pattern_char_at(job_.pattern);
    size_t stop = 0;  // no occurrence begins before it
    size_t scan = 0;  // an occurrence that begins at or after stop has its anchor at or after it
    const size_t before_anchor = verbatim_.empty() ? kNone : plan_.anchor_pos();
    while (scan + 1 < n) {
      size_t k = filter.has(d + scan) ? scan : scan + filter.find(d + scan, n - scan);
      if (k + 1 >= n) break;
      if (k - stop >= before_anchor && before_anchor != kNone) {
        size_t p = k - before_anchor;
        if (one_byte_pattern_) {
          switch (one_byte_candidate(d, n, stop, k, p)) {
            case OneByte::kOccurrence:
              whole = verbatim_.size();
              return p;
            case OneByte::kNoAnchor: scan = k + 1; continue;
            case OneByte::kFails:
              stop = p + 1;
              scan = k + 1;
              continue;
            case OneByte::kUnknown: break;
          }
        } else if (verbatim_at(d, n, p, whole)) {
          // The pattern's own bytes around the anchor, from a unit
          // boundary: the candidate that the anchor's unit goes back to,
          // and an occurrence (the units from there are the pattern's
          // characters).
          if (stop + boundary_at_or_after(d + stop, p - stop) == p) return p;
          whole = 0;
        }
      }
      size_t b = scan + boundary_at_or_after(d + scan, k - scan);
      if (b != k || !filter.has(d + k)) {
        scan = b == k ? k + unit_length(d, k) : b;
        continue;
      }
      scan = k + unit_length(d, k);
      size_t p = characters_back(d, stop, k, j);
      if (p == kNone) continue;  // too close to stop to be an anchor
      if (verbatim_at(d, n, p, whole)) return p;
      if (code_matches(UnitTable::code(units_.entry(UnitTable::window(d[p], d[p + 1]))), first, fold_case_) &&
          !plain_candidate_fails(d, n, p)) {
        return p;
      }
      stop = p + unit_length(d, p);
    }
    // The anchor of an occurrence that begins at or after stop lies at or
    // after the boundary e, the last unit not read yet.
    size_t e = scan + 1 >= n ? scan : scan + boundary_at_or_after(d + scan, n - 1 - scan);
    size_t p = characters_back(d, stop, e, j);
    return p == kNone ? first_character_at_or_after(d, stop, e) : p;
  }

  // The first unit from boundary p up to boundary e that delivers a
  // character other than a line end; e when there is none. With fewer than
  // j characters before e, an occurrence begins at one of them or after e:
  // line ends and silent units before the first need not be read again, so
  // a long stretch of them costs one pass, not one pass a unit.
  size_t first_character_at_or_after(const uint8_t* d, size_t p, size_t e) const {
    while (p < e) {
      p += blank_.span(d + p, e - p);
      if (p >= e) break;
      uint32_t entry = units_.entry(UnitTable::window(d[p], d[p + 1]));
      SjisCode c = UnitTable::code(entry);
      if (c != 0 && c != CODE_CR) return p;
      p += UnitTable::length(entry);
    }
    return e;
  }

  static constexpr size_t kNone = ~size_t{0};
  size_t unit_length(const uint8_t* d, size_t k) const {
    return UnitTable::length(units_.entry(UnitTable::window(d[k], d[k + 1])));
  }

  // The start of the j-th unit before boundary k that delivers a character
  // other than a line end, among the units from boundary `from`; kNone when
  // there are fewer. It decodes from a boundary a little before k, and from
  // further back while that holds too few.
  size_t characters_back(const uint8_t* d, size_t from, size_t k, size_t j) const {
    if (k - from >= j) {
      // The j bytes before k are characters of one byte each (letters, say),
      // and the byte before them ends a unit: nothing to decode.
      size_t p = k - j;
      bool plain = p == from || plan_.one_byte_unit(d[p - 1]);
      for (size_t i = p; plain && i < k; ++i) plain = plan_.one_byte_char(d[i]);
      if (plain) return p;
    }
    for (size_t reach = 2 * j;; reach *= 4) {
      size_t x = k - from > reach ? k - reach : from;
      size_t p = x == from ? from : from + boundary_at_or_after(d + from, x - from);
      size_t count = characters_between(d, p, k);
      if (count >= j) {
        size_t skip = count - j;
        // The unit after `skip` characters from p.
        while (skip > 0 || !delivers_character(d, p)) {
          if (delivers_character(d, p)) --skip;
          p += unit_length(d, p);
        }
        return p;
      }
      if (x == from) return kNone;
    }
  }
  bool delivers_character(const uint8_t* d, size_t p) const {
    SjisCode c = UnitTable::code(units_.entry(UnitTable::window(d[p], d[p + 1])));
    return c != 0 && c != CODE_CR;
  }
  // The characters other than line ends delivered by the units from
  // boundary p to boundary k.
  size_t characters_between(const uint8_t* d, size_t p, size_t k) const {
    size_t count = 0;
    while (p < k) {
      uint32_t e = units_.entry(UnitTable::window(d[p], d[p + 1]));
      p += UnitTable::length(e);
      SjisCode c = UnitTable::code(e);
      if (c != 0 && c != CODE_CR) {
        ++count;
      } else {
        p += blank_.span(d + p, k - p);  // line ends and silent bytes after it
      }
    }
    return count;
  }

  // A pattern of one-byte characters whose bytes are its own (Plan::verbatim)
  // among text of units of one byte, as letters and spaces mostly are: the
  // window at k, found by the anchor's scan, and the candidate it goes back
  // to, told from the bytes and a few small tables, as the scan's other
  // steps would tell them. kUnknown where a unit of two bytes may lie from
  // the byte before the candidate up to where it is decided, where the
  // candidate is too close to `stop`, or where it is an occurrence with
  // bytes between its characters: the other steps then look.
  enum class OneByte { kUnknown, kNoAnchor, kFails, kOccurrence };
  OneByte one_byte_candidate(const uint8_t* d, size_t n, size_t stop, size_t k, size_t& p) const {
    const size_t j = plan_.anchor_index();
    const auto* pattern = reinterpret_cast<const uint8_t*>(job_.pattern);
    if (k == stop || !plan_.one_byte_unit(d[k - 1])) return OneByte::kUnknown;  // k is a boundary
    if (!plan_.one_byte_char(d[k])) return OneByte::kUnknown;
    if (!code_matches(plan_.row_code(d[k]), pattern[j], fold_case_)) return OneByte::kNoAnchor;
    // Back to the j-th character before k, over units of one byte alone.
    size_t i = k;
    for (size_t count = 0; count < j;) {
      if (i == stop || !plan_.one_byte_unit(d[i - 1])) return OneByte::kUnknown;
      --i;
      if (plan_.one_byte_char(d[i])) ++count;
    }
    p = i;
    if (p != stop && !plan_.one_byte_unit(d[p - 1])) return OneByte::kUnknown;
    // The candidate's characters, in order, while they are units of one byte.
    bool gaps = false;
    size_t t = 0;
    for (size_t at = p; t < verbatim_.size(); ++at) {
      if (at + 1 >= n || !plan_.one_byte_unit(d[at])) return OneByte::kUnknown;
      if (!plan_.one_byte_char(d[at])) {
        gaps = true;  // a deleted byte or a line end, which a plain candidate reads past
        continue;
      }
      if (!code_matches(plan_.row_code(d[at]), pattern[t], fold_case_)) return OneByte::kFails;
      ++t;
    }
    return gaps ? OneByte::kUnknown : OneByte::kOccurrence;
  }

  // Plain mode: whether the pattern's own bytes (Plan::verbatim) lie at
  // boundary k, a byte after them buffered too (so that none of them is
  // the input's last byte); `whole` gets their length.
  bool verbatim_at(const uint8_t* d, size_t n, size_t k, size_t& whole) const {
    const size_t size = verbatim_.size();
    if (size == 0 || n - k <= size) return false;
    if (size <= 16 && n - k >= 16) {
      const Plan::VerbatimWords& v = plan_.verbatim_words();
      uint64_t w[2];
      std::memcpy(w, d + k, 16);
      if ((((w[0] ^ v.word[0]) & v.mask[0]) | ((w[1] ^ v.word[1]) & v.mask[1])) != 0) return false;
    } else if (std::memcmp(d + k, verbatim_.data(), size) != 0) {
      return false;
    }
    whole = size;
    return true;
  }

  // Plain mode: whether the candidate whose first unit begins at boundary k
  // fails on a character within d[0, n) and the next units (a candidate
  // that gets further is left to the engine, which reads on without going
  // back: the scan stays linear).
  bool plain_candidate_fails(const uint8_t* d, size_t n, size_t k) const {
    const char* pattern = job_.pattern;
    size_t pos = static_cast<size_t>(pattern_char_size(pattern));
    if (pattern[pos] == '\0') return false;
    size_t p = k + UnitTable::length(units_.entry(UnitTable::window(d[k], d[k + 1])));
    n = std::min(n, p + 2 * lookahead_ + 1);
    while (p + 1 < n) {
      uint32_t e = units_.entry(UnitTable::window(d[p], d[p + 1]));
      p += UnitTable::length(e);
      SjisCode c = UnitTable::code(e);
      if (c == 0 && silent_.has(d[p - 1])) p += silent_.span(d + p, n - p);
      if (c == 0 || c == CODE_CR) continue;  // line ends do not end a plain candidate
      if (!code_matches(c, pattern_char_at(pattern + pos), fold_case_)) return true;
      pos += static_cast<size_t>(pattern_char_size(pattern + pos));
      if (pattern[pos] == '\0') return false;
    }
    return false;
  }

  // The number of units of the filter's set among the units from boundary
  // `from` to boundary `stop` of d[0, n).
  uint64_t count_units(const WindowFilter& filter, const uint8_t* d, size_t n, size_t from,
                       size_t stop) const {
    uint64_t count = 0;
    // Windows up to stop - 1; no unit begins at n - 1 when stop is n.
    size_t end = std::min(n, stop + 1);
    for (size_t p = from; p < stop;) {
      size_t k = p + filter.find(d + p, end - p);
      if (k + 1 >= end) break;
      size_t b = p + boundary_at_or_after(d + p, k - p);
      if (b != k) {
        p = b;
        continue;
      }
      if (filter.has(d + k)) ++count;
      p = k + UnitTable::length(units_.entry(UnitTable::window(d[k], d[k + 1])));
    }
    return count;
  }

  // Fuzzy and ruled modes, candidate open: passes over everything before the
  // next unit that `filter` may hold, taking the line ends on the way;
  // MATCH_MISS when the line limit is reached first. Under a limit the scan
  // grows step by step (FastTuning::span_step, speed only), so that it reads
  // little past the line end where the limit falls.
  MatchState pass_to(const WindowFilter& filter) {
    size_t n = in_.available();
    if (n < 2) return MATCH_SPAN;
    const uint8_t* d = in_.data();
    if (filter.has(d)) return MATCH_SPAN;
    const bool bounded = settings_.line_limit != 0;
    const bool count = bounded || line_numbers_;
    uint64_t lines = 0;   // line ends in d[0, scanned)
    size_t scanned = 0;   // no window before this is in the set
    size_t k = 0;
    for (size_t step = span_step_;; step *= 2) {
      size_t end = bounded ? std::min(n, scanned + step + 1) : n;
      k = scanned + filter.find(d + scanned, end - scanned);
      if (k + 1 < end || end == n) break;
      lines += count_line_ends(d, n, scanned, k);
      if (lines > 0 && limit_reached(line_no_ - match_line_ + lines)) {
        passing_line_ends(d, n, k);
        return MATCH_MISS;
      }
      scanned = k;
    }
    size_t stop = boundary_at_or_after(d, k);
    if (stop == 0) return MATCH_SPAN;
    if (size_t after = after_last_line_end(d, n, stop)) {
      lines = count ? lines + count_line_ends(d, n, scanned, stop) : 1;
      passing_line_ends(d, n, stop);
      if (limit_reached(line_no_ - match_line_ + lines)) return MATCH_MISS;
      line_no_ += lines;
      line_start_ = in_.tell() + static_cast<int64_t>(after);
      rule_count_ = 0;
    }
    in_.skip(stop);
    return MATCH_SPAN;
  }

  // The open candidate, waiting in waits_[wait_owner_], has got to here without a
  // character read in its cell.
  void waited() {
    if (wait_owner_ < 0) return;
    Wait& w = waits_[static_cast<size_t>(wait_owner_)];
    w.to = in_.tell();
    w.to_line_start = line_start_;
    w.to_line = line_no_;
    w.count = rule_count_;
  }

  // Ruled mode, candidate open: outside the candidate's cell only line ends
  // and ruled-line characters matter, and once the cell has closed on a
  // line, only its line end.
  MatchState pass_ruled() {
    // The start of a line just reached by way of a line end found before,
    // not yet gone to: the wait below may go on further at once.
    int64_t reached = -1;
    if (rule_count_ > match_cell_) {
      MatchState state = pass_closed_line(reached);
      if (state != MATCH_SPAN || rule_count_ > match_cell_) return state;  // not yet at the next line
    }
    if (rule_count_ < match_cell_ && wait_owner_ < 0 && (reached >= 0 || (rule_count_ == 0 && in_.tell() == line_start_))) {
      // Before the cell, at a line start (the cell is not cell 0).
      int use = -1;
      for (size_t i = 0; i < waits_.size(); ++i) {
        const Wait& w = waits_[i];
        if (w.from < 0 || w.from > line_start_ || w.to_line_start < line_start_ || w.cell > match_cell_) continue;
        if (use < 0 || w.to_end || (!waits_[static_cast<size_t>(use)].to_end && w.to > waits_[static_cast<size_t>(use)].to)) {
          use = static_cast<int>(i);
        }
      }
      if (use >= 0) {
        const Wait& w = waits_[static_cast<size_t>(use)];
        if (w.to_end) return MATCH_MISS;
        if (w.to_line_start != line_start_) {
          line_no_ = exact_lines_ ? w.to_line : std::max(line_no_ + 1, w.to_line);
          if (limit_reached(line_no_ - match_line_)) return MATCH_MISS;
        }
        reached = w.to;
        line_start_ = w.to_line_start;
        rule_count_ = w.count;
      } else {
        // A new wait, in place of one that no candidate can reach any more
        // (it ends before the candidate began), or else of the shortest.
        use = 0;
        for (size_t i = 0; i < waits_.size(); ++i) {
          const Wait& w = waits_[i];
          const Wait& u = waits_[static_cast<size_t>(use)];
          if (w.from < 0 || w.to_line_start < match_line_start_) {
            use = static_cast<int>(i);
            break;
          }
          if (!w.to_end && (u.to_end || w.to < u.to)) use = static_cast<int>(i);
        }
        waits_[static_cast<size_t>(use)] = {line_start_, match_cell_, line_start_, line_start_, line_no_, 0, false};
      }
      waits_[static_cast<size_t>(use)].cell = match_cell_;
      wait_owner_ = use;
    }
    if (reached >= 0) in_.seek(reached);
    if (rule_count_ == match_cell_) return MATCH_SPAN;  // in the cell: every unit is compared
    MatchState state = pass_to(plan_.rule_filter());
    if (state == MATCH_SPAN) waited();
    return state;
  }

  // The cell has closed: on to the line end. When an earlier candidate whose
  // cell closed on this line found its end, `reached` is the start of the
  // next line, and the input is left where it is.
  MatchState pass_closed_line(int64_t& reached) {
    int64_t here = in_.tell();
    if (no_line_end_from_ >= 0 && here >= no_line_end_from_) return MATCH_MISS;
    if (line_end_.from == line_start_ && here <= line_end_.to) {
      reached = line_end_.to;
      ++line_no_;
      line_start_ = reached;
      rule_count_ = 0;
      return limit_reached(line_no_ - match_line_) ? MATCH_MISS : MATCH_SPAN;
    }
    for (;;) {
      size_t n = in_.available();
      const uint8_t* d = in_.data();
      if (size_t after = n > 0 ? after_first_line_end(d, n, n) : 0) {
        in_.skip(after);
        line_end_ = {line_start_, in_.tell()};
        break;
      }
      if (!plain_ends_) {
        // The last unit may go on in the next buffer: it is read as a
        // character.
        if (n >= 2) in_.skip(boundary_at_or_after(d, n - 1));
        return MATCH_SPAN;
      }
      in_.skip(n);
      if (!refill()) {
        // The input ends inside the candidate; every later candidate whose
        // cell closes after this point ends the same way.
        no_line_end_from_ = here;
        return MATCH_MISS;
      }
    }
    new_line();
    return limit_reached(line_no_ - match_line_) ? MATCH_MISS : MATCH_SPAN;
  }

  const SearchJob& job_;
  const size_t span_step_;
  const size_t lookahead_;
  const size_t written_rest_;
  const SearchSettings& settings_;
  Plan& plan_;
  const UnitTable& units_;
  const ByteSet& silent_;
  const ByteSet& blank_;  // Plan::blank_set
  InputStream& in_;
  SearchSink& sink_;
  const bool fold_case_;
  const bool line_numbers_;
  const bool exact_lines_;  // line_no_ is counted exactly (else only its order is kept)
  const bool every_;
  const bool reads_lines_;
  const bool plain_ends_;  // every line end is a byte 0x0D that ends its unit (or a lone LF, lone_lf_)
  // Which bytes end lines (InputStream::line_ends); under -L read from the
  // stored bytes (lone_lf_), a line end is also a line feed after no
  // carriage return, which the table reads as one; one after a carriage
  // return, which the table reads as one too where a unit begins with it,
  // is told apart by the byte before it and delivers nothing.
  const LineEndRule line_ends_;
  const bool lone_lf_;
  const bool single_char_;  // the pattern is one character
  const bool anchored_;     // the first scan looks for a later character (anchored_stop)
  const std::string& verbatim_;  // Plan::verbatim
  const bool one_byte_pattern_;  // verbatim_, of one-byte characters alone
  // Plain mode, one occurrence a line, no two occurrences overlapping
  // (Plan::no_border): the pattern's characters less one (rest_of_written_line).
  size_t tail_chars_ = 0;

  size_t pattern_pos_ = 0;
  uint64_t line_no_ = 0;
  uint64_t match_line_ = 0;
  int64_t search_start_ = 0;
  int64_t line_start_ = 0;
  int64_t match_line_start_ = 0;
  int64_t first_from_ = 0;
  int64_t resume_pos_ = 0;
  int64_t printed_start_ = -1;  // the line of the last occurrence reported
  uint64_t rule_count_ = 0;
  uint64_t match_cell_ = 0;
  int64_t no_line_end_from_ = -1;  // no line end from here to the end of input
  // Ruled mode: the end of a line, found by a candidate whose cell closed on
  // it, for the later candidates whose cells close on it too.
  struct LineEnd {
    int64_t from = -1;  // the line's start marker
    int64_t to = -1;    // just past its line end
  } line_end_;
  // Ruled mode: how far a candidate that waited for its cell from a line
  // start got without a character read in its cell. A candidate whose cell
  // is at least as far right gets there the same way (it counts the same
  // ruled-line characters and passes the same lines), so it starts from
  // there.
  struct Wait {
    int64_t from = -1;  // the line start it waited from
    uint64_t cell = 0;  // the cell of the candidate that waited
    int64_t to = -1;    // where it got to
    int64_t to_line_start = -1;
    uint64_t to_line = 0;  // the line number there
    uint64_t count = 0;    // the ruled-line count at `to`
    bool to_end = false;   // it reached the end of the input
  };
  // A few waits at once: candidates of the lines above one another reach
  // different distances.
  std::array<Wait, 8> waits_;
  int wait_owner_ = -1;  // the open candidate's wait, or -1
  int64_t next_line_start_ = -1;   // the line after the open candidate's first line
  // Plain mode with the failure function (see plain_prefixes).
  const Plan::Prefixes* prefixes_ = nullptr;
  struct Taken {
    int64_t from;  // where reading for it began
    uint64_t line;
    int64_t line_start;
  };
  std::vector<Taken> taken_ring_;  // the last characters taken, as a ring
  uint64_t taken_ = 0;
  size_t matched_ = 0;
};

}  // namespace

void search_stream_fast(const SearchJob& job, InputStream& in, SearchSink& sink) {
  if (job.cache) {
    FastEngine(job, job.cache->state().tuning, plan_for(job, *job.cache, in.line_ends()), in, sink).search();
    return;
  }
  SearchCache own;
  FastEngine(job, own.state().tuning, plan_for(job, own, in.line_ends()), in, sink).search();
}

}  // namespace nolk
