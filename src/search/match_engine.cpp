#include "search/match_engine.h"

#include <cstring>

#include "input/text_reader.h"
#include "search/fast_engine.h"
#include "search/tags.h"

namespace nolk {

void report_line(InputStream& in, OutputStream& out, int64_t line_start, bool skip_lf) {
  int64_t back = in.tell();
  in.seek(line_start);
  if (skip_lf) {
    int b = in.get();
    if (b >= 0 && b != '\n') in.unget();
  }
  for (;;) {
    if (in.available() == 0 && !in.fill(in.tell())) break;
    const uint8_t* d = in.data();
    size_t n = in.available();
    const void* cr = std::memchr(d, '\r', n);
    size_t take = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - d) : n;
    out.write(std::string_view(reinterpret_cast<const char*>(d), take));
    in.skip(take);
    if (cr) break;
  }
  out.write("\r\n");
  in.seek(back);
}

namespace {

class Engine {
 public:
  Engine(const SearchJob& job, InputStream& in, OutputStream& out)
      : job_(job),
        s_(job.settings),
        in_(in),
        out_(out),
        fold_case_((s_.fold_flags & FOLD_CASE) != 0) {}

  uint64_t run() {
    MatchState state = MATCH_INIT;
    for (;;) {
      switch (state) {
        case MATCH_INIT: state = init(); break;
        case MATCH_FIRST: state = first(); break;
        case MATCH_PLAIN: state = plain(); break;
        case MATCH_SPAN: state = span(); break;
        case MATCH_FOUND: state = found(); break;
        case MATCH_MISS: state = miss(); break;
        case MATCH_DONE: return lines_written_;
      }
    }
  }

 private:
  TextChar next() { return next_text_char(in_, job_.equiv, s_.fold_flags); }

  bool matches(TextChar c) const {
    return code_matches(c, pattern_char_at(job_.pattern + pattern_pos_), fold_case_);
  }
  // Steps past the matched pattern character; true when the pattern is done.
  bool step() {
    pattern_pos_ += pattern_char_size(job_.pattern + pattern_pos_);
    return job_.pattern[pattern_pos_] == '\0';
  }
  bool is_rule_char(TextChar c) const {
    for (const char* p = s_.rule_chars; p && *p; p += pattern_char_size(p)) {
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
  bool limit_passed() const {
    if (s_.line_limit == 0) return false;
    if (s_.line_limit < 0) return true;
    return line_no_ - match_line_ >= static_cast<uint64_t>(s_.line_limit);
  }

  MatchState init() {
    pattern_pos_ = 0;
    printed_line_ = kNoLine;
    line_no_ = match_line_ = 0;
    rule_count_ = 0;
    line_start_ = match_line_start_ = in_.tell();
    return MATCH_FIRST;
  }

  MatchState first() {
    TextChar c = next();
    if (c == END_OF_INPUT) return MATCH_DONE;
    if (c == CODE_CR) {
      new_line();
      match_line_ = line_no_;
      match_line_start_ = line_start_;
      return MATCH_FIRST;
    }
    if (matches(c)) {
      if (step()) return MATCH_FOUND;
      resume_pos_ = in_.tell();
      switch (s_.mode) {
        case MODE_PLAIN: return MATCH_PLAIN;
        case MODE_FUZZY: return MATCH_SPAN;
        case MODE_RULED: match_cell_ = rule_count_; return MATCH_SPAN;
      }
    }
    if (s_.mode == MODE_RULED) count_rule(c);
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
      return s_.mode == MODE_RULED ? MATCH_MISS : MATCH_DONE;
    }
    if (c == CODE_CR) {
      new_line();
      return limit_passed() ? MATCH_MISS : MATCH_SPAN;
    }
    if (s_.mode == MODE_FUZZY) {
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
    if (match_line_ != printed_line_) {
      if (s_.run_flags & RUN_TAGS) write_tag(out_, job_.name, match_line_ + 1);
      report_line(in_, out_, match_line_start_, match_line_ != 0);
      printed_line_ = match_line_;
      ++lines_written_;
    }
    match_line_ = line_no_;
    match_line_start_ = line_start_;
    pattern_pos_ = 0;
    return MATCH_FIRST;
  }

  MatchState miss() {
    pattern_pos_ = 0;
    line_no_ = match_line_;
    line_start_ = match_line_start_;
    in_.seek(resume_pos_);
    if (s_.mode == MODE_RULED) rule_count_ = match_cell_;
    return MATCH_FIRST;
  }

  static constexpr uint64_t kNoLine = UINT64_MAX;

  const SearchJob& job_;
  const SearchSettings& s_;
  InputStream& in_;
  OutputStream& out_;
  const bool fold_case_;

  size_t pattern_pos_ = 0;
  uint64_t line_no_ = 0;
  uint64_t match_line_ = 0;
  int64_t line_start_ = 0;
  int64_t match_line_start_ = 0;
  int64_t resume_pos_ = 0;
  uint64_t printed_line_ = kNoLine;
  uint64_t rule_count_ = 0;
  uint64_t match_cell_ = 0;
  uint64_t lines_written_ = 0;
};

}  // namespace

uint64_t search_stream_reference(const SearchJob& job, InputStream& in, OutputStream& out) {
  return Engine(job, in, out).run();
}

uint64_t search_stream(const SearchJob& job, InputStream& in, OutputStream& out) {
  if (job.reference) return search_stream_reference(job, in, out);
  return search_stream_fast(job, in, out);
}

}  // namespace nolk
