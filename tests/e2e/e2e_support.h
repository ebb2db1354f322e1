// Shared by the end-to-end tests: the real binary's path, the messages as
// they reach standard error, and runs through a shell for redirections that
// run_binary does not set up itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace nolk::testing {

inline std::string nolk_binary() { return NOLK_BINARY; }

// The path the running binary sees as its own (links resolved).
inline std::string own_path(const std::string& binary = NOLK_BINARY) {
  return std::filesystem::canonical(binary).string();
}

// Standard error is in text mode: every line feed arrives as CR LF.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// "NOLK: " and a message given in UTF-8, as standard error receives it.
inline std::string message(const std::string& utf8_text) {
  return crlf("NOLK: " + sjis(utf8_text) + "\n");
}

// The usage text without its line 2, which says what was wrong (or, after
// -h, where every option is described).
inline std::string without_line_2(const std::string& usage) {
  size_t first = usage.find('\n');
  size_t second = first == std::string::npos ? first : usage.find('\n', first + 1);
  if (second == std::string::npos) return usage;
  return usage.substr(0, first + 1) + usage.substr(second + 1);
}

// Runs `script` in bash with $0 the binary and $1... the args, for
// redirections such as >/dev/full.
inline RunResult run_shell(const std::string& script, const std::vector<std::string>& args,
                           const std::string& binary = NOLK_BINARY, const Stdin& in = {}) {
  std::vector<std::string> words{"-c", script, binary};
  words.insert(words.end(), args.begin(), args.end());
  return run_binary(words, in, "/bin/bash");
}

// True in the sanitizer runs (their presets set these): a sanitizer opens
// files of its own (a pipe to check memory it reports on), so a run under a
// tight limit on open files tells nothing there.
inline bool sanitizer_run() { return std::getenv("ASAN_OPTIONS") || std::getenv("TSAN_OPTIONS"); }

// Shell words that put the fault shim (tests/support/fault_shim.cpp) under
// the command that follows them, with its settings ("NOLK_FAULT_READ_MAX=1
// ..."): `with_faults("...") + " exec \"$0\" \"$@\""`.
inline std::string with_faults(const std::string& settings) {
  return std::string("LD_PRELOAD='") + NOLK_FAULT_SHIM +
         "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" " + settings;
}

}  // namespace nolk::testing
