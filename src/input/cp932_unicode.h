// Code page 932 <-> Unicode, from a table generated once from the C library's
// converter (cp932_table.inc), so that nothing outside the program is needed
// at run time: for table files written in UTF-8 (-ru) and for the UTF-8
// companion command nolk-u8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/output_stream.h"

namespace nolk {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The character of a code page 932 code (a byte 0x00..0xFF, or lead * 256 +
// trail), or -1 where code page 932 has none.
int32_t cp932_to_unicode(uint16_t code);
// The code page 932 code of a character, or -1 where it has none. A
// character with several codes gets the one code page 932's own converter
// writes.
int32_t unicode_to_cp932(char32_t c);

void append_utf8(char32_t c, std::string& out);

// The code page 932 code of each character of the Basic Multilingual Plane
// (unicode_to_cp932 as a table, for decoding whole inputs), 0xFFFF where it
// has none.
const uint16_t* cp932_of_bmp();

struct EncodeResult {
  enum Status { kOk, kNoCode, kBadUtf8 } status = kOk;
  char32_t character = 0;  // kNoCode: the character that has no code
};

// Converts UTF-8 text to code page 932, appending to out; stops at the first
// character that has no code or at the first byte that is not UTF-8.
EncodeResult utf8_to_cp932(std::string_view utf8, std::string& out);

// Shows UTF-8 names in code page 932: a character that code page 932 lacks,
// or a byte that is not UTF-8, becomes '?' (as the system's own converter
// shows it).
class Cp932Names : public NameForm {
 public:
  void convert(std::string_view name, std::string& out) const override;
};

// Decodes code page 932 bytes as they are written, into UTF-8. A code that
// is not a code page 932 character becomes U+FFFD, and a byte that cannot
// continue a two-byte code is decoded again on its own, so nothing after a
// broken code is lost. A CR LF pair becomes LF. A lead byte or a CR at the
// end of one write waits for the next.
class Utf8Output : public TextFilter {
 public:
  void convert(std::string_view text, std::string& out) override;
  void finish(std::string& out) override;
  std::unique_ptr<TextFilter> fresh() const override { return std::make_unique<Utf8Output>(); }
  void foreign(char32_t c, std::string& out) override;

 private:
  int lead_ = -1;       // a lead byte waiting for its trail byte
  bool cr_ = false;     // a CR waiting to see whether LF follows
};

}  // namespace nolk
