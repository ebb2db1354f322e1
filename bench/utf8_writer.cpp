// nolk-utf8-bench: times nolk-u8's UTF-8 writer (Utf8Output) on a file of
// code page 932 text, handed to it in writes of 16 KiB straight into room
// for them, as an output stream hands over the text it has kept. bench/run's
// case utf8-writer gives it the lines that nolk prints for the common word.
//   nolk-utf8-bench FILE [ROUNDS [narrow]]
// (narrow: without the 64-byte register steps.)
// Prints the median rate of the rounds in GB/s of text converted, then the
// bytes of UTF-8 one round wrote.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/cp932_unicode.h"
#include "u8/utf8_output.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nolk-utf8-bench FILE [ROUNDS [narrow]]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const bool wide = !(argc > 3 && std::string(argv[3]) == "narrow");
  constexpr size_t kWrite = 16 * 1024;
  std::vector<double> rates;
  std::vector<char> room(nolk::TextFilter::most_bytes(kWrite));
  size_t written = 0;
  for (int r = 0; r < rounds; ++r) {
    nolk::Utf8Output filter(wide);
    written = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < text.size(); at += kWrite) {
      char* end = filter.convert_to(std::string_view(text).substr(at, kWrite), room.data());
      written += static_cast<size_t>(end - room.data());
    }
    std::string out;
    filter.finish(out);
    written += out.size();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rates.push_back(static_cast<double>(text.size()) / took.count() / 1e9);
  }
  std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
  std::printf("%.3f GB/s %zu bytes\n", rates[rates.size() / 2], written);
  return 0;
}
