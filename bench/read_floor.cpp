// nolk-read-floor: what reading costs with nothing searched, the floor that
// bench/run times nolk and rg against: opens, reads to its end (with pread,
// 256 KiB at a time, as nolk does) and closes every file, on as many threads
// as asked, each thread taking the next file. Linux only, as the bench is.
//   nolk-read-floor [-j THREADS] FILE...
//   nolk-read-floor [-j THREADS] -0 LIST   (LIST: file names, each ended by NUL)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  unsigned threads = 1;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "-0") == 0 && i + 1 < argc) {
      std::ifstream list(argv[++i], std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
      for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) names.push_back(all.substr(at, end - at));
        at = end + 1;
      }
    } else {
      names.push_back(argv[i]);
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<unsigned long long> total{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    // Page-aligned, as the stream's buffer is: the kernel copies into an
    // unaligned buffer markedly slower.
    std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::aligned_alloc(4096, 256 * 1024)), &std::free);
    unsigned long long bytes = 0;
    for (size_t k; (k = next.fetch_add(1)) < names.size();) {
      int fd = open(names[k].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        failed = true;
        continue;
      }
      off_t at = 0;
      for (ssize_t n; (n = pread(fd, buf.get(), 256 * 1024, at)) > 0; at += n) bytes += static_cast<unsigned long long>(n);
      close(fd);
    }
    total += bytes;
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failed) {
    std::fprintf(stderr, "nolk-read-floor: a file could not be opened\n");
    return 2;
  }
  return 0;
}
