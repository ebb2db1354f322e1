#include "platform/input_stream.h"
#include "platform/output_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace nolk {
namespace {

// Memory bytes that count the reads made of them and can fail from an offset.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(std::string bytes) : mem_(std::move(bytes)) {}
  long read_at(int64_t offset, uint8_t* buf, size_t n) override {
    ++reads;
    if (fail_from >= 0 && offset + static_cast<int64_t>(n) > fail_from) {
      if (offset >= fail_from) {
        if (fail_once) fail_from = -1;
        return -1;
      }
      n = static_cast<size_t>(fail_from - offset);
    }
    return mem_.read_at(offset, buf, n);
  }
  int reads = 0;
  int64_t fail_from = -1;
  bool fail_once = false;  // a passing fault: the next read succeeds

 private:
  MemorySource mem_;
};

std::string numbered_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

int expected_byte(int64_t offset) { return static_cast<int>(offset * 7 % 251); }

TEST(InputStream, SeekInsideTheBufferOnlyMovesTheReadPosition) {
  CountingSource src(numbered_bytes(1000));
  InputStream in(src);
  for (int i = 0; i < 500; ++i) in.get();
  int reads = src.reads;
  in.seek(10);
  EXPECT_EQ(in.tell(), 10);
  EXPECT_EQ(in.get(), expected_byte(10));
  in.seek(900);
  EXPECT_EQ(in.get(), expected_byte(900));
  EXPECT_EQ(src.reads, reads);
}

TEST(InputStream, RefillKeepsTheTailForASeekBack) {
  const size_t size = InputStream::kMinBufferSize;
  CountingSource src(numbered_bytes(size * 3));
  InputStream in(src, size);
  for (size_t i = 0; i < size + 5; ++i) in.get();  // one refill behind us
  int reads = src.reads;
  int64_t back = static_cast<int64_t>(size) - 100;  // before the refill
  in.seek(back);
  EXPECT_EQ(in.get(), expected_byte(back));
  EXPECT_EQ(src.reads, reads);
}

TEST(InputStream, ReadsAcrossRefillsWithTheSmallestBuffer) {
  const std::string bytes = numbered_bytes(InputStream::kMinBufferSize * 4 + 17);
  CountingSource src(bytes);
  InputStream in(src, 1);  // raised to the minimum
  std::string got;
  for (int c; (c = in.get()) >= 0;) {
    got.push_back(static_cast<char>(c));
    if (got.size() % 1000 == 0) {  // push back across whatever refill came
      in.unget();
      EXPECT_EQ(in.get(), static_cast<uint8_t>(got.back()));
    }
  }
  EXPECT_EQ(got, bytes);
  EXPECT_GT(src.reads, 4);
  EXPECT_EQ(in.tell(), static_cast<int64_t>(bytes.size()));
  EXPECT_FALSE(in.read_error());
  // A far seek back reads again from the source.
  in.seek(3);
  EXPECT_EQ(in.get(), expected_byte(3));
}

// A source that tells a size smaller than what it holds, as a file that
// grows while it is read: the buffer is sized to the hint, and every byte
// is read all the same.
TEST(InputStream, ASizeHintSizesTheBufferButDoesNotEndTheInput) {
  class Growing : public MemorySource {
   public:
    using MemorySource::MemorySource;
    int64_t size_when_opened() const override { return 10; }
  };
  const std::string bytes = numbered_bytes(100000);
  Growing src(bytes);
  InputStream in(src);
  EXPECT_EQ(in.remaining_hint(), 10);
  std::string got;
  for (int c; (c = in.get()) >= 0;) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(in.remaining_hint(), 0);

  MemorySource exact("skip|data", 5);
  EXPECT_EQ(InputStream(exact).remaining_hint(), 4);
}

// Bytes read already (a sample) are served from memory: the source
// beneath is asked only for what follows them, whatever the sizes of the
// reads, and the stream gets every byte once.
TEST(PrereadSource, TheHeadComesFromMemoryAndTheRestFromBeneath) {
  class Beneath : public MemorySource {
   public:
    using MemorySource::MemorySource;
    long read_at(int64_t offset, uint8_t* buf, size_t n) override {
      lowest = std::min(lowest, offset);
      ++reads;
      return MemorySource::read_at(offset, buf, n);
    }
    int64_t lowest = INT64_MAX;
    int reads = 0;
  };
  const std::string bytes = numbered_bytes(100000);
  const int64_t start = 3;
  for (size_t head : {size_t{0}, size_t{1}, size_t{4095}, size_t{65536}, bytes.size() - start}) {
    Beneath beneath(bytes, start);
    const std::string sample = bytes.substr(start, head);
    PrereadSource source(beneath, reinterpret_cast<const uint8_t*>(sample.data()), sample.size());
    EXPECT_EQ(source.start_offset(), start);
    EXPECT_EQ(source.size_when_opened(), static_cast<int64_t>(bytes.size()));
    InputStream in(source, InputStream::kMinBufferSize);
    std::string got;
    for (int c; (c = in.get()) >= 0;) got.push_back(static_cast<char>(c));
    EXPECT_EQ(got, bytes.substr(start)) << head;
    EXPECT_GE(beneath.lowest, start + static_cast<int64_t>(head)) << head;
    // A read that begins in the head ends where it ends; one back into it
    // is served again from memory.
    uint8_t buf[16];
    if (head > 0) {
      const int reads = beneath.reads;
      const int64_t last = start + static_cast<int64_t>(head) - 1;
      EXPECT_EQ(source.read_at(last, buf, sizeof buf), 1);
      EXPECT_EQ(buf[0], expected_byte(last));
      EXPECT_EQ(beneath.reads, reads);
    }
  }
}

// A search that looks far ahead and comes back reads each place once: the
// data before a far seek stays in a second buffer, and only the older of
// the two gives way to a third place.
TEST(InputStream, GoingBackAndForthBetweenTwoPlacesReadsEachOnce) {
  const size_t size = InputStream::kMinBufferSize;
  CountingSource src(numbered_bytes(size * 10));
  InputStream in(src, size);
  const int64_t near = 100, far = static_cast<int64_t>(size) * 5, third = static_cast<int64_t>(size) * 8;
  in.seek(near);
  EXPECT_EQ(in.get(), expected_byte(near));
  in.seek(far);
  EXPECT_EQ(in.get(), expected_byte(far));
  int reads = src.reads;
  for (int i = 0; i < 3; ++i) {
    in.seek(near + i);
    EXPECT_EQ(in.get(), expected_byte(near + i));
    in.seek(far + i);
    EXPECT_EQ(in.get(), expected_byte(far + i));
  }
  EXPECT_EQ(src.reads, reads);
  in.seek(third);  // the buffer at `near` gives way
  EXPECT_EQ(in.get(), expected_byte(third));
  in.seek(far);
  EXPECT_EQ(in.get(), expected_byte(far));
  EXPECT_EQ(src.reads, reads + 1);
  in.seek(near);
  EXPECT_EQ(in.get(), expected_byte(near));
  EXPECT_EQ(src.reads, reads + 2);
}

TEST(InputStream, StartsAtTheSourceStartOffset) {
  MemorySource src("skip|data", 5);
  InputStream in(src);
  EXPECT_EQ(in.tell(), 5);
  EXPECT_EQ(in.get(), 'd');
}

TEST(InputStream, ReadErrorLooksLikeTheEndAndIsFlagged) {
  CountingSource src(numbered_bytes(InputStream::kMinBufferSize * 2));
  src.fail_from = InputStream::kMinBufferSize + 10;
  InputStream in(src, InputStream::kMinBufferSize);
  int64_t n = 0;
  while (in.get() >= 0) ++n;
  EXPECT_EQ(n, src.fail_from);
  EXPECT_TRUE(in.read_error());
}

TEST(InputStream, NothingIsReadAfterAReadError) {
  const int64_t size = InputStream::kMinBufferSize;
  CountingSource src(numbered_bytes(static_cast<size_t>(size) * 4));
  src.fail_from = size * 2;
  src.fail_once = true;
  InputStream in(src, InputStream::kMinBufferSize);
  while (in.get() >= 0) {
  }
  ASSERT_TRUE(in.read_error());
  // Bytes still buffered are served; the source is not asked again, so the
  // input ends at the error even when a retry would have succeeded.
  in.seek(size * 2 - 1);
  EXPECT_EQ(in.get(), expected_byte(size * 2 - 1));
  EXPECT_EQ(in.get(), -1);
  in.seek(1);
  EXPECT_EQ(in.get(), -1);
}

TEST(InputStream, AHoldCloseBehindStaysBufferedAcrossARefill) {
  const size_t size = InputStream::kMinBufferSize;
  for (int64_t back : {int64_t{1000}, int64_t{10000}}) {  // within an eighth of the buffer, or not
    CountingSource src(numbered_bytes(size * 3));
    InputStream in(src, size);
    ASSERT_TRUE(in.fill(0));
    in.skip(in.available());
    const int64_t held = in.tell() - back;
    in.hold(held);
    ASSERT_TRUE(in.fill(in.tell()));  // the caller keeps nothing; the hold may
    int reads = src.reads;
    in.seek(held);
    EXPECT_EQ(in.get(), expected_byte(held));
    EXPECT_EQ(src.reads, back == 1000 ? reads : reads + 1) << back;
  }
}

TEST(InputStream, APinnedRangeStaysAtHandAfterRefillsAndSeeks) {
  const std::string bytes = numbered_bytes(1000);
  CountingSource src(bytes);
  InputStream in(src, 100);
  size_t readable = 0;
  auto at = [&](int64_t from, int64_t to) {
    const uint8_t* d = in.pinned(from, to, readable);
    return d ? std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(to - from))
             : std::string("gone");
  };
  for (int i = 0; i < 50; ++i) in.get();
  in.pin(20, 30);
  EXPECT_EQ(at(20, 30), bytes.substr(20, 10));
  EXPECT_EQ(readable, 80u);  // up to the end of the buffer's storage
  for (int i = 0; i < 300; ++i) in.get();  // refills let the buffer move past it
  EXPECT_EQ(at(20, 30), bytes.substr(20, 10));
  EXPECT_EQ(readable, 10u);
  EXPECT_EQ(at(40, 45), "gone");  // not pinned
  in.pin(340, 350);
  in.seek(900);  // far away: the buffer starts again there
  EXPECT_EQ(in.get(), expected_byte(900));
  EXPECT_EQ(at(340, 350), bytes.substr(340, 10));
  in.unpin();
  EXPECT_EQ(at(340, 350), "gone");
}

// Reading in place (a mapped file) and reading into the buffer are the same
// stream to its reader: random runs of every operation on both, with tiny
// buffers, see the same bytes, also where what is held in place ends and
// the rest is read (a file that grew after it was mapped).
TEST(InputStream, ReadingInPlaceGivesWhatReadingIntoTheBufferGives) {
  const std::string bytes = numbered_bytes(600);
  auto text = [](const uint8_t* d, int64_t from, int64_t to) {
    return d ? std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(to - from)) : std::string("gone");
  };
  for (size_t buffer : {size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
    for (size_t in_place : {SIZE_MAX, size_t{250}}) {
      for (unsigned seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(::testing::Message() << "buffer " << buffer << " in place " << in_place << " seed " << seed);
        MemorySource plain(bytes);
        testing::InPlaceSource placed(bytes, in_place);
        InputStream a(plain, buffer);
        InputStream b(placed, buffer);
        a.set_line_ends(LineEndRule::kCrOrLoneLf);
        b.set_line_ends(LineEndRule::kCrOrLoneLf);
        std::mt19937 rng(seed);
        auto below = [&](uint32_t n) { return static_cast<int64_t>(rng() % n); };
        int64_t pin_from = -1, pin_to = -1;
        for (int step = 0; step < 400; ++step) {
          switch (rng() % 9) {
            case 0:
            case 1:
              for (int64_t k = below(20); k >= 0; --k) ASSERT_EQ(a.get(), b.get());
              break;
            case 2: {
              const int64_t keep_from = std::max<int64_t>(a.tell() - below(40), 0);
              ASSERT_EQ(a.fill(keep_from), b.fill(keep_from));
              if (a.available() > 0) {
                ASSERT_EQ(a.data()[0], b.data()[0]);
              }
              break;
            }
            case 3:
              if (size_t n = std::min(a.available(), b.available())) {
                const auto k = static_cast<size_t>(below(static_cast<uint32_t>(n)) + 1);
                a.skip(k);
                b.skip(k);
              }
              break;
            case 4: {
              const int64_t to = below(650);
              a.seek(to);
              b.seek(to);
              break;
            }
            case 5: {
              const int64_t held = rng() % 4 == 0 ? InputStream::kNoHold : std::max<int64_t>(a.tell() - below(60), 0);
              ASSERT_EQ(a.hold(held), b.hold(held));
              break;
            }
            case 6: {
              // A pin of bytes both hold now.
              const int64_t from = std::max(a.buffer_start(), b.buffer_start());
              const int64_t end = std::min(a.buffer_end(), b.buffer_end());
              if (end <= from || rng() % 3 == 0) {
                a.unpin();
                b.unpin();
                pin_from = pin_to = -1;
                break;
              }
              pin_from = from + below(static_cast<uint32_t>(end - from));
              pin_to = pin_from + below(static_cast<uint32_t>(end - pin_from)) + 1;
              a.pin(pin_from, pin_to);
              b.pin(pin_from, pin_to);
              break;
            }
            case 7:
              ASSERT_EQ(a.byte_before(), b.byte_before());
              if (const int at = a.byte_before(a.tell()); at != InputStream::kNotAtHand) {
                ASSERT_EQ(at, b.byte_before(b.tell()));
              }
              break;
            case 8:
              if (const int64_t from = b.buffer_start(), to = b.buffer_end(); to > from) {
                ASSERT_EQ(text(b.buffered(from, to), from, to), bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
              }
              break;
          }
          ASSERT_EQ(a.tell(), b.tell());
          ASSERT_EQ(a.read_error(), b.read_error());
          if (pin_from >= 0) {
            size_t ra = 0, rb = 0;
            const std::string want = bytes.substr(static_cast<size_t>(pin_from), static_cast<size_t>(pin_to - pin_from));
            ASSERT_EQ(text(a.pinned(pin_from, pin_to, ra), pin_from, pin_to), want);
            ASSERT_EQ(text(b.pinned(pin_from, pin_to, rb), pin_from, pin_to), want);
            ASSERT_GE(rb, static_cast<size_t>(pin_to - pin_from));
          }
        }
        if (in_place == SIZE_MAX) {
          EXPECT_EQ(placed.copied, 0u);  // nothing was read into the buffer
        }
      }
    }
  }
}

// Memory bytes that remember the lowest offset the stream may still go back
// to, as a source that cannot seek is told it.
class ReleaseSource : public MemorySource {
 public:
  explicit ReleaseSource(std::string bytes) : MemorySource(std::move(bytes)) {}
  void release_before(int64_t offset) override { released.push_back(offset); }
  int64_t last() const { return released.empty() ? -1 : released.back(); }
  std::vector<int64_t> released;
};

TEST(InputStream, FillReleasesUpToKeepFromOrTheHoldWhenLower) {
  ReleaseSource src(numbered_bytes(1000));
  InputStream in(src, 100);
  ASSERT_TRUE(in.fill(0));
  in.skip(in.available());
  ASSERT_TRUE(in.fill(60));
  EXPECT_EQ(src.last(), 60);
  in.skip(in.available());
  {
    ReadHold hold(in, 30);
    {
      ReadHold later(in, 150);  // a later hold does not lift the earlier one
      ASSERT_TRUE(in.fill(in.tell()));
      EXPECT_EQ(src.last(), 30);
    }
    in.skip(in.available());
    ASSERT_TRUE(in.fill(in.tell()));
    EXPECT_EQ(src.last(), 30);
  }
  in.skip(in.available());
  ASSERT_TRUE(in.fill(250));
  EXPECT_EQ(src.last(), 250);
}

TEST(InputStream, RefillsThroughGetReleaseOnlyWhatTheReaderNamed) {
  ReleaseSource src(numbered_bytes(1000));
  InputStream in(src, 100);
  for (int i = 0; i < 350; ++i) in.get();
  for (int64_t r : src.released) EXPECT_LT(r, 0);  // nothing let go
  in.release_before(120);
  for (int i = 0; i < 100; ++i) in.get();
  EXPECT_EQ(src.last(), 120);
  {
    ReadHold hold(in, 110);
    for (int i = 0; i < 100; ++i) in.get();
    EXPECT_EQ(src.last(), 110);
  }
}

class UpperFilter : public TextFilter {
 public:
  void convert(std::string_view text, std::string& out) override {
    for (char c : text) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c);
  }
};

TEST(OutputStream, TextModeTranslatesEveryLineFeedNamesIncluded) {
  StringSink sink;
  {
    OutputStream out(sink, 4);
    out.write("a\nb");
    out.put('\n');
    out.write_name("dir\nname");
    out.set_text_mode(true);
    out.write("a\nb");
    out.put('\n');
    out.write_name("dir\nname");
  }
  EXPECT_EQ(sink.bytes,
            "a\nb\ndir\nname"
            "a\r\nb\r\ndir\r\nname");
}

TEST(OutputStream, NamesBypassTheFilter) {
  StringSink sink;
  UpperFilter upper;
  OutputStream out(sink);
  out.set_filter(&upper);
  out.write("text ");
  out.write_name("name");
  out.flush();
  EXPECT_EQ(sink.bytes, "TEXT name");
}

TEST(OutputStream, DroppingAPartialLineKeepsTheWholeLines) {
  StringSink sink;
  OutputStream out(sink);
  out.write("one\r\ntwo\r\nthr");
  out.drop_partial_line();
  out.write("x\r\n");
  out.flush();
  out.write("cut");
  out.drop_partial_line();  // nothing whole is buffered: all goes
  out.flush();
  EXPECT_EQ(sink.bytes, "one\r\ntwo\r\nx\r\n");
}

TEST(OutputStream, ARememberedFailureDropsWhatFollows) {
  struct FailingSink : ByteSink {
    void write(const uint8_t*, size_t) override {
      ++calls;
      throw WriteError{};
    }
    int calls = 0;
  } sink;
  OutputStream out(sink, 4);
  out.set_remember_failures(true);
  out.write("message\n");  // longer than the buffer: straight to the sink
  EXPECT_TRUE(out.failed());
  out.write("more");
  out.flush();
  EXPECT_EQ(sink.calls, 1);
}

// Keeps back a trailing lead byte until the next text, as a converter of
// two-byte characters does.
class HoldingFilter : public TextFilter {
 public:
  void convert(std::string_view text, std::string& out) override {
    std::string all = held_ + std::string(text);
    held_.clear();
    if (!all.empty() && static_cast<uint8_t>(all.back()) == 0x82) {
      held_ = all.substr(all.size() - 1);
      all.pop_back();
    }
    out += all;
  }
  void finish(std::string& out) override {
    out += held_;
    held_.clear();
  }

 private:
  std::string held_;
};

// A filter takes text in pieces of many writes: each piece still goes
// through the filter it was written under, before a name, a dropped
// partial line or a change of filter.
TEST(OutputStream, FilteredTextKeepsItsPlaceAmongNamesDropsAndFilters) {
  StringSink sink;
  UpperFilter upper;
  HoldingFilter holding;
  OutputStream out(sink);
  out.set_filter(&upper);
  out.write("ab");
  out.write("cd\r\n");
  out.write_name("nm");
  out.write("ef");
  out.set_filter(&holding);
  out.write("gh\r\nij");
  out.drop_partial_line();
  out.write("kl\r\n");
  out.set_filter(nullptr);
  out.write("mn");
  EXPECT_EQ(sink.bytes, "");
  out.flush();
  EXPECT_EQ(sink.bytes, "ABCD\r\nnmEFgh\r\nkl\r\nmn");
}

// Upper-cases into the stream's own buffer, keeping back a trailing lead
// byte as HoldingFilter does.
class UpperInRoom : public TextFilter {
 public:
  void convert(std::string_view text, std::string& out) override {
    const size_t base = out.size();
    out.resize(base + most_bytes(text.size()));
    out.resize(static_cast<size_t>(convert_to(text, out.data() + base) - out.data()));
  }
  char* convert_to(std::string_view text, char* room) override {
    for (char c : held_ + std::string(text)) *room++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    held_.clear();
    if (!text.empty() && static_cast<uint8_t>(text.back()) == 0x82) held_ = *--room;
    return room;
  }
  void finish(std::string& out) override {
    out += held_;
    held_.clear();
  }

 private:
  std::string held_;
};

// A filter that writes into the buffer gets pieces cut to the room left,
// anywhere in the text: what reaches the sink is the whole text converted,
// in writes no longer than the buffer.
TEST(OutputStream, AFilterWritingIntoTheBufferGetsPiecesThatFit) {
  struct Sink : ByteSink {
    void write(const uint8_t* data, size_t n) override {
      bytes.append(reinterpret_cast<const char*>(data), n);
      longest = std::max(longest, n);
    }
    std::string bytes;
    size_t longest = 0;
  } sink;
  std::string text, want;
  for (int i = 0; text.size() < 100000; ++i) {
    std::string part = i % 7 ? "line \x82" + std::to_string(i) + "\r\n" : std::string(i % 30000, 'x');
    text += part;
  }
  for (char c : text) want += c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
  UpperInRoom filter;
  const size_t buffer = 5000;
  OutputStream out(sink, buffer);
  out.set_filter(&filter);
  for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 7 % 20011) out.write(std::string_view(text).substr(at, n));
  out.flush();
  EXPECT_EQ(sink.bytes, want);
  EXPECT_LE(sink.longest, buffer);
}

TEST(OutputStream, LineFlushWritesOutEachCompletedLine) {
  StringSink sink;
  OutputStream out(sink);
  out.write("tag 1: ");
  out.set_line_flush(true);
  out.write("line");
  EXPECT_EQ(sink.bytes, "");
  out.write("\r\n");
  EXPECT_EQ(sink.bytes, "tag 1: line\r\n");
  for (char c : std::string("ab\r")) out.put(static_cast<uint8_t>(c));
  EXPECT_EQ(sink.bytes, "tag 1: line\r\n");
  out.put('\n');
  EXPECT_EQ(sink.bytes, "tag 1: line\r\nab\r\n");
  out.write("cd\r\nthe next ");  // the start of the next line waits for its end
  EXPECT_EQ(sink.bytes, "tag 1: line\r\nab\r\ncd\r\n");
  out.write("line\r\n");
  EXPECT_EQ(sink.bytes, "tag 1: line\r\nab\r\ncd\r\nthe next line\r\n");
  out.set_line_flush(false);
  out.write("more\r\n");
  EXPECT_EQ(sink.bytes, "tag 1: line\r\nab\r\ncd\r\nthe next line\r\n");
}

TEST(OutputStream, LineFlushLeavesWhatTheFilterHoldsBack) {
  StringSink sink;
  HoldingFilter filter;
  OutputStream out(sink);
  out.set_filter(&filter);
  out.set_line_flush(true);
  out.write("x\r\n\x82");
  EXPECT_EQ(sink.bytes, "x\r\n");
  out.write("\xA0\r\n");
  EXPECT_EQ(sink.bytes, "x\r\n\x82\xA0\r\n");
}

}  // namespace
}  // namespace nolk
