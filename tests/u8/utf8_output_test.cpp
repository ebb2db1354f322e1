#include "u8/utf8_output.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace nolk {
namespace {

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
