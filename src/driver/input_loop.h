// The searches of a run's inputs: one input, and the named files and the
// files found under -R, one after another or on several threads with the
// output of one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/output_settings.h"
#include "core/settings.h"
#include "driver/input_walk.h"
#include "driver/view_skip.h"
#include "input/encoding.h"
#include "input/equiv_table.h"
#include "platform/host.h"
#include "search/fast_engine.h"

namespace nolk {

// The job of a run: what every input of it shares, from which each input's
// SearchJob is made; only read while inputs are searched. How the printers
// tag and colour is in output_settings (OutputSettings::tag_form).
struct RunJob {
  const SearchSettings& settings;
  const OutputSettings& output_settings;
  const EquivLookup& equiv;
  const char* pattern;
  SearchCache* cache;
  bool reference_engine;
  bool fast_engine_only;  // RunOptions::fast_engine_only
  size_t input_buffer_size;  // each input's read buffer
  Host& host;
  std::string_view default_table_path;
  // The regular file that standard output writes lines to: an input that is
  // this file is not searched (its own lines would feed it without end).
  std::optional<FileId> output;
  // How inputs are decoded; the table and compiled tables for the views of
  // those in other encodings than code page 932.
  EncodingChoice encoding;
  const EquivLookup& view_equiv;
  SearchCache* view_cache;
  bool guess;  // --guess: name each input's encoding and line ends, search nothing
  // The threads that may decode one input at once (DecodingSource): those
  // -j asks for when a run has one input, which leaves them idle. Not by
  // default: where no processor is idle, the helpers hold the search up.
  unsigned decode_threads;
  // What the views may pass over (null: every stored byte is decoded), and
  // the stored bytes of their checkpoints (0: DecodingSource's own).
  ViewSkipOnce* view_skip;
  size_t decode_chunk_bytes;
};

// How an input is named.
struct InputName {
  std::string_view tag;      // the name tags show
  std::string_view message;  // the name messages and -l show
  bool message_is_text;      // message is our own text (standard input's name)
};

struct SearchOutcome {
  uint64_t lines = 0;
  bool input_failed = false;
};

// The output file for RunJob::output: standard output's file when the
// run writes lines to it (not counts or file names, which cannot feed an
// input).
std::optional<FileId> lines_output_file(const OutputSettings& output, Host& host);

// Colour for --color: always, never, or (auto) when standard output is a
// terminal that can show it and NO_COLOR is unset or empty.
bool colour_on(ColourChoice choice, Host& host);

// True when `source` is the run's output file; then the input is named in a
// message on `err` (after `out` is flushed) and counts as failed.
bool refuse_if_output(const RunJob& run, const ByteSource& source, OutputStream& out,
                      OutputStream& err, const InputName& name, SearchOutcome& outcome);

// Searches standard input, opened, writing to the host's streams.
void search_standard_input(ByteSource& source, const RunJob& run, const InputName& name,
                           SearchOutcome& outcome);

// The most threads a run uses, whatever -j asks: each holds an input buffer
// and its output's buffer, so this bounds the memory of a run.
inline constexpr unsigned kMaxSearchThreads = 64;

// Searches every input of `walk` in order, on `threads` threads when there
// is more than one input (threads >= 1); adds to `outcome`. The bytes on
// standard output and standard error are those of one thread.
// `threads`: at most that many; `by_size` (the default count): a thread
// more is started only while the inputs found hold, on average, at least
// kSmallInputBytes each (for a few small files the threads cost more than
// they give), or once more than kSmallFilesAlone small files have come.
void search_inputs(InputWalk& walk, const RunJob& run, unsigned threads, SearchOutcome& outcome,
                   bool by_size = false);
inline constexpr int64_t kSmallInputBytes = 64 * 1024;
// By default the pool takes over after this many small files.
inline constexpr size_t kSmallFilesAlone = 1024;

}  // namespace nolk
