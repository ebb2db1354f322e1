// For the tests of what only the Windows programs do: a command line as
// CreateProcessW takes it, and a run whose standard output is a pipe that
// the test closes after the first bytes.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace nolk::testing {

// The program and its words, quoted so that the C runtime splits them
// again into the same words (given as UTF-8).
std::wstring command_line(const std::string& exe, const std::vector<std::string>& utf8_words);

// Runs exe with standard input NUL and reads `keep` bytes of standard
// output, then closes the pipe: the rest of the run writes to a pipe with
// no reader. Returns the status, the bytes kept and standard error.
RunResult run_closing_output(const std::string& exe, const std::vector<std::string>& utf8_words, size_t keep);

}  // namespace nolk::testing
