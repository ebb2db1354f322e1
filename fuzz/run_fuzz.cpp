// A whole run in-process: random options (every mode, folds, equivalence
// expressions, table files, built-in sets, tags, encodings), a random pattern (often a
// piece of the text, so that it occurs) and random file and standard input
// bytes. The run always ends with status 0, 1 or 2, and never reads out of
// bounds, leaks or hangs. It is made twice, with the engine the program runs
// and with the character-by-character one, and both give the same bytes. The
// first run reads through a small buffer, so that candidates, line ends and
// reports cross buffer refills; the second through the usual one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "driver/driver.h"
#include "test_support.h"

using namespace nolk;

namespace {

std::string word(FuzzedDataProvider& p, size_t max) {
  std::string w = p.ConsumeRandomLengthString(max);
  return w.substr(0, w.find('\0'));
}

std::string digit(FuzzedDataProvider& p) { return p.ConsumeBool() ? "1" : "0"; }

std::string limit(FuzzedDataProvider& p) {
  switch (p.ConsumeIntegralInRange(0, 3)) {
    case 0: return "";
    case 1: return std::to_string(p.ConsumeIntegralInRange(-2, 4));
    case 2: return std::to_string(p.ConsumeIntegralInRange(0, 40));
    default: return word(p, 6);
  }
}

// Words for a -K option: the limit, then the ruled-line letter (and for c
// the characters).
void ruled(FuzzedDataProvider& p, std::vector<std::string>& args) {
  args.push_back("-K" + limit(p));
  static const char* const kLetters[] = {"h", "z", "j", "c", "0"};
  if (p.ConsumeIntegralInRange(0, 15) == 0) {
    args.push_back(word(p, 3));
    return;
  }
  std::string letter = kLetters[p.ConsumeIntegralInRange(0, 4)];
  args.push_back(letter);
  if (letter == "c") args.push_back(word(p, 6));
}

void option(FuzzedDataProvider& p, std::vector<std::string>& args, bool stdin_redirected) {
  switch (p.ConsumeIntegralInRange(0, 15)) {
    case 0: args.push_back("-F" + limit(p)); break;
    case 1: ruled(p, args); break;
    case 2: args.push_back("-a" + digit(p) + digit(p)); break;
    case 3: args.push_back("-k" + digit(p) + digit(p)); break;
    case 4:
    case 5:
      args.push_back("-re");
      args.push_back(word(p, 24));
      break;
    case 6:
      args.push_back("-rf");
      args.push_back(p.ConsumeBool() ? "table.tbl" : "missing.tbl");
      break;
    case 7: args.push_back("-rt"); break;
    case 8: args.push_back("-rk"); break;
    case 9: args.push_back(p.ConsumeBool() ? "-rc" : "-rc2"); break;
    case 10: args.push_back("-rr"); break;
    case 11:
      args.push_back("-t");
      if (stdin_redirected) args.push_back(word(p, 8));
      break;
    case 13: {
      // The input through the view of another encoding.
      static const char* const kEncodings[] = {"--encoding=auto", "--encoding=euc-jp", "--encoding=jis",
                                               "--encoding=utf-8", "--encoding=utf-16le", "--encoding=utf-16be"};
      args.push_back(kEncodings[p.ConsumeIntegralInRange<size_t>(0, std::size(kEncodings) - 1)]);
      break;
    }
    case 12:
      // Rare: the listing or the usage text end the run before a search.
      if (p.ConsumeIntegralInRange(0, 7) == 0) args.push_back(p.ConsumeBool() ? "-rp" : "-h");
      break;
    default: {
      std::string w = word(p, 8);
      args.push_back(w.empty() || w[0] != '-' ? "-" + w : w);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  testing::FakeHost host;
  static const size_t kBuffers[] = {1, 2, 3, 5, 8, 13, 31, 32, 33, 64, 257, 1024};
  RunOptions small{.input_buffer_size = kBuffers[p.ConsumeIntegralInRange<size_t>(0, std::size(kBuffers) - 1)]};
  // Short scan steps too, so that the span scan's steps fall inside inputs.
  if (p.ConsumeBool()) small.tuning = {.span_step = 1 + p.ConsumeIntegralInRange<size_t>(0, 8), .filtered_bytes = 4, .candidate_lookahead = 2};
  std::vector<std::string> args;

  int mode = p.ConsumeIntegralInRange(0, 2);
  bool use_stdin = p.ConsumeBool();
  bool stdin_redirected = use_stdin || p.ConsumeBool();
  int files = use_stdin ? 0 : p.ConsumeIntegralInRange(1, 3);
  int options = p.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < options; ++i) option(p, args, stdin_redirected);
  if (mode == 1) args.push_back("-F" + limit(p));
  if (mode == 2) ruled(p, args);

  host.files["table.tbl"] = p.ConsumeRandomLengthString(300);
  if (p.ConsumeBool()) host.files["/usr/bin/nolk.TBL"] = p.ConsumeRandomLengthString(100);

  std::vector<std::string> contents;
  for (int i = 0; i < files + (use_stdin ? 1 : 0); ++i) {
    contents.push_back(i + 1 == files + (use_stdin ? 1 : 0) ? std::string() : p.ConsumeRandomLengthString(2000));
  }
  std::string pattern;
  bool pattern_from_text = p.ConsumeBool();
  size_t from = p.ConsumeIntegral<uint16_t>(), length = p.ConsumeIntegralInRange<size_t>(0, 8);
  if (!pattern_from_text) pattern = word(p, 8);
  if (!contents.empty()) contents.back() = p.ConsumeRemainingBytesAsString();
  if (pattern_from_text && !contents.empty() && !contents[0].empty()) {
    const std::string& text = contents[0];
    std::string piece = text.substr(from % text.size(), length);
    pattern = piece.substr(0, piece.find('\0'));
  }

  if (!pattern.empty() && pattern[0] == '-') args.push_back("-s");
  args.push_back(pattern);
  if (use_stdin) {
    host.stdin_bytes = contents[0];
  } else {
    if (stdin_redirected) host.stdin_bytes = std::string();
    for (int i = 0; i < files; ++i) {
      std::string name = "f" + std::to_string(i);
      host.files[name] = contents[static_cast<size_t>(i)];
      args.push_back(name);
    }
    if (files > 1) args.push_back("missing.txt");
  }

  small.fast_engine_only = true;
  testing::RunResult r = testing::run_in_process(host, args, small);
  if (r.status < 0 || r.status > 2) fuzz::fail("exit status 0, 1 or 2");
  testing::RunResult ref = testing::run_in_process(host, args, RunOptions{.reference_engine = true});
  if (ref.status != r.status || ref.out != r.out || ref.err != r.err) {
    fuzz::fail("the engine the program runs gives the character-by-character engine's output");
  }
  return 0;
}
