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
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out;
    size_t dst_left = sizeof out;
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return -1;
    if (dst == out) return -1;
    int64_t v = 0;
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
  EXPECT_EQ(utf8_to_cp932("検索 ｶﾅ a\\~", out).status, EncodeResult::kOk);
  EXPECT_EQ(out, "\x8C\x9F\x8D\xF5 \xB6\xC5 a\\~");

  out.clear();
  EncodeResult r = utf8_to_cp932("検\U0001F600索", out);
  EXPECT_EQ(r.status, EncodeResult::kNoCode);
  EXPECT_EQ(r.character, U'\U0001F600');

  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\xA4", "\x80",
                          "a\xFF", "\xE6\xA4\x9C\xE6"}) {
    out.clear();
    EXPECT_EQ(utf8_to_cp932(bad, out).status, EncodeResult::kBadUtf8) << bad;
  }
}

using testing::as_u8;

TEST(Utf8Output, ConvertsLineEndsAndReplacesBrokenCodes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x8C\x9F\x8D\xF5\r\n", "検索\n"},
      {"\xB6\xC5\\~", "ｶﾅ\\~"},
      {"a\rb\n\r", "a\rb\n\r"},                          // only CR LF pairs lose the CR
      {"\x80\xA0\xFD\xFE\xFF", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x85\x90x", "\uFFFDx"},                          // an unassigned code is one character
      {"\x85\x40x", "\uFFFD@x"},                         // ... but an ASCII trail stands alone
      {"\x82 a", "\uFFFD a"},                            // a lead byte before a non-trail
      {"\x82\xFD\x82\xA0", "\uFFFD\uFFFDあ"},             // 0xFD ends a code, then is none
      {"\x82\r\n", "\uFFFD\n"},
      {"a\x82", "a\uFFFD"},                              // a lead byte at the end
      {std::string("\0\x1A\t", 3), std::string("\0\x1A\t", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(as_u8(c.in), c.out) << c.in;
}

TEST(Utf8Output, SplitWritesGiveTheSameText) {
  const std::string text = "\x8C\x9F\r\n\x82\x20\xB6\x85\x40\r\r\n\x88\xA0";
  const std::string whole = as_u8(text);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8Output filter;
    std::string out;
    filter.convert(text.substr(0, cut), out);
    filter.convert(text.substr(cut), out);
    filter.finish(out);
    EXPECT_EQ(out, whole) << cut;
  }
}

// Long texts, written whole (in the filter's own pieces, its vector steps
// over ASCII and its runs of two-byte characters) and byte by byte (each
// byte held or decoded alone): the same UTF-8.
TEST(Utf8Output, LongWritesGiveWhatByteByByteWritesGive) {
  std::mt19937 gen(7);
  const std::vector<std::string> parts = {"\r\n", "\r", "\n", "\x8C\x9F", "\x82\xA0", "\xB6", "\x85\x40", "\x82 ",
                                          "\x80", "\xFF", "\x81", "\x88\xA0\x88\xA1\x8D\xF5"};
  for (int round = 0; round < 40; ++round) {
    std::string text;
    size_t size = 1 + gen() % 40000;
    while (text.size() < size) {
      if (gen() % 3 == 0) {
        text += std::string(gen() % 40, static_cast<char>('a' + gen() % 26));  // ASCII runs of every length
      } else {
        text += parts[gen() % parts.size()];
      }
    }
    Utf8Output bytewise;
    std::string want;
    for (char c : text) bytewise.convert(std::string_view(&c, 1), want);
    bytewise.finish(want);
    ASSERT_EQ(as_u8(text), want) << round;
  }
}

TEST(Utf8Output, NamesBypassTheFilterAndEndWhatItHolds) {
  StringSink sink;
  Utf8Output filter;
  {
    OutputStream out(sink);
    out.set_text_mode(true);  // a filter decides the line ends
    out.set_filter(&filter);
    out.write("\x8C");
    out.write_name("\x8C\x9F.txt");  // a name in the system's own bytes
    out.write(" \x8C");
    out.write("\x9F\n\r");
    out.flush();
  }
  EXPECT_EQ(sink.bytes, "\uFFFD\x8C\x9F.txt 検\n\r");
}

}  // namespace
}  // namespace nolk
