#include "u8/utf8_output.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "input/cp932_unicode.h"
#include "input/sjis.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::as_u8;

// The writer's rules one character at a time, from the code page 932 table.
std::string plain_utf8(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned b = static_cast<unsigned char>(text[i++]);
    if (b == '\r') {
      bool lf = i < text.size() && text[i] == '\n';
      if (lf) ++i;
      out += lf ? '\n' : '\r';
      continue;
    }
    if (!is_sjis_lead(b)) {
      int32_t c = cp932_to_unicode(static_cast<uint16_t>(b));
      append_utf8(c < 0 ? kReplacementChar : static_cast<char32_t>(c), out);
      continue;
    }
    if (i == text.size()) {
      append_utf8(kReplacementChar, out);
      break;
    }
    unsigned trail = static_cast<unsigned char>(text[i]);
    int32_t c = cp932_to_unicode(static_cast<uint16_t>(b << 8 | trail));
    append_utf8(c < 0 ? kReplacementChar : static_cast<char32_t>(c), out);
    if (c >= 0 || (is_sjis_trail(trail) && trail >= 0x80)) ++i;
  }
  return out;
}

// Random code page 932 text: ASCII stretches, line ends, two-byte codes (some
// unassigned), stretches of bytes that may all be lead bytes, lead bytes before
// bytes that end no code, half-width kana, bytes that are no character.
std::string random_cp932(std::mt19937& gen, size_t size) {
  auto pick = [&](unsigned lo, unsigned hi) { return static_cast<char>(lo + gen() % (hi - lo + 1)); };
  auto lead = [&] { return gen() % 2 ? pick(0x81, 0x9F) : pick(0xE0, 0xFC); };
  std::string text;
  while (text.size() < size) {
    switch (gen() % 10) {
      case 0: text += std::string(gen() % 70, pick(0x20, 0x7E)); break;
      case 1: text += gen() % 3 ? "\r\n" : gen() % 2 ? "\r" : "\n"; break;
      case 2:
      case 3:
      case 4:
        for (auto n = 1 + gen() % 30; n > 0; --n) {
          text += lead();
          text += gen() % 3 ? pick(0x80, 0xFC) : pick(0x40, 0x7E);
        }
        break;
      case 5:
        for (auto n = gen() % 9; n > 0; --n) text += lead();
        break;
      case 6:
        text += lead();
        text += "\x7F\xFD\xFF \r\n0"[gen() % 8];
        break;
      case 7: text += gen() % 2 ? pick(0xA1, 0xDF) : "\x80\xA0\xFD\xFE\xFF"[gen() % 5]; break;
      case 8: text += pick(0x00, 0x1F); break;
      default:
        for (auto n = gen() % 20; n > 0; --n) text += static_cast<char>(gen());
    }
  }
  text.resize(size);
  return text;
}

// Text that code page 932 takes whole, as Japanese prose has it: kana,
// kanji, punctuation, ASCII words and stretches of ASCII longer than a
// block, half-width kana, line ends; now and then signs and Greek and
// Cyrillic letters, whose UTF-8 takes two bytes.
std::string valid_cp932(std::mt19937& gen, size_t size) {
  auto pair = [&](unsigned lead, unsigned lo, unsigned hi) {
    auto trail = static_cast<unsigned>(lo + gen() % (hi - lo + 1));
    if (trail == 0x7F) ++trail;
    return std::string{static_cast<char>(lead), static_cast<char>(trail)};
  };
  std::string text;
  while (text.size() < size) {
    switch (gen() % 13) {
      case 0: text += pair(0x81, 0x41, 0x49); break;
      case 1:
      case 2:
      case 3: text += pair(0x82, 0x9F, 0xF1); break;
      case 4:
      case 5: text += pair(0x83, 0x40, 0x96); break;
      case 6: text += pair(0x88 + static_cast<unsigned>(gen() % 0x18), 0x9F, 0xFC); break;
      case 7: text += pair(0xE0 + static_cast<unsigned>(gen() % 0x0A), 0x40, 0xFC); break;
      case 8: text += std::string(1 + gen() % (gen() % 8 ? 12 : 200), static_cast<char>('a' + gen() % 26)); break;
      case 9: text += gen() % 4 ? "\r\n" : "\n"; break;
      case 10: text += static_cast<char>(0xA1 + gen() % 0x3F); break;
      case 11:
        if (gen() % 4 == 0) {
          text += gen() % 3 == 0 ? std::string("\x81\x7E\x81\x8B\x81\xF7", 2 * (1 + gen() % 3))
                  : gen() % 2    ? pair(0x83, 0x9F, 0xB6)
                                 : pair(0x84, 0x70, 0x91);
          break;
        }
        [[fallthrough]];
      default: text += pair(0x82, 0xA0, 0xA8);
    }
  }
  return text;
}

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

// Each text written whole, cut in two at every place, and in writes of
// random lengths, with the widest steps the processor has and without them.
TEST(Utf8Output, AgreesWithThePlainRulesWrittenWholeOrCutAnywhere) {
  std::mt19937 gen(21);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_cp932(gen, gen() % (round < 40 ? 600 : 40000));
    const std::string want = plain_utf8(text);
    for (bool wide : {true, false}) {
      auto write = [&](const std::vector<size_t>& cuts) {
        Utf8Output filter(wide);
        std::string out;
        size_t at = 0;
        for (size_t cut : cuts) {
          filter.convert(std::string_view(text).substr(at, cut - at), out);
          at = cut;
        }
        filter.convert(std::string_view(text).substr(at), out);
        filter.finish(out);
        return out;
      };
      ASSERT_EQ(write({}), want) << round << " wide " << wide;
      if (round < 40) {
        for (size_t cut = 0; cut <= text.size(); ++cut) ASSERT_EQ(write({cut}), want) << round << " cut at " << cut;
      } else {
        std::vector<size_t> cuts;
        for (size_t at = gen() % 9000; at < text.size(); at += 1 + gen() % 9000) cuts.push_back(at);
        ASSERT_EQ(write(cuts), want) << round << " wide " << wide;
      }
    }
  }
}

// Long whole-code text with one broken code at a random place, or none:
// the steps that write a kilobyte of characters at a time must hand the
// broken one, wherever it falls, to the careful rules, and keep every
// character before it.
TEST(Utf8Output, WholeTextWithOneBrokenCodeAnywhere) {
  std::mt19937 gen(932);
  const std::string broken[] = {"\x85\x90", "\x85\x40", "\x82 ", "\x82\r\n", "\x81\xFD", "\xFC\xFC", "\x83\xB8"};
  for (int round = 0; round < 400; ++round) {
    std::string text = valid_cp932(gen, gen() % 3000);
    if (round % 8 != 0) text += broken[gen() % std::size(broken)];
    text += valid_cp932(gen, gen() % 3000);
    const std::string want = plain_utf8(text);
    for (bool wide : {true, false}) {
      Utf8Output filter(wide);
      std::string out;
      filter.convert(text, out);
      filter.finish(out);
      ASSERT_EQ(out, want) << round << " wide " << wide;
    }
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
