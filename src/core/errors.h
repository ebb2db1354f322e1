// The run's error codes and the one path by which a fatal error travels:
// whoever meets it throws FatalError; the driver reports it and ends the run
// with exit status 1. A failed allocation (std::bad_alloc) takes the same
// path with exit status 2.
#pragma once

#include <cstdint>
#include <string>

namespace nolk {

enum ErrorCode {
  ERR_USAGE = 1,
  ERR_STDIN_DEVICE = 2,
  ERR_OPEN_FAILED = 3,
  ERR_TOO_MANY_EQUIVS = 4,
  ERR_LINE_TOO_LONG = 5,
  ERR_PATH_TOO_LONG = 6,
  ERR_BAD_EQUIV_EXPR = 7,
  // Failures of the streams themselves: reading an input, writing standard
  // output.
  ERR_READ_FAILED = 8,
  ERR_WRITE_FAILED = 9,
  // The UTF-8 companion command: a text word it cannot convert.
  ERR_NOT_CP932 = 10,  // a character that code page 932 lacks
  ERR_NOT_UTF8 = 11,   // bytes that are not UTF-8
  // An allocation failed: the run ends with exit status 2.
  ERR_NO_MEMORY = 12,
  // -N: the pattern reads as nothing.
  ERR_EMPTY_PATTERN = 13,
  // -ru: a line of a UTF-8 table file that cannot be converted.
  ERR_TABLE_NOT_CP932 = 14,  // a character that code page 932 lacks
  ERR_TABLE_NOT_UTF8 = 15,   // bytes that are not UTF-8
};

// What was wrong with a command line that ends in the usage text: line 2
// of the text says it, quoting FatalError::subject (the word concerned).
enum UsageFault : uint8_t {
  USAGE_NONE = 0,       // -h: line 2 is the notice
  USAGE_UNKNOWN,        // a word that names no option
  USAGE_UNKNOWN_LETTER, // a letter that names no option, among others
  USAGE_NO_WORD,        // an option whose word is the last one
  USAGE_NO_NUMBER,      // an option whose number is missing
  USAGE_BAD_NUMBER,     // a number that is not one
  USAGE_BAD_WORD,       // an option word that is wrong after its letter
  USAGE_NO_PATTERN,     // no word left for the pattern
  USAGE_BAD_ENCODING,   // --encoding=NAME with a name that names none
};

struct FatalError {
  ErrorCode code;
  // The text that messages 3, 7, 8, 10, 11, 14 and 15 quote: a file name,
  // an expression, or the word that could not be converted.
  std::string subject;
  // Messages 14 and 15: the line of the file (from 1), and for 14 the
  // character that code page 932 lacks. Messages 4, 5 and 7 met in a table
  // file: the line too.
  uint64_t line = 0;
  char32_t character = 0;
  // ERR_USAGE: what line 2 of the usage text says.
  UsageFault usage = USAGE_NONE;
  // The table file of messages 4, 5 and 7 when the message is to name it
  // and the line (nolk-u8).
  std::string file{};
};

}  // namespace nolk
