// grep's selection habits as printers: -v (the lines on which no occurrence
// begins), -m<n> (an input's search ends after n written lines), -q (no
// output; the search ends at the first occurrence) and -o (each occurrence
// alone). The first two sit in front of another printer and hand it what
// it prints.
#pragma once

#include <cstdint>
#include <memory>

#include "printers/printer.h"
#include "search/search.h"

namespace nolk {

// A printer in front of another: what it counts and whether the input was
// cut are the inner printer's.
class PrinterFilter : public Printer {
 public:
  explicit PrinterFilter(std::unique_ptr<Printer> inner) : inner_(std::move(inner)) {}
  void finish(InputStream& in) override {
    inner_->finish(in);
    sync();
  }
  int64_t keep_from() const override { return inner_->keep_from(); }
  void settled(int64_t before, InputStream& in) override { inner_->settled(before, in); }

 protected:
  void sync() {
    lines_ = inner_->lines();
    cut_ = inner_->input_cut();
  }
  std::unique_ptr<Printer> inner_;
};

// -v: hands the inner printer each line on which no occurrence begins, as
// an occurrence that begins there (its start marker, its number, no
// characters), in order; the lines are the search's (next_line_start)
// between the occurrences' lines, the last ones at the end of the input.
class InvertFilter : public PrinterFilter {
 public:
  InvertFilter(std::unique_ptr<Printer> inner, const EquivLookup& equiv, int64_t search_start)
      : PrinterFilter(std::move(inner)), equiv_(equiv), search_start_(search_start), next_start_(search_start) {}
  // The line numbers when the inner printer shows them, or counts: the
  // lines between two matched lines are then the difference of their
  // numbers, and only the lines after the last matched one are read again.
  SinkNeeds needs() const override { return {.line_numbers = inner_->needs().line_numbers || inner_->counts_only()}; }
  bool occurrence(const Occurrence& o, InputStream& in) override;
  void finish(InputStream& in) override;
  // The lines before `before` have no occurrence: they are handed over now,
  // so that on a pipe only the current line is kept.
  void settled(int64_t before, InputStream& in) override;
  int64_t keep_from() const override;

 private:
  // Hands over the lines from next_start_ up to `stop` (-1: to the end of
  // the input); false when the inner printer ends the search.
  bool lines_before(int64_t stop, InputStream& in);
  // Moves next_start_ past the matched line at matched_start_.
  void pass_matched(InputStream& in);

  const EquivLookup& equiv_;
  int64_t search_start_;
  int64_t next_start_;      // the start marker of the next line not yet handed over or passed
  uint64_t next_line_ = 0;  // its number
  // A counting inner printer: the start of the last matched line, whose
  // end next_start_ has not been moved past yet (-1: none).
  int64_t matched_start_ = -1;
  bool done_ = false;       // the input ends before next_start_, or the search was ended
  bool stopped_ = false;    // the inner printer ended the search
};

// -m<n>: the search of an input ends once the inner printer has n lines
// (n = 0: at the first occurrence, with none written).
class MaxCountFilter : public PrinterFilter {
 public:
  MaxCountFilter(std::unique_ptr<Printer> inner, uint64_t max) : PrinterFilter(std::move(inner)), max_(max) {}
  SinkNeeds needs() const override { return inner_->needs(); }
  bool occurrence(const Occurrence& o, InputStream& in) override;

 private:
  uint64_t max_;
  bool passed_ = false;    // an occurrence was handed on
  int64_t last_start_ = 0;  // the line of the last one
};

// Counts the lines with an occurrence and writes nothing: -q, which ends
// the search at the first (`stop`), and -o under -v, which has nothing to
// show.
class SilentPrinter : public Printer {
 public:
  explicit SilentPrinter(bool stop) : stop_(stop) {}
  SinkNeeds needs() const override { return {.reads_lines = false}; }
  bool occurrence(const Occurrence& /*o*/, InputStream& /*in*/) override {
    ++lines_;
    return !stop_;
  }

 private:
  bool stop_;
};

// -o: each occurrence alone, from the first byte of its first character to
// the last byte of its last as stored (each line end inside it written as
// a line end), then CR LF; in the ruled-line mode, line by line, on each
// line from its first character there to its last, so that the text of
// other cells is left out. An occurrence that begins inside the last one
// written is left out. Tags as for its line, the column its own; under
// --color the occurrence in the match colour.
class OnlyPrinter : public Printer {
 public:
  OnlyPrinter(const PrintTarget& target, const SearchJob& job) : target_(target), job_(job) {}
  SinkNeeds needs() const override { return {.line_numbers = target_.tags.numbers(), .every_occurrence = true}; }
  bool occurrence(const Occurrence& o, InputStream& in) override;

 private:
  // Writes the stored bytes of `piece` and a line end; false when the
  // input was cut.
  bool write_stored(CharSpan piece, int64_t floor, InputStream& in);

  PrintTarget target_;
  const SearchJob& job_;
  int64_t written_to_ = -1;  // just past the last occurrence written
  uint64_t last_line_ = UINT64_MAX;
  std::vector<CharSpan> chars_;
  std::vector<CharSpan> pieces_;
};

}  // namespace nolk
