// The host of nolk-u8: the real operating system, with text words taken as
// UTF-8 and everything written converted to UTF-8 with LF line ends. Names
// pass through as the system's own bytes.
#pragma once

#include <list>
#include <string>

#include "platform/host.h"
#include "input/cp932_unicode.h"
#include "u8/utf8_output.h"

namespace nolk::u8 {

// Converts a UTF-8 text word to code page 932; throws ERR_NOT_CP932 (quoting
// the character and its code point) or ERR_NOT_UTF8 (quoting the word).
std::string text_word_to_cp932(const char* word);

class Utf8Host : public SystemHost {
 public:
  explicit Utf8Host(const char* argv0);
  ~Utf8Host() override;
  const char* text_word(const char* word) override;
  bool detects_encodings() override { return true; }
  bool unix_defaults() override { return true; }

 private:
  Utf8Output out_filter_;
  Utf8Output err_filter_;
  // Converted words; a list keeps them in place and, empty, holds no memory
  // (the host is made before the run can handle a failed allocation).
  std::list<std::string> words_;
};

}  // namespace nolk::u8
