// Any bytes through each decoder: the view decoded at once equals the view
// read through a decoding source with a random chunk size, random reads and
// chunks decoded on up to four threads,
// every stored byte is used, the view holds NUL bytes only in its marks, and
// a mark names a code point. A source that passes over text (ViewSkip, a
// few usable characters, one the anchor) gives the lines of the whole view,
// each as it is or with marks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "input/cp932_unicode.h"
#include "input/decoding_source.h"

using namespace nolk;

namespace {

void check_marks(const std::string& view) {
  const auto* p = reinterpret_cast<const uint8_t*>(view.data());
  for (size_t i = 0; i < view.size();) {
    if (p[i] != kViewMark) {
      ++i;
      continue;
    }
    if (i + 1 >= view.size()) fuzz::fail("a mark is cut");
    if (p[i + 1] == kViewNul) {
      i += 2;
      continue;
    }
    if ((p[i + 1] != kViewForeign && p[i + 1] != kViewStored) || i + kViewForeignBytes > view.size()) {
      fuzz::fail("a mark is whole");
    }
    // A stored mark stands before a character.
    if (p[i + 1] == kViewStored && (i + kViewForeignBytes >= view.size() || p[i + kViewForeignBytes] == kViewMark)) {
      fuzz::fail("a stored mark's character");
    }
    for (size_t k = 2; k < kViewForeignBytes; k += 2) {
      if (p[i + k] != kViewMark || p[i + k + 1] < kViewPieceFirst || p[i + k + 1] > kViewPieceLast) {
        fuzz::fail("a foreign mark's pieces");
      }
    }
    if (foreign_code_point(p + i) > 0x10FFFF) fuzz::fail("a code point");
    i += kViewForeignBytes;
  }
}

// Lines at CR.
std::vector<std::string> lines_of(const std::string& view) {
  std::vector<std::string> lines(1);
  for (char c : view) {
    if (c == '\r') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

void check_skip(Encoding e, const std::string& stored, const std::string& whole, const std::vector<uint8_t>& usable,
                size_t chunk, size_t read_size) {
  ViewSkip skip;
  for (uint16_t c : {uint16_t{0}, uint16_t{'\r'}, uint16_t{'\n'}}) skip.usable_codes[c >> 6] |= uint64_t{1} << (c & 63);
  for (uint8_t b : usable) {
    const uint16_t c = b < 0x80 ? b : static_cast<uint16_t>(0x8200 | b);  // ASCII, or hiragana and more
    skip.usable_codes[c >> 6] |= uint64_t{1} << (c & 63);
  }
  skip.anchor_codes = {usable[0] < 0x80 ? uint16_t{usable[0]} : static_cast<uint16_t>(0x8200 | usable[0])};
  // Line feeds end lines too, now and then: regions widen to them.
  skip.lf_ends_lines = usable.size() > 1 && (usable[1] & 1);
  if (!prepare_view_skip(skip)) return;
  MemorySource raw(stored);
  DecodingSource source(raw, e);
  source.set_chunk_bytes(std::min(chunk, stored.size()));
  source.set_skip(&skip);
  std::string got;
  std::vector<uint8_t> buf(read_size);
  for (long n; (n = source.read_at(static_cast<int64_t>(got.size()), buf.data(), buf.size())) > 0;) {
    got.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    if (got.size() > 8 * stored.size() + 8) fuzz::fail("a view passed over is bounded");
  }
  const std::vector<std::string> want = lines_of(whole), have = lines_of(got);
  if (want.size() != have.size()) fuzz::fail("passing over keeps every line end");
  // A line where text was passed over holds a mark, and under -L its line
  // feeds (else the view keeps a mark and the CRs of each stretch passed
  // over: such a line may be empty).
  std::string mark(kViewForeignBytes, '\0');
  mark[1] = static_cast<char>(kViewForeign);
  mark[3] = static_cast<char>(kViewPieceFirst + ((kReplacementChar >> 14) & 0x7F));
  mark[5] = static_cast<char>(kViewPieceFirst + ((kReplacementChar >> 7) & 0x7F));
  mark[7] = static_cast<char>(kViewPieceFirst + (kReplacementChar & 0x7F));
  for (size_t i = 0; i < want.size(); ++i) {
    if (have[i] == want[i]) continue;
    if (!skip.lf_ends_lines) {
      if (!have[i].empty() && have[i].find(mark) == std::string::npos) fuzz::fail("a line that differs was passed over");
      continue;
    }
    if (std::count(have[i].begin(), have[i].end(), '\n') != std::count(want[i].begin(), want[i].end(), '\n')) {
      fuzz::fail("a line passed over keeps its line feeds");
    }
    if (have[i].find(mark) == std::string::npos) fuzz::fail("a line that differs was passed over");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const Encoding e = static_cast<Encoding>(fdp.ConsumeIntegralInRange<int>(1, 5));
  const size_t chunk = fdp.ConsumeIntegralInRange<size_t>(1, 64);
  const size_t read_size = fdp.ConsumeIntegralInRange<size_t>(1, 1024);
  const unsigned threads = fdp.ConsumeIntegralInRange<unsigned>(1, DecodingSource::kMostThreads);
  const auto usable = fdp.ConsumeBytes<uint8_t>(4);
  const std::string stored = fdp.ConsumeRemainingBytesAsString();

  DecodeState state;
  std::string whole;
  size_t used = decode_to_view(e, state, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), true, whole);
  if (used != stored.size()) fuzz::fail("every stored byte is used");
  check_marks(whole);
  DecodeState one_at_a_time{.vectors = false};
  std::string scalar;
  decode_to_view(e, one_at_a_time, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), true, scalar);
  if (scalar != whole) fuzz::fail("the vector steps give the view of the steps one character at a time");
  DecodeState narrow{.wide = false};
  std::string steps_32;
  decode_to_view(e, narrow, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), true, steps_32);
  if (steps_32 != whole) fuzz::fail("the 32-byte steps give the view of the 64-byte steps");

  MemorySource raw(stored);
  DecodingSource source(raw, e);
  source.set_chunk_bytes(chunk);
  source.set_threads(threads);
  std::string got;
  std::vector<uint8_t> buf(read_size);
  for (long n; (n = source.read_at(static_cast<int64_t>(got.size()), buf.data(), buf.size())) > 0;) {
    got.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    if (got.size() > 8 * stored.size() + 8) fuzz::fail("the view is bounded");
  }
  if (got != whole) fuzz::fail("a source gives the view decoded at once");
  // Back to the start: the chunks are decoded again.
  if (!whole.empty()) {
    long n = source.read_at(0, buf.data(), buf.size());
    if (n <= 0 || std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n)) !=
                      whole.substr(0, static_cast<size_t>(n))) {
      fuzz::fail("a read back gives the same view");
    }
  }
  if (!usable.empty()) check_skip(e, stored, whole, usable, chunk, read_size);
  return 0;
}
