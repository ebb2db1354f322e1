// Shared by the end-to-end tests: the real binary's path, the messages as
// they reach standard error, and runs through a shell for redirections that
// run_binary does not set up itself.
#pragma once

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

// Runs `script` in bash with $0 the binary and $1... the args, for
// redirections such as >/dev/full.
inline RunResult run_shell(const std::string& script, const std::vector<std::string>& args,
                           const std::string& binary = NOLK_BINARY) {
  std::vector<std::string> words{"-c", script, binary};
  words.insert(words.end(), args.begin(), args.end());
  return run_binary(words, Stdin{}, "/bin/bash");
}

}  // namespace nolk::testing
