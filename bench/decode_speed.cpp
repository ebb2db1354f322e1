// nolk-decode-bench: times the decoders of DecodingSource on a file, handed
// to them in pieces of 64 KiB as a DecodingSource reads its chunks, into a
// view buffer as the reader's.
//   nolk-decode-bench FILE ENCODING [ROUNDS [scalar|narrow]]
// (ENCODING as --encoding names it; scalar: one character at a time, without
// the vector steps; narrow: vector steps of 32 bytes at most.) Prints the
// median rate of the rounds in GB/s of stored text, then the view bytes one
// round wrote.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "input/decoding_source.h"
#include "input/encoding.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: nolk-decode-bench FILE ENCODING [ROUNDS [scalar|narrow]]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const std::optional<nolk::EncodingChoice> choice = nolk::encoding_choice_named(argv[2]);
  if (!choice || choice->detect) {
    std::fprintf(stderr, "unknown encoding %s\n", argv[2]);
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  const std::string steps = argc > 4 ? argv[4] : "";
  const bool vectors = steps != "scalar", wide = steps != "narrow";
  constexpr size_t kPiece = nolk::DecodingSource::kChunkBytes;
  auto view = std::make_unique<uint8_t[]>(nolk::view_bytes_at_most(kPiece));
  const auto* stored = reinterpret_cast<const uint8_t*>(text.data());
  std::vector<double> rates;
  size_t written = 0;
  for (int r = 0; r < rounds; ++r) {
    nolk::DecodeState state{.vectors = vectors, .wide = wide};
    written = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < text.size();) {
      const size_t n = std::min(kPiece, text.size() - at);
      size_t got = 0;
      const size_t used = nolk::decode_into(choice->encoding, state, stored + at, n, at + n == text.size(), view.get(), got);
      if (used == 0) break;
      at += used;
      written += got;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rates.push_back(static_cast<double>(text.size()) / took.count() / 1e9);
  }
  std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
  std::printf("%.3f GB/s %zu bytes\n", rates[rates.size() / 2], written);
  return 0;
}
