// The lines that the context printer writes, against the lines the reader
// delivers: every line has one number, the same as a matched line and as a
// context line, and the lines before and after a matched line are the
// delivered lines next to it. Used by the random cases of the engines'
// comparison, for both engines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/text_reader.h"
#include "printers/context_printer.h"
#include "printers/selection.h"
#include "search/fast_engine.h"
#include "search/match_engine.h"
#include "test_support.h"

namespace nolk::testing {

// The line starts the reader delivers from `start` on: the start, then just
// past each line end.
inline std::vector<int64_t> delivered_line_starts(const SearchJob& job, const std::string& text,
                                                  int64_t start) {
  MemorySource src(text, start);
  InputStream in(src, InputStream::kMinBufferSize);
  std::vector<int64_t> starts{start};
  for (TextChar c; (c = next_text_char(in, job.equiv, job.settings.fold_flags)) != END_OF_INPUT;) {
    if (c == CODE_CR) starts.push_back(in.tell());
  }
  return starts;
}

// The lines on which occurrences begin, by number, with the start the engine
// gave each.
struct MatchedLines : SearchSink {
  SinkNeeds needs() const override { return {.line_numbers = true}; }
  bool occurrence(const Occurrence& o, InputStream&) override {
    lines[o.line] = o.line_start;
    return true;
  }
  std::map<uint64_t, int64_t> lines;
};

// Drops the colour sequences ESC [ ... m.
inline std::string without_colour(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\33' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t m = s.find('m', i);
      if (m != std::string::npos) {
        i = m;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// What is wrong with the context printer's output (tags on, name "f") for
// `before` and `after` lines, with either engine, of the matched lines or
// under `invert` (-v) of the others; empty when nothing is.
inline std::string context_lines_fault(const SearchJob& job, const std::string& text, int64_t start,
                                       uint64_t before, uint64_t after, bool colour, bool invert) {
  const std::vector<int64_t> starts = delivered_line_starts(job, text, start);
  // A line is written from its start (past a line feed there, but for the
  // first) up to the next byte 0x0D; it exists while a byte is left there.
  auto from = [&](uint64_t k) {
    auto at = static_cast<size_t>(starts[k]);
    if (k > 0 && at < text.size() && text[at] == '\n') ++at;
    return at;
  };
  auto exists = [&](uint64_t k) { return k < starts.size() && from(k) < text.size(); };
  std::string fault;
  for (Engine engine : {search_stream_reference, search_stream_fast}) {
    const char* which = engine == search_stream_fast ? "fast: " : "reference: ";
    MatchedLines matched;
    {
      MemorySource src(text, start);
      InputStream in(src, InputStream::kMinBufferSize);
      engine(job, in, matched);
    }
    std::map<uint64_t, int64_t> selected;
    for (uint64_t k = 0; k < starts.size(); ++k) {
      if (invert ? exists(k) && matched.lines.count(k) == 0 : matched.lines.count(k) != 0) selected[k] = starts[k];
    }
    std::string want;
    uint64_t last = 0;
    bool any = false;
    for (uint64_t k = 0; k < starts.size(); ++k) {
      auto m = selected.lower_bound(k >= after ? k - after : 0);
      bool is_match = selected.count(k) != 0;
      bool near = m != selected.end() && m->first <= k + std::min<uint64_t>(before, starts.size());
      if (!exists(k) || !(is_match || near)) continue;
      if (any && k != last + 1) want += "--\r\n";
      size_t b = from(k);
      size_t e = std::min(text.find('\r', b), text.size());
      want += "f " + std::to_string(k + 1) + (is_match ? ": " : "- ") + text.substr(b, e - b) + "\r\n";
      last = k;
      any = true;
    }
    for (auto [line, line_start] : matched.lines) {
      if (line >= starts.size() || starts[line] != line_start) {
        fault += which + std::string("an occurrence on line ") + std::to_string(line + 1) +
                 " starts at " + std::to_string(line_start) + ", not where the reader starts it\n";
      }
    }
    StringSink sink;
    {
      MemorySource src(text, start);
      InputStream in(src, InputStream::kMinBufferSize);
      OutputStream out(sink);
      ContextGroups groups;
      PrintTarget target{out, TagForm{.classic = true, .colour = colour}, {"f"}};
      std::unique_ptr<Printer> printer =
          std::make_unique<ContextPrinter>(target, LineLook{before, after, true, colour && !invert}, job, start, groups);
      if (invert) printer = std::make_unique<InvertFilter>(std::move(printer), job.equiv, start);
      engine(job, in, *printer);
      out.flush();
    }
    std::string got = colour ? without_colour(sink.bytes) : sink.bytes;
    if (colour) want = without_colour(want);
    if (got != want) {
      fault += which + std::string("-B") + std::to_string(before) + " -A" + std::to_string(after) +
               (colour ? " colour" : "") + (invert ? " -v" : "") + "\nwant [" + want.substr(0, 400) + "]\ngot  [" +
               got.substr(0, 400) + "]\n";
    }
  }
  return fault;
}

}  // namespace nolk::testing
