/*
 * Gives the run its text words in code page 932 and puts a UTF-8 filter on each output stream for
 * as long as the host lives.
 */
#include "u8/utf8_host.h"

#include <cstdio>

#include "core/errors.h"

namespace nolk::u8 {

std::string text_word_to_cp932(const char* word) {
  std::string out;
  EncodeResult r = utf8_to_cp932(word, out);
  switch (r.status) {
    case EncodeResult::Status::kOk:
      break;
    case EncodeResult::Status::kNoCode: {
      char code_point[16];
      // At most eight characters, as in U+10FFFF, so the buffer is large enough.
      std::snprintf(code_point, sizeof code_point, "U+%04X", static_cast<unsigned>(r.character));
      std::string subject = code_point;
      subject += " (";
      append_utf8(r.character, subject);
      subject += ")";
      throw FatalError{ERR_NOT_CP932, subject};
    }
    case EncodeResult::Status::kBadUtf8:
      throw FatalError{ERR_NOT_UTF8, word};
  }
  return out;
}

Utf8Host::Utf8Host(const char* argv0) : SystemHost(argv0) {
  out().set_filter(&out_filter_);
  err().set_filter(&err_filter_);
}

Utf8Host::~Utf8Host() {
  // The streams belong to SystemHost and outlive the filters.
  out().set_filter(nullptr);
  err().set_filter(nullptr);
}

const char* Utf8Host::text_word(const char* word) {
  // A word that fails to convert throws before anything is stored; the pointer returned for a good
  // one lasts as long as the host, as words_ only grows.
  words_.push_back(text_word_to_cp932(word));
  return words_.back().c_str();
}

}  // namespace nolk::u8
