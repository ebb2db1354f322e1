// Whether the views of a run's inputs may pass over stored text that cannot
// hold an occurrence (ViewSkip, input/decoding_source.h), and what they
// then look for: only where every line written holds an occurrence and an
// occurrence is a stretch of usable characters, as in the plain search.
#pragma once

#include <mutex>
#include <optional>

#include "core/output_settings.h"
#include "core/settings.h"
#include "input/decoding_source.h"
#include "input/equiv_table.h"
#include "search/search.h"

namespace nolk {

// The skip for a search of views with `job` (its table the view's), or
// none: another mode than the plain one, -v, context lines, a table that
// takes a lead byte alone or pairs a byte with the lead byte after it, or
// line ends other than the bytes 0x0D.
// Line numbers are written (`numbers`): every line end is kept.
std::optional<ViewSkip> view_skip_for(const SearchJob& job, const OutputSettings& output, bool numbers);

// view_skip_for, worked out once for a run, by the first input that asks.
class ViewSkipOnce {
 public:
  ViewSkipOnce(const SearchJob& job, const OutputSettings& output, bool numbers, bool allowed)
      : job_(job), output_(output), numbers_(numbers), allowed_(allowed) {}
  const ViewSkip* get() {
    if (!allowed_) return nullptr;
    // A mutex, not call_once: an exception (memory that runs out) must
    // unwind through nothing of the C library's.
    std::lock_guard lock(mutex_);
    if (!made_) {
      skip_ = view_skip_for(job_, output_, numbers_);
      made_ = true;
    }
    return skip_ ? &*skip_ : nullptr;
  }

 private:
  SearchJob job_;
  const OutputSettings& output_;
  bool numbers_;
  bool allowed_;
  std::mutex mutex_;
  bool made_ = false;
  std::optional<ViewSkip> skip_;
};

}  // namespace nolk
