#include "search/match_engine.h"

#include "input/text_reader.h"
#include "input/unit_rule.h"

namespace nolk {

namespace {

class Engine {
 public:
  Engine(const SearchJob& job, InputStream& in, SearchSink& sink)
      : job_(job),
        settings_(job.settings),
        in_(in),
        sink_(sink),
        fold_case_((settings_.fold_flags & FOLD_CASE) != 0),
        every_(sink.needs().every_occurrence),
        reads_lines_(sink.needs().reads_lines) {}

  // Replays one occurrence from o.from, recording its characters, and stops
  // at the end of it.
  Engine& trace(const Occurrence& o, std::vector<CharSpan>* chars) {
    trace_ = chars;
    start_cell_ = o.cell;
    return *this;
  }
  // Replays one occurrence from o.from up to its first character only.
  Engine& trace_first(const Occurrence& o) {
    first_only_ = true;
    start_cell_ = o.cell;
    return *this;
  }
  const CharSpan& first_char() const { return first_char_; }

  void search() {
    MatchState state = MATCH_INIT;
    for (;;) {
      switch (state) {
        case MATCH_INIT: state = init(); break;
        case MATCH_FIRST: state = first(); break;
        case MATCH_PLAIN: state = plain(); break;
        case MATCH_SPAN: state = span(); break;
        case MATCH_FOUND: state = found(); break;
        case MATCH_MISS: state = miss(); break;
        case MATCH_DONE:
          if (!tracing()) sink_.finish(in_);
          return;
      }
    }
  }

 private:
  bool tracing() const { return trace_ || first_only_; }

  TextChar next() {
    if (!tracing()) {
      // As the fast engine does before each refill: the sink may write what
      // waits before the input is read on (a live input may wait long). The
      // reader refills inside a character (it reads two bytes for a unit,
      // and on through deleted ones), so the sink is told from a little
      // before the end of the buffer on.
      if (in_.available() < kSettleAhead) tell_settled(sink_, in_, match_line_start_);
      return next_text_char(in_, job_.equiv, settings_.fold_flags);
    }
    int64_t from = in_.tell();
    TextChar c = next_text_char(in_, job_.equiv, settings_.fold_flags);
    last_char_ = {unit_start(from, in_.tell()), in_.tell() - 1};
    return c;
  }
  // Where the unit that ends at `end` begins, the units from `from` on
  // being the reader's.
  int64_t unit_start(int64_t from, int64_t end) {
    int64_t q = from;
    in_.seek(q);
    const bool lone_lf = in_.line_ends() == LineEndRule::kCrOrLoneLf;
    for (;;) {
      const int before = lone_lf ? in_.byte_before() : -1;
      int b = in_.get();
      int a = in_.get();
      // Under -L a line feed after no carriage return is read as one.
      const unsigned first = lone_lf && b == '\n' && before != '\r' ? '\r' : static_cast<unsigned>(b);
      const unsigned second = lone_lf && a == '\n' && b != '\r' ? '\r' : static_cast<unsigned>(a);
      int64_t len = a < 0 ? 1 : unit_at(job_.equiv, first, second).length;
      if (q + len >= end) break;
      q += len;
      in_.seek(q);
    }
    in_.seek(end);
    return q;
  }

  bool matches(TextChar c) {
    if (!code_matches(c, pattern_char_at(job_.pattern + pattern_pos_), fold_case_)) return false;
    if (trace_) trace_->push_back(last_char_);
    if (first_only_) first_char_ = last_char_;
    return true;
  }
  // Steps past the matched pattern character; true when the pattern is done.
  bool step() {
    pattern_pos_ += pattern_char_size(job_.pattern + pattern_pos_);
    return job_.pattern[pattern_pos_] == '\0';
  }
  bool is_rule_char(TextChar c) const {
    for (const char* p = settings_.rule_chars.c_str(); *p; p += pattern_char_size(p)) {
      if (pattern_char_at(p) == c) return true;
    }
    return false;
  }
  void count_rule(TextChar c) {
    if (is_rule_char(c)) ++rule_count_;
  }
  void new_line() {
    ++line_no_;
    line_start_ = in_.tell();
    rule_count_ = 0;
  }
  // The start of the line of the next candidate, the earliest point the
  // search may go back to: an input that cannot seek lets what lies before
  // it go (a replay reads only what the search itself keeps and lets nothing
  // go).
  void set_match_line_start(int64_t at) {
    match_line_start_ = at;
    if (!trace_) in_.release_before(at);
  }
  bool limit_passed() const {
    if (settings_.line_limit == 0) return false;
    if (settings_.line_limit < 0) return true;
    return line_no_ - match_line_ >= static_cast<uint64_t>(settings_.line_limit);
  }

  MatchState init() {
    pattern_pos_ = 0;
    reported_line_ = kNoLine;
    line_no_ = match_line_ = 0;
    rule_count_ = start_cell_;
    line_start_ = in_.tell();
    if (!tracing()) in_.hold(sink_.keep_from());
    set_match_line_start(line_start_);
    return MATCH_FIRST;
  }

  MatchState first() {
    first_from_ = in_.tell();
    // A sink that reads no lines back needs nothing behind the search: a
    // candidate that fails comes back to just after its first character.
    if (!reads_lines_ && !trace_) in_.release_before(first_from_);
    TextChar c = next();
    if (c == END_OF_INPUT) return MATCH_DONE;
    if (c == CODE_CR) {
      new_line();
      match_line_ = line_no_;
      set_match_line_start(line_start_);
      return MATCH_FIRST;
    }
    if (trace_) trace_->clear();
    if (matches(c)) {
      if (first_only_) return MATCH_DONE;
      match_cell_ = rule_count_;
      if (step()) return MATCH_FOUND;
      resume_pos_ = in_.tell();
      return settings_.mode == MODE_PLAIN ? MATCH_PLAIN : MATCH_SPAN;
    }
    if (settings_.mode == MODE_RULED) count_rule(c);
    return MATCH_FIRST;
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

  MatchState span() {
    TextChar c = next();
    if (c == END_OF_INPUT) {
      // In ruled mode the candidate may have passed over text that was never
      // compared; going back lets an occurrence that begins there be found.
      return settings_.mode == MODE_RULED ? MATCH_MISS : MATCH_DONE;
    }
    if (c == CODE_CR) {
      new_line();
      return limit_passed() ? MATCH_MISS : MATCH_SPAN;
    }
    if (settings_.mode == MODE_FUZZY) {
      if (matches(c) && step()) return MATCH_FOUND;
      return MATCH_SPAN;
    }
    // Ruled mode: compare inside the candidate's cell, count ruled lines.
    if (rule_count_ == match_cell_ && matches(c)) return step() ? MATCH_FOUND : MATCH_SPAN;
    if (is_rule_char(c)) {
      ++rule_count_;
      return MATCH_SPAN;
    }
    return rule_count_ == match_cell_ ? MATCH_MISS : MATCH_SPAN;
  }

  MatchState found() {
    if (tracing()) return MATCH_DONE;
    if (every_ || match_line_ != reported_line_) {
      Occurrence o{match_line_, match_line_start_, match_line_ == 0, first_from_, match_cell_, in_.tell()};
      bool go_on = report_occurrence(sink_, in_, o);
      reported_line_ = match_line_;
      if (!go_on) return MATCH_DONE;
    }
    match_line_ = line_no_;
    set_match_line_start(line_start_);
    pattern_pos_ = 0;
    return MATCH_FIRST;
  }

  MatchState miss() {
    pattern_pos_ = 0;
    line_no_ = match_line_;
    line_start_ = match_line_start_;
    in_.seek(resume_pos_);
    if (settings_.mode == MODE_RULED) rule_count_ = match_cell_;
    return MATCH_FIRST;
  }

  static constexpr uint64_t kNoLine = UINT64_MAX;
  static constexpr size_t kSettleAhead = 64;

  const SearchJob& job_;
  const SearchSettings& settings_;
  InputStream& in_;
  SearchSink& sink_;
  const bool fold_case_;
  const bool every_;
  const bool reads_lines_;
  std::vector<CharSpan>* trace_ = nullptr;
  bool first_only_ = false;  // the trace ends at the first character
  CharSpan first_char_{-1, -1};
  uint64_t start_cell_ = 0;
  CharSpan last_char_;

  size_t pattern_pos_ = 0;
  uint64_t line_no_ = 0;
  uint64_t match_line_ = 0;
  int64_t line_start_ = 0;
  int64_t match_line_start_ = 0;
  int64_t first_from_ = 0;
  int64_t resume_pos_ = 0;
  uint64_t reported_line_ = kNoLine;
  uint64_t rule_count_ = 0;
  uint64_t match_cell_ = 0;
};

struct NoSink : SearchSink {
  bool occurrence(const Occurrence&, InputStream&) override { return false; }
};

}  // namespace

void search_stream_reference(const SearchJob& job, InputStream& in, SearchSink& sink) {
  Engine(job, in, sink).search();
}

void replay_occurrence(const SearchJob& job, InputStream& in, const Occurrence& o, std::vector<CharSpan>& chars) {
  NoSink none;
  Engine(job, in, none).trace(o, &chars).search();
}

int64_t replay_first_char(const SearchJob& job, InputStream& in, const Occurrence& o) {
  NoSink none;
  Engine engine(job, in, none);
  engine.trace_first(o).search();
  return engine.first_char().first;
}

}  // namespace nolk
