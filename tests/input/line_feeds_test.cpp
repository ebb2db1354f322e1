#include "input/line_feeds.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/input_stream.h"

namespace nolk {
namespace {

std::string presented(std::string bytes, bool after_cr = false,
                      LineFeedPass pass = LineFeedPass::kWidest) {
  present_line_feeds(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), after_cr, pass);
  return bytes;
}

TEST(LineFeeds, OnlyLineFeedsAfterNoCarriageReturnBecomeOne) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\nb\n", "a\rb\r"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},      // CR LF stays
      {"a\rb", "a\rb"},                  // a lone CR stays
      {"\n\n\n", "\r\r\r"},              // a rewritten LF is no CR for the next
      {"\r\n\n", "\r\n\r"},
      {"\n\r\n", "\r\r\n"},
      {"\r\r\n\n", "\r\r\n\r"},
      {"\x82\n", "\x82\r"},              // a lead byte before LF
      {"\x82\r\n", "\x82\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presented(c.in), c.out) << c.in;
    EXPECT_EQ(presented(c.in, false, LineFeedPass::kBytes), c.out) << c.in;
  }
  EXPECT_EQ(presented("\nx", true), "\nx");
  EXPECT_EQ(presented("\nx", false), "\rx");
}

// Each vector pass the machine has against the byte-by-byte one, at every
// length around the vector sizes, line feeds and carriage returns on every
// vector edge.
TEST(LineFeeds, VectorPassesAsTheBytePass) {
  std::mt19937 rng(12);
  const char alphabet[] = {'\r', '\n', '\n', 'a', '\x82'};
  for (LineFeedPass pass : {LineFeedPass::kWidest, LineFeedPass::kAvx512, LineFeedPass::kAvx2,
                            LineFeedPass::kSse2}) {
    if (!line_feed_pass_available(pass)) continue;
    for (size_t len = 0; len < 300; ++len) {
      for (int round = 0; round < 20; ++round) {
        std::string text;
        for (size_t i = 0; i < len; ++i) text.push_back(alphabet[rng() % 5]);
        bool after_cr = rng() % 2;
        ASSERT_EQ(presented(text, after_cr, pass), presented(text, after_cr, LineFeedPass::kBytes))
            << static_cast<int>(pass) << " " << len;
      }
    }
  }
}

// Everything read through an InputStream, with the source read in pieces
// of every size and seeks to every offset, is the whole text presented at
// once.
TEST(LineFeeds, ReadsInPiecesAndAfterSeeksAreTheWholeTextPresented) {
  std::mt19937 rng(11);
  const char alphabet[] = {'\r', '\n', 'a', '\x82'};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    size_t len = rng() % 40;
    for (size_t i = 0; i < len; ++i) text.push_back(alphabet[rng() % 4]);
    const std::string whole = presented(text);
    MemorySource raw(text);
    LineFeedSource source(raw);
    for (size_t buffer = 1; buffer <= 5; ++buffer) {
      InputStream in(source, buffer);
      std::string got;
      for (int b; (b = in.get()) >= 0;) got.push_back(static_cast<char>(b));
      ASSERT_EQ(got, whole) << buffer;
      for (size_t at = 0; at < text.size(); ++at) {
        in.seek(static_cast<int64_t>(at));
        ASSERT_EQ(in.get(), static_cast<uint8_t>(whole[at])) << at;
      }
    }
  }
}

// The byte before the search start is not looked at: a LF there begins an
// empty line even after a CR.
TEST(LineFeeds, TheSearchStartFollowsNoCarriageReturn) {
  MemorySource raw("x\r\nab\n", 2);
  LineFeedSource source(raw);
  EXPECT_EQ(source.start_offset(), 2);
  InputStream in(source, 2);
  std::string got;
  for (int b; (b = in.get()) >= 0;) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, "\rab\r");
}

struct FailingSource : ByteSource {
  long read_at(int64_t offset, uint8_t* buf, size_t n) override {
    if (offset == 4) return -1;  // the byte before the one asked for
    buf[0] = '\n';
    return n > 0 ? 1 : 0;
  }
};

TEST(LineFeeds, AFailedLookBackIsAReadError) {
  FailingSource raw;
  LineFeedSource source(raw);
  uint8_t b;
  EXPECT_EQ(source.read_at(5, &b, 1), -1);
}

}  // namespace
}  // namespace nolk
