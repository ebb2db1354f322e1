/*
 * Puts the program's messages together from fixed pieces of text with the variable parts written
 * between them. Fixed text goes through write, while file names, paths and command line words go
 * through write_name, which takes the system's bytes. Fatal errors enter at report_error, which
 * sends usage errors on to write_usage and picks the pieces for the others by code; failures of a
 * single input have their own functions, built on write_subject. Each public function flushes its
 * stream before it returns.
 */
#include "driver/messages.h"

#include <cstdio>
#include <string>

#include "driver/messages_cp932.h"

namespace nolk {

namespace {

// Line 2 after a usage error: what was wrong, and the word concerned.
void usage_fault(OutputStream& err, const FatalError& error) {
  std::string_view before, after;
  // Each case but USAGE_NONE only picks the pieces around the offending word, and the shared
  // writes below the switch print them. There is no default: a new value without a case would
  // leave both pieces empty and print the bare word.
  switch (error.usage) {
    case USAGE_NONE:
      // No word is at fault here, so the general notice is the whole line and the shared writes
      // are skipped.
      err.write(text::USAGE_NOTICE);
      return;
    case USAGE_UNKNOWN:
      before = text::USAGE_UNKNOWN_1, after = text::USAGE_UNKNOWN_2;
      break;
    case USAGE_UNKNOWN_LETTER:
      before = text::USAGE_UNKNOWN_LETTER_1, after = text::USAGE_UNKNOWN_LETTER_2;
      break;
    case USAGE_NO_WORD:
      before = text::USAGE_NO_WORD_1, after = text::USAGE_NO_WORD_2;
      break;
    case USAGE_NO_NUMBER:
      before = text::USAGE_NO_NUMBER_1, after = text::USAGE_NO_NUMBER_2;
      break;
    case USAGE_BAD_NUMBER:
      before = text::USAGE_BAD_NUMBER_1, after = text::USAGE_BAD_NUMBER_2;
      break;
    case USAGE_BAD_WORD:
      before = text::USAGE_BAD_WORD_1, after = text::USAGE_BAD_WORD_2;
      break;
    case USAGE_NO_PATTERN:
      before = text::USAGE_NO_PATTERN_1, after = text::USAGE_NO_PATTERN_2;
      break;
    case USAGE_BAD_ENCODING:
      before = text::USAGE_BAD_ENCODING_1, after = text::USAGE_BAD_ENCODING_2;
      break;
  }
  err.write(before);
  err.write_name(error.subject);
  err.write(after);
}

void write_usage(OutputStream& err, std::string_view default_table_path, const FatalError& why) {
  err.write(text::USAGE_LINE_1);
  usage_fault(err, why);
  err.write(text::USAGE_HEAD);
  // The table path is known only at run time, so it is written between two fixed pieces, in the
  // middle of the usage text.
  err.write(text::USAGE_TABLE_PATH_PREFIX);
  err.write_name(default_table_path);
  err.write(text::USAGE_TABLE_PATH_SUFFIX);
  err.write(text::USAGE_TAIL);
  err.flush();
}

}  // namespace

void print_usage(OutputStream& err, std::string_view default_table_path) {
  // Shares the writer of real usage errors by passing an error that has the usage code but no word
  // to blame.
  write_usage(err, default_table_path, FatalError{ERR_USAGE, {}});
}

void print_help(OutputStream& out, std::string_view program_name, std::string_view default_table_path) {
  out.write(text::HELP_USAGE);
  out.write_name(program_name);
  out.write(text::HELP_HEAD);
  out.write_name(default_table_path);
  out.write(text::HELP_TAIL);
  out.flush();
}

void print_version(OutputStream& out, std::string_view program_name) {
  out.write_name(program_name);
  // The name, a space, the version and the line end make up a single line.
  out.put(' ');
  out.write(text::VERSION);
  out.write("\n");
  out.flush();
}

// "ファイル <f> の <n> 行目: ".
static void table_line_head(OutputStream& err, std::string_view file, uint64_t line) {
  err.write(text::MSG_TABLE_LINE_1);
  err.write_name(file);
  err.write(text::MSG_TABLE_LINE_2);
  err.write(std::to_string(line));
  err.write(text::MSG_TABLE_LINE_3);
}

// "ファイル <f> の <n> 行目: " and what is wrong with that line.
static void table_line(OutputStream& err, const FatalError& error) {
  // For the table errors the subject is the table file's name, and the line number comes from the
  // same error.
  table_line_head(err, error.subject, error.line);
  if (error.code == ERR_TABLE_NOT_UTF8) {
    err.write(text::MSG_TABLE_NOT_UTF8);
    return;
  }
  // %04X pads to at least four digits but does not cut longer values: 0x3042 gives U+3042 and
  // 0x1F600 gives U+1F600. Even eight digits need only 11 bytes with the U+ and the terminating
  // null.
  char code_point[16];
  std::snprintf(code_point, sizeof code_point, "U+%04X", static_cast<unsigned>(error.character));
  // The same two pieces surround a name under ERR_NOT_CP932; here they surround the code point.
  err.write(text::MSG_NOT_CP932_1);
  err.write(code_point);
  err.write(text::MSG_NOT_CP932_2);
}

void report_error(OutputStream& err, const FatalError& error, std::string_view default_table_path) {
  // Usage errors leave before the prefix is written, because the usage text has its own first
  // line.
  if (error.code == ERR_USAGE) {
    write_usage(err, default_table_path, error);
    return;
  }
  err.write(text::MSG_PREFIX);
  // An error that carries a file gets that file and line put before its message, whatever its
  // code.
  if (!error.file.empty()) table_line_head(err, error.file, error.line);
  switch (error.code) {
    // Already dealt with by the return above; the case keeps this code named in the switch.
    case ERR_USAGE:
      break;
    case ERR_STDIN_DEVICE:
      err.write(text::MSG_STDIN_DEVICE);
      break;
    case ERR_OPEN_FAILED:
      err.write(text::MSG_OPEN_FAILED_1);
      err.write_name(error.subject);
      err.write(text::MSG_OPEN_FAILED_2);
      break;
    case ERR_TOO_MANY_EQUIVS:
      err.write(text::MSG_TOO_MANY_EQUIVS);
      break;
    case ERR_LINE_TOO_LONG:
      err.write(text::MSG_LINE_TOO_LONG);
      break;
    case ERR_PATH_TOO_LONG:
      err.write(text::MSG_PATH_TOO_LONG);
      break;
    case ERR_BAD_EQUIV_EXPR:
      err.write(text::MSG_BAD_EXPR_1);
      // The expression is text rather than a name, so it goes through write, unlike the subjects
      // of the cases around it.
      err.write(error.subject);
      err.write(text::MSG_BAD_EXPR_2);
      break;
    case ERR_READ_FAILED:
      err.write(text::MSG_READ_FAILED_1);
      err.write_name(error.subject);
      err.write(text::MSG_READ_FAILED_2);
      break;
    case ERR_WRITE_FAILED:
      err.write(text::MSG_WRITE_FAILED);
      break;
    case ERR_NOT_CP932:
      err.write(text::MSG_NOT_CP932_1);
      err.write_name(error.subject);
      err.write(text::MSG_NOT_CP932_2);
      break;
    case ERR_NOT_UTF8:
      err.write(text::MSG_NOT_UTF8_1);
      err.write_name(error.subject);
      err.write(text::MSG_NOT_UTF8_2);
      break;
    case ERR_NO_MEMORY:
      err.write(text::MSG_NO_MEMORY);
      break;
    case ERR_EMPTY_PATTERN:
      err.write(text::MSG_EMPTY_PATTERN);
      break;
    case ERR_TABLE_NOT_CP932:
    case ERR_TABLE_NOT_UTF8:
      // table_line writes its own file and line from the subject. An error with these codes should
      // therefore leave `file` empty, or the position would be printed twice.
      table_line(err, error);
      break;
  }
  err.flush();
}

// "NOLK: " <before> <subject> ...: the subject is our own text, or a name
// that passes as the system's bytes.
static void write_subject(OutputStream& err, std::string_view before, std::string_view subject,
                          bool name_is_text) {
  err.write(text::MSG_PREFIX);
  err.write(before);
  // The choice matters for standard input, whose shown name is the program's own text and must not
  // be treated as a name in the system's bytes.
  if (name_is_text) {
    err.write(subject);
  } else {
    err.write_name(subject);
  }
}

void report_read_failed(OutputStream& err, std::string_view subject, bool name_is_text,
                        std::string_view reason) {
  write_subject(err, text::MSG_READ_FAILED_1, subject, name_is_text);
  // The two endings exclude each other: the plain one closes the sentence by itself, the other
  // pair encloses the system's reason.
  if (reason.empty()) {
    err.write(text::MSG_READ_FAILED_2);
  } else {
    err.write(text::MSG_READ_FAILED_REASON_1);
    err.write(reason);
    err.write(text::MSG_READ_FAILED_REASON_2);
  }
  err.flush();
}

void report_spill_failed(OutputStream& err, std::string_view folder, std::string_view reason) {
  write_subject(err, text::MSG_SPILL_FAILED_1, folder, false);
  err.write(text::MSG_SPILL_FAILED_2);
  // The reason is not tested for being empty as in report_read_failed, so the caller has to supply
  // one, or the pieces around it enclose nothing.
  err.write(reason);
  err.write(text::MSG_SPILL_FAILED_3);
  err.flush();
}

void report_same_as_output(OutputStream& err, std::string_view subject, bool name_is_text) {
  write_subject(err, text::MSG_SAME_AS_OUTPUT_1, subject, name_is_text);
  err.write(text::MSG_SAME_AS_OUTPUT_2);
  err.flush();
}

}  // namespace nolk
