/*
 * Checks the conversions between code page 932 and Unicode against the C library's iconv, then
 * against hand-picked pairs, and last the conversion of whole UTF-8 strings. The iconv wrapper
 * packs the output bytes into one integer, so its result compares directly with a table lookup, -1
 * meaning no mapping on both sides. The sweeps stop at the first mismatch, while the hand-picked
 * pairs are all reported.
 */
#include "input/cp932_unicode.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "input/sjis.h"
#include "test_support.h"

namespace nolk {
namespace {

// One conversion through the C library, the table's source: the code, or -1
// where the converter refuses it.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    EXPECT_NE(cd_, reinterpret_cast<iconv_t>(-1));
  }
  ~Iconv() { iconv_close(cd_); }
  int64_t operator()(const std::string& in) {
    // Null buffers put the descriptor back in its initial state, so a sequence refused in one call
    // cannot affect the next.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out;
    size_t dst_left = sizeof out;
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return -1;
    // Without this, a call that wrote nothing would return 0, the same as a real U+0000.
    if (dst == out) return -1;
    int64_t v = 0;
    // First byte highest: 81 60 becomes 0x8160, and 00 00 FF 5E becomes 0xFF5E.
    for (char* p = out; p < dst; ++p) v = v << 8 | static_cast<unsigned char>(*p);
    return v;
  }

 private:
  iconv_t cd_;
};

std::string be32(char32_t c) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((c >> shift) & 0xFF));
  return s;
}

TEST(Cp932Table, DecodesEveryCodeAsTheCLibraryDoes) {
  Iconv to_ucs("UTF-32BE", "CP932");
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    // With no lead byte on top, iconv would read two characters: 0x4142 as "A" and "B".
    if (code >= 0x100 && !is_sjis_lead(code >> 8)) continue;
    std::string bytes;
    if (code >= 0x100) bytes.push_back(static_cast<char>(code >> 8));
    bytes.push_back(static_cast<char>(code & 0xFF));
    int64_t expected = (code >= 0x100 && !is_sjis_trail(code & 0xFF)) ? -1 : to_ucs(bytes);
    ASSERT_EQ(cp932_to_unicode(static_cast<uint16_t>(code)), expected) << std::hex << code;
  }
}

TEST(Cp932Table, EncodesEveryCharacterAsTheCLibraryDoes) {
  Iconv to_cp932("CP932", "UTF-32BE");
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-32 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(unicode_to_cp932(c), to_cp932(be32(c))) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(unicode_to_cp932(0x1F600), -1);
  EXPECT_EQ(unicode_to_cp932(0x20000), -1);
}

// The code page's own particulars, spelt out.
TEST(Cp932Table, Particulars) {
  struct Case {
    uint16_t code;
    int32_t unicode;
  } decode[] = {
      {0x5C, 0x5C},     {0x7E, 0x7E},     {0xA1, 0xFF61},   {0xDF, 0xFF9F},
      {0x80, -1},       {0xA0, -1},       {0xFD, -1},       {0xFF, -1},
      {0x8160, 0xFF5E}, {0x815C, 0x2015}, {0x817C, 0xFF0D}, {0xF040, 0xE000},
      {0xF9FC, 0xE757}, {0x8790, 0x2252}, {0xEEEF, 0x2170}, {0xFA40, 0x2170},
      {0x8540, -1},     {0xFC4C, -1},
  };
  for (const Case& c : decode) EXPECT_EQ(cp932_to_unicode(c.code), c.unicode) << std::hex << c.code;

  // Encoding needs its own table because several codes can share a character: 0x8790 and 0x81E0
  // both decode to U+2252, but only 0x81E0 comes back.
  struct Back {
    char32_t unicode;
    int32_t code;
  } encode[] = {
      {0x2252, 0x81E0},  // ≒: JIS X 0208 before NEC row 13
      {0x2160, 0x8754},  // Ⅰ: NEC row 13 before the IBM extension
      {0x2170, 0xFA40},  // ⅰ: the IBM extension before the NEC-selected copy
      {0xFFE2, 0x81CA},  // ￢: JIS X 0208 before both extensions
      {0xE000, 0xF040},  {0xE757, 0xF9FC}, {0xE758, -1},
      {0x301C, 0x8160},  // 〜 WAVE DASH, as UTF-8 terminals often send ～
      {0xFF5E, 0x8160},  {0xA6, -1},
  };
  for (const Back& b : encode) EXPECT_EQ(unicode_to_cp932(b.unicode), b.code) << std::hex << static_cast<unsigned>(b.unicode);
}

TEST(Utf8ToCp932, ConvertsOrNamesTheFailure) {
  std::string out;
  EXPECT_EQ(utf8_to_cp932("検索 ｶﾅ a\\~", out).status, EncodeResult::Status::kOk);
  EXPECT_EQ(out, "\x8C\x9F\x8D\xF5 \xB6\xC5 a\\~");

  out.clear();
  EncodeResult r = utf8_to_cp932("検\U0001F600索", out);
  EXPECT_EQ(r.status, EncodeResult::Status::kNoCode);
  EXPECT_EQ(r.character, U'\U0001F600');

  // In order: an overlong NUL, the surrogate U+D800, U+110000 past the last code point, a cut
  // sequence, a lone continuation byte, a byte UTF-8 never uses, and a whole character before a
  // cut one.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\xA4", "\x80",
                          "a\xFF", "\xE6\xA4\x9C\xE6"}) {
    out.clear();
    EXPECT_EQ(utf8_to_cp932(bad, out).status, EncodeResult::Status::kBadUtf8) << bad;
  }
}

}  // namespace
}  // namespace nolk
