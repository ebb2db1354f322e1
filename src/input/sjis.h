// Shift JIS character codes and byte classes.
#pragma once

#include <cstdint>

namespace nolk {

// 0x01..0xFF: one byte; 0x0100 and above: first byte * 256 + second byte;
// 0: no character (a deleting replacement, or the end of a text).
using SjisCode = uint16_t;

// What the text reader delivers: a SjisCode, or END_OF_INPUT.
using TextChar = int32_t;
inline constexpr TextChar END_OF_INPUT = -1;
inline constexpr TextChar CODE_CR = 13;

constexpr bool is_sjis_lead(unsigned byte) {
  byte &= 0xFF;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

constexpr bool is_sjis_trail(unsigned byte) {
  byte &= 0xFF;
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// A byte that stands for itself as one-byte text: the carriage return,
// ASCII 0x20..0x7E and the half-width range 0xA1..0xDF.
constexpr bool is_single_text(unsigned byte) {
  return byte == 0x0D || (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xDF);
}

// The Shift JIS code of JIS X 0208 row and cell (1..94 each), as code page
// 932 places it (rows 13 and 89..92 are its NEC and IBM extension rows).
constexpr SjisCode jis_to_sjis(unsigned row, unsigned cell) {
  unsigned lead = ((row - 1) >> 1) + (row <= 62 ? 0x81 : 0xC1);
  unsigned trail = (row & 1) ? cell + 0x3F + (cell >= 64 ? 1 : 0) : cell + 0x9E;
  return static_cast<SjisCode>(lead << 8 | trail);
}

// A lead byte that stands alone as a character (a replacement of one byte,
// or the last byte of a pattern) has the code lead * 256 + 0x01: written
// back as bytes it stays one character, where the lead byte alone would
// pair with the byte after it. No other character ends in 0x01.
constexpr SjisCode kLoneLeadTrail = 0x01;
constexpr SjisCode as_char_code(SjisCode code) {
  return code < 0x100 && is_sjis_lead(code) ? static_cast<SjisCode>(code << 8 | kLoneLeadTrail) : code;
}

// The character that begins at p in a NUL-terminated text: a lead byte and
// the byte after it (unless that is the NUL: then the lead byte alone), else
// the byte alone; 0 at the end of the text.
constexpr SjisCode pattern_char_at(const char* p) {
  unsigned c = static_cast<unsigned char>(p[0]);
  if (!is_sjis_lead(c)) return static_cast<SjisCode>(c);
  if (p[1] == '\0') return as_char_code(static_cast<SjisCode>(c));
  return static_cast<SjisCode>(c * 256 + static_cast<unsigned char>(p[1]));
}

// Bytes taken by the character at p (0 at the end of the text).
constexpr int pattern_char_size(const char* p) {
  if (p[0] == '\0') return 0;
  return (is_sjis_lead(static_cast<unsigned char>(p[0])) && p[1] != '\0') ? 2 : 1;
}

}  // namespace nolk
