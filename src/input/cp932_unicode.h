// Code page 932 <-> Unicode, from a table generated once from the C library's
// converter (cp932_table.inc), so that nothing outside the program is needed
// when it runs: for table files written in UTF-8 (-ru) and for the UTF-8
// companion command nolk-u8 (its writer: u8/utf8_output.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// Decodes one UTF-8 character at text[i], strictly (no overlong forms, no
// surrogates, nothing past U+10FFFF); advances i. -1 when the bytes there are
// not UTF-8.
int32_t next_utf8(std::string_view text, size_t& i);

// The code page 932 code of each character of the Basic Multilingual Plane
// (unicode_to_cp932 as a table, for decoding whole inputs), 0xFFFF where it
// has none.
const uint16_t* cp932_of_bmp();

struct EncodeResult {
  enum class Status { kOk, kNoCode, kBadUtf8 } status = Status::kOk;
  char32_t character = 0;  // kNoCode: the character that has no code
};

// Converts UTF-8 text to code page 932, appending to out; stops at the first
// character that has no code or at the first byte that is not UTF-8.
EncodeResult utf8_to_cp932(std::string_view utf8, std::string& out);

}  // namespace nolk
