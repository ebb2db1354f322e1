// The program's messages and usage text, written to standard error.
#pragma once

#include <string_view>

#include "core/errors.h"
#include "platform/output_stream.h"

namespace nolk {

void print_usage(OutputStream& err, std::string_view default_table_path);

// --help: every option in English, on standard output.
// Its first line names the program as it was called.
void print_help(OutputStream& out, std::string_view program_name, std::string_view default_table_path);
// --version: the program's name and the version, on standard output.
void print_version(OutputStream& out, std::string_view program_name);

// Writes the message for a fatal error (the usage text for ERR_USAGE).
void report_error(OutputStream& err, const FatalError& error, std::string_view default_table_path);

// "NOLK: ファイル <name> が読み込めません" for an input whose read failed,
// followed by " (<reason>)" when the system gave one (ASCII, C locale);
// `name_is_text` when the subject is our own text rather than a file name.
void report_read_failed(OutputStream& err, std::string_view subject, bool name_is_text,
                        std::string_view reason = {});

// "NOLK: フォルダ <folder> の一時ファイルに書き込めません (<reason>)" for
// the temporary file of an input that cannot seek.
void report_spill_failed(OutputStream& err, std::string_view folder, std::string_view reason);

// "NOLK: ファイル <name> は出力先と同じです" for an input that is the file
// standard output writes to.
void report_same_as_output(OutputStream& err, std::string_view subject, bool name_is_text);

}  // namespace nolk
