// The fast engine: the same state machine as the match engine, with the text
// reader compiled into a table and, where every line end is a byte 0x0D of
// its own, block scans that pass over text which cannot change the state.
// Its output is the match engine's, byte for byte.
#pragma once

#include <cstdint>

#include "search/match_engine.h"

namespace nolk {

uint64_t search_stream_fast(const SearchJob& job, InputStream& in, OutputStream& out);

}  // namespace nolk
