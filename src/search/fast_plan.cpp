/*
 * Keeps the compiled form of a search in a SearchCache and rebuilds only what changed: the unit
 * table first, then the Plan, which holds a reference into that table.
 */
#include "search/fast_plan.h"

#include <algorithm>
#include <memory>

namespace nolk {

const CompiledReader& units_for(CompiledReader& cached, const EquivLookup& equiv, unsigned fold_flags,
                                bool lone_lf) {
  if (!cached.units || cached.equiv_serial != equiv.serial() || cached.fold_flags != fold_flags ||
      cached.lone_lf != lone_lf) {
    cached.units.reset();
    cached.units = std::make_unique<UnitTable>(equiv, fold_flags, lone_lf);
    cached.equiv_serial = equiv.serial();
    cached.fold_flags = fold_flags;
    cached.lone_lf = lone_lf;
    // Makes Plan::fits turn down a plan that still refers to the table freed above.
    ++cached.generation;
  }
  return cached;
}

SearchCache::SearchCache(const FastTuning& tuning) : state_(std::make_unique<State>()) {
  state_->tuning = tuning;
  state_->tuning.span_step = std::max<size_t>(tuning.span_step, 1);
}
SearchCache::~SearchCache() = default;

bool SearchCache::leave_to_reference(int64_t bytes) {
  State& st = *state_;
  // Once a table exists its cost is paid, so the budget no longer matters. With 100 left, 60 is
  // accepted, a second 60 refused, then 40 still fits.
  if (st.reader.units || bytes < 0 || bytes > st.reference_left) return false;
  st.reference_left -= bytes;
  return true;
}

Plan& plan_for(const SearchJob& job, SearchCache& cache, LineEndRule ends) {
  SearchCache::State& st = cache.state();
  const CompiledReader& reader =
      units_for(st.reader, job.equiv, job.settings.fold_flags, ends == LineEndRule::kCrOrLoneLf);
  std::unique_ptr<Plan>& cached = st.plan;
  if (!cached || !cached->fits(job, reader)) {
    cached.reset();
    // The plan keeps a reference to the tuning, so it gets the cache's own copy.
    cached = std::make_unique<Plan>(job, reader, st.tuning);
  }
  return *cached;
}

// Compiles ahead of the search; a different line-end rule later would compile again.
void prepare_cache(const SearchJob& job) {
  if (job.cache && !job.reference) plan_for(job, *job.cache, line_ends_for(job));
}

}  // namespace nolk
