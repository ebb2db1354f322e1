// A regular file mapped into memory read-only, so that its bytes are read in
// place rather than copied into a buffer (POSIX).
//
// A page of the mapping that the system cannot give (the file was cut
// shorter after it was mapped, or the disk failed) would stop the process
// with SIGBUS. A handler installed with the first mapping maps zero pages
// over the rest of that mapping instead and marks it faulted; the reader
// reads NUL bytes from there on until it asks faulted() and fails the read.
// Nothing runs for this while no such fault happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nolk {

class MappedFile {
 public:
  // The first `size` bytes of the file `fd`, mapped; null when the system
  // will not map them (too little address space, a file system that
  // cannot) or all the mappings the handler watches are in use.
  static std::unique_ptr<MappedFile> map(int fd, size_t size);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Whether a page could not be had since the file was mapped.
  bool faulted() const;
  // The reader reads on up to `end` and seldom goes back far: the pages
  // more than kKeptBehind before it are let go of (a later read faults
  // them in again from the page cache), so that what the process holds
  // stays bounded however large the file, and however far back the reader
  // keeps what it may read again.
  void reading_to(size_t end);
  static constexpr size_t kKeptBehind = 2u << 20;

 private:
  MappedFile(const uint8_t* data, size_t size, size_t slot) : data_(data), size_(size), slot_(slot) {}
  const uint8_t* data_;
  size_t size_;
  size_t slot_;          // the handler's record of this mapping
  size_t let_go_ = 0;    // the pages before this offset were let go of
};

}  // namespace nolk
