// The fast engine: the same state machine as the match engine, with the text
// reader compiled into a table, block scans that pass over text which cannot
// change the state, and shortcuts past candidates that are sure to fail the
// way an earlier one did. It reports exactly what the reference engine
// reports, in time linear in the input where going back after each failed
// candidate would take its square (see fast_engine.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "search/byte_scan.h"
#include "search/search.h"

namespace nolk {

// How much the fast engine's block scans take on at a time. They tune its
// speed only: no value changes what a search finds. Tests set them low so
// that every path of the scans runs on small inputs.
struct FastTuning {
  // Speed only. A span scan under a line limit first looks this many bytes
  // ahead for the next character, then twice as many, and so on, counting
  // line ends between steps, so that it reads little past the line end where
  // the limit falls. At least 1.
  size_t span_step = 512;
  // Speed only. Scans are compiled for the characters in this many leading
  // bytes of the pattern, so that a long pattern cannot make the plan large;
  // a candidate that gets further goes on character by character.
  size_t filtered_bytes = 32;
  // Speed only. In plain mode, the scan for the pattern's first character
  // follows each candidate it finds this many units ahead (two bytes each at
  // most) and passes over one that fails within them.
  size_t candidate_lookahead = 16;
  // Speed only. The plain scan looks for the units of this pattern character
  // (0: the first) and goes back from each one it finds to where an
  // occurrence would begin; -1 takes the character whose units are rarest in
  // Japanese text (search/unit_frequency.h). Only characters within
  // filtered_bytes are taken; a larger index takes the last of them.
  int anchor = -1;
  // Speed only. In plain mode, on a line already written, the scan passes
  // over what is left of the line but its last characters (where an
  // occurrence that reaches the next line would begin) when at least this
  // many bytes are left of it after an occurrence.
  size_t written_rest = 256;
  // Speed only: which scan kernel runs, and the vector kernel's limits.
  ScanKernel kernel = ScanKernel::kAuto;
  ScanLimits scan = {};
};

// The fast engine's compiled tables: the reader's table for one equivalence
// table and set of folds, and the plan for one pattern and set of ruled-line
// characters. Owned by whoever makes a series of searches (one per run) and
// handed to each through SearchJob::cache; a search whose table, folds,
// pattern or ruled-line characters differ compiles afresh (so a cache that
// threads share serves one job only). The searches it serves run with its
// tuning.
class SearchCache {
 public:
  explicit SearchCache(const FastTuning& tuning = {});
  ~SearchCache();
  SearchCache(const SearchCache&) = delete;
  SearchCache& operator=(const SearchCache&) = delete;

  // Whether a search of an input with `bytes` left to read (-1: not known)
  // is better left to the reference engine, whose reports are the same:
  // true while nothing is compiled and the inputs so left add up to at most
  // kReferenceBudget bytes, which it searches in about the time compiling
  // takes. One small file then costs no tables, and many small files are
  // searched by the fast engine, compiled once, once the budget is spent.
  bool leave_to_reference(int64_t bytes);
  static constexpr int64_t kReferenceBudget = 16 * 1024;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Compiles job's tables into job.cache. After it, searches with the same
// job only read the cache, so they may run on several threads at once.
void prepare_cache(const SearchJob& job);

// Uses job.cache when given, else tables compiled for this search alone.
void search_stream_fast(const SearchJob& job, InputStream& in, SearchSink& sink);

}  // namespace nolk
