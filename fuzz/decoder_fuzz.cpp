// Any bytes through each decoder: the view decoded at once equals the view
// read through a decoding source with a random chunk size, random reads and
// chunks decoded on up to four threads,
// every stored byte is used, the view holds NUL bytes only in its marks, and
// a mark names a code point.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const Encoding e = static_cast<Encoding>(fdp.ConsumeIntegralInRange<int>(1, 5));
  const size_t chunk = fdp.ConsumeIntegralInRange<size_t>(1, 64);
  const size_t read_size = fdp.ConsumeIntegralInRange<size_t>(1, 1024);
  const unsigned threads = fdp.ConsumeIntegralInRange<unsigned>(1, DecodingSource::kMostThreads);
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
  return 0;
}
