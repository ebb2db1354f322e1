// The readers of a line as it is written (report_line, copy_line,
// locate_line, line_at) take the same bytes on every input: past one line
// feed at the start when the line before ended with a CR, up to the CR or
// the end of the data; and the two mark writers (a line read and written
// piece by piece, a held line composed at once) write the same colours.
#include "printers/line_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printers/colour.h"

namespace nolk {
namespace {

std::string reported(const std::string& text, int64_t start, bool skip_lf, size_t buffer,
                     std::span<const CharSpan> marks = {}) {
  MemorySource source(text);
  InputStream in(source, buffer);
  StringSink sink;
  {
    OutputStream out(sink);
    report_line(in, out, start, skip_lf, 0, marks);
    out.flush();
  }
  return sink.bytes;
}

// A copied line written at once; with `slack`, bytes that may be read past
// its end, so that its pieces are copied in whole steps.
std::string held_written(const HeldLine& held, std::span<const CharSpan> marks, bool slack) {
  const std::string bytes = held.bytes + (slack ? std::string(16, '?') : "");
  StringSink sink;
  OutputStream out(sink);
  write_held_line(out, held, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, marks);
  out.flush();
  return sink.bytes;
}

struct Case {
  std::string text;
  int64_t start;
  bool skip_lf;
  std::string line;  // the bytes of the line, without its line end
};

const Case kCases[] = {
    {"abc\rdef", 0, false, "abc"},
    {"abc\r\ndef", 4, true, "def"},      // the LF of CR LF is no part of the next line
    {"abc\r\ndef", 4, false, "\ndef"},   // a line that begins with an LF of its own keeps it
    {"abc\r\n\ndef", 4, true, "\ndef"},  // one LF only
    {"abc\r\r", 4, true, ""},            // an empty line
    {"abc\r\n", 4, true, ""},            // nothing past the LF: the data's end
    {"x\x82\r\ny", 0, false, "x\x82"},   // a CR ends the line even after a lead byte
    {"no line end", 2, false, " line end"},
};

TEST(LineReaders, TakeTheSameBytesOfEveryLine) {
  for (const Case& c : kCases) {
    for (size_t buffer : {1, 2, 3, 64}) {
      SCOPED_TRACE(testing::Message() << c.text << " from " << c.start << " buffer " << buffer);
      EXPECT_EQ(reported(c.text, c.start, c.skip_lf, buffer), c.line + "\r\n");

      MemorySource source(c.text);
      InputStream in(source, buffer);
      HeldLine held;
      copy_line(in, c.start, c.skip_lf, 0, 1000, held);
      EXPECT_TRUE(held.whole);
      EXPECT_EQ(held.bytes, c.line);
      EXPECT_EQ(held.to - held.from, static_cast<int64_t>(c.line.size()));

      HeldLine short_copy;
      copy_line(in, c.start, c.skip_lf, 0, c.line.size() - (c.line.empty() ? 0 : 1), short_copy);
      EXPECT_EQ(short_copy.whole, c.line.empty());

      const bool ends_with_cr = c.text.find('\r', static_cast<size_t>(held.from)) != std::string::npos;
      HeldLine located;
      InputStream whole(source, 64);
      whole.seek(c.start);
      whole.fill(c.start);
      EXPECT_EQ(locate_line(whole, c.start, c.skip_lf, located), ends_with_cr);
      if (ends_with_cr) {
        EXPECT_EQ(located.from, held.from);
        EXPECT_EQ(located.to, held.to);
        EXPECT_EQ(located.read.next, held.read.next);
      }

      const bool more = static_cast<size_t>(c.start) + (c.skip_lf && c.text[c.start] == '\n' ? 1 : 0) < c.text.size();
      EXPECT_EQ(line_at(in, c.start, c.skip_lf), more);
    }
  }
}

TEST(LineReaders, PieceByPieceAndComposedMarksAgree) {
  const std::string text = "ab\r\ncdefgh\rz";
  const std::vector<std::vector<CharSpan>> markings = {
      {}, {{4, 4}}, {{4, 5}, {7, 9}}, {{0, 5}}, {{9, 12}}, {{5, 5}, {6, 6}}};
  for (const auto& marks : markings) {
    for (size_t buffer : {1, 2, 5, 64}) {
      SCOPED_TRACE(testing::Message() << marks.size() << " marks, buffer " << buffer);
      MemorySource source(text);
      InputStream in(source, buffer);
      HeldLine held;
      copy_line(in, 3, true, 0, 1000, held);
      ASSERT_TRUE(held.whole);
      const std::string want = reported(text, 3, true, buffer, marks);
      EXPECT_EQ(held_written(held, marks, false), want);
      EXPECT_EQ(held_written(held, marks, true), want);
    }
  }
  // And what that is, once.
  const std::vector<CharSpan> two = {{4, 5}, {7, 9}};
  EXPECT_EQ(reported(text, 3, true, 64, two),
            std::string(sgr::kMatch) + "cd" + std::string(sgr::kEnd) + "e" + std::string(sgr::kMatch) + "fgh" +
                std::string(sgr::kEnd) + "\r\n");
}

}  // namespace
}  // namespace nolk
