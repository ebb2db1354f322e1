// The run driver: derives the default table path, enters the default
// equivalences, scans the options, and searches standard input or each named
// file. Every fatal error arrives here as a FatalError and becomes a message
// and an exit status, so a whole run can be made in-process.
#pragma once

#include <optional>
#include <string>

#include "core/output_settings.h"
#include "core/settings.h"
#include "driver/name_filter.h"
#include "input/encoding.h"
#include "input/equiv_table.h"
#include "platform/input_stream.h"
#include "platform/host.h"
#include "search/fast_engine.h"

namespace nolk {

inline constexpr size_t MAX_PROGRAM_PATH = 256;

// The default table file: the program path with its three-character
// extension replaced by TBL, or ".TBL" appended when it has none; "NOLK.TBL"
// for an empty path. Throws ERR_PATH_TOO_LONG past MAX_PROGRAM_PATH bytes.
// `name_start`: where the program file's own name begins in the path (the
// host's rule); npos: after the last '/'.
std::string derive_table_path(const std::string& program_path, size_t name_start = std::string::npos);

// The number of -F<l> and -K<l>: blanks, an optional sign, decimal digits
// (none give 0); saturates instead of wrapping.
int64_t parse_line_limit(const char* text);

// The number of -A, -B and -C: decimal digits only, at least one;
// saturates. Throws ERR_USAGE for anything else.
uint64_t parse_context_lines(const char* text);

// What the option scan leaves behind.
struct OptionScan {
  SearchSettings settings;
  OutputSettings output;
  EquivTable table;
  std::string default_table_path;
  int first_operand = 0;  // index of the first word after the options
  bool recurse = false;   // -R: named directories are searched through
  unsigned threads = 0;   // -j<n>: n >= 1; 0: as many as the processors
  NameFilter walk_filter;  // --include, --exclude, --exclude-dir
  // --encoding=NAME; none given: the front end's default (Host::detects_encodings).
  std::optional<EncodingChoice> encoding;
  bool guess = false;  // --guess: each input's encoding and line ends, no search
  // Several inputs name every line in grep's tags, as grep does (nolk-u8);
  // else only their counts are named (nolk's lines are as specified).
  bool name_several_inputs = false;
};

// Scans the options of words[1..count-1] into scan (whose settings and table
// start as the driver prepares them). Returns false when -h, --help or
// --version was given.
bool scan_options(int count, const char* const* words, Host& host, OptionScan& scan);

// How a run searches: the choices that are not the program's options.
struct RunOptions {
  // Search with the character-by-character engine, which defines the
  // result, instead of the fast one: for the second binary that the speed
  // measurements compare against, and for tests that check both engines.
  bool reference_engine = false;
  // Search every input with the fast engine, small ones included (a run
  // leaves them to the reference engine until a budget is spent): for the
  // tests and fuzzing that compare the two engines through whole runs.
  bool fast_engine_only = false;
  // The read buffer of each input. Tests and fuzzing make it small so that
  // candidates, line ends and reports cross buffer refills.
  size_t input_buffer_size = InputStream::kDefaultBufferSize;
  // The fast engine's block scans (they change its speed only).
  FastTuning tuning = {};
  // Decode every stored byte of inputs in other encodings, never passing
  // over text that cannot hold an occurrence: for the tests that compare
  // the two.
  bool decode_whole = false;
  // The stored bytes each checkpoint of a decoded input covers (0: the
  // source's own); tests make it small.
  size_t decode_chunk_bytes = 0;
};

// The whole run; returns the exit status: 0 when a line was written, 1 when
// none was or on a fatal error, 2 when an input failed, output could not be
// written or memory ran out; 0 after -h, --help, --version and -rp. Counted
// and listed lines count as written. When standard output's reader has gone,
// the run ends with the status it had so far.
int run_driver(int count, const char* const* words, Host& host, const RunOptions& options = {});

// run_driver followed by the last flush of both streams: the exit status of
// a whole process (2 when that flush fails, or when standard error failed
// at any time).
int run_process(int count, const char* const* words, Host& host, const RunOptions& options = {});

}  // namespace nolk
