#include "platform/sequential_source.h"

#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace nolk {

std::string system_reason(int errnum) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* text = c_locale ? ::strerror_l(errnum, c_locale) : nullptr;
  if (text && *text) return text;
  return "error " + std::to_string(errnum);
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

namespace {

// Blocks are a fraction of the memory bound, so that a small bound (in tests)
// spills in small steps, and at most this size.
constexpr size_t kMaxBlock = 256 * 1024;
// Released bytes of the temporary file are given back in steps of this size.
constexpr int64_t kPunchStep = 1 << 20;
constexpr size_t kSpareBlocks = 4;
constexpr size_t kPipeSize = 1 << 20;

}  // namespace

SequentialSource::SequentialSource(int fd, bool owns, Options options)
    : fd_(fd),
      owns_(owns),
      memory_bound_(std::max<size_t>(options.memory_bound, 1)),
      block_size_(std::clamp<size_t>(memory_bound_ / 8, 1, kMaxBlock)),
      temp_dir_(options.temp_dir.empty() ? temp_directory() : std::move(options.temp_dir)) {
  // A larger pipe lets the writer run further ahead between two reads: fewer
  // wake-ups on both sides. Not a pipe, or not allowed: nothing changes.
  ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kPipeSize));
}

SequentialSource::~SequentialSource() {
  if (tmp_fd_ >= 0) ::close(tmp_fd_);
  if (owns_) ::close(fd_);
}

void SequentialSource::fail(int errnum) {
  failed_ = true;
  reason_ = system_reason(errnum);
}

SequentialSource::Block SequentialSource::new_block() {
  if (!spare_.empty()) {
    Block b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  return std::make_unique_for_overwrite<uint8_t[]>(block_size_);
}

long SequentialSource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  if (n == 0) return 0;
  if (offset < released_) {
    fail(ESPIPE);  // the bytes are gone: the input cannot seek back to them
    return -1;
  }
  while (offset >= arrived_) {
    if (failed_) return -1;
    if (at_end_) return 0;
    pull();
  }
  if (offset < mem_start_) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), mem_start_ - offset));
    for (;;) {
      ssize_t got = ::pread(tmp_fd_, buf, want, static_cast<off_t>(offset - file_base_));
      if (got > 0) return static_cast<long>(got);
      if (got < 0 && errno == EINTR) continue;
      fail(got < 0 ? errno : EIO);  // the file is shorter than what was written to it
      return -1;
    }
  }
  size_t from = static_cast<size_t>(offset - mem_start_);
  const Block& block = blocks_[from / block_size_];
  size_t within = from % block_size_;
  size_t count = std::min({n, block_size_ - within, static_cast<size_t>(arrived_ - offset)});
  std::copy_n(block.get() + within, count, buf);
  return static_cast<long>(count);
}

// One read of the descriptor into the last block, which gets a fresh block
// when it is full; the memory goes to the temporary file first when a fresh
// block would pass the bound.
bool SequentialSource::pull() {
  size_t used = blocks_.empty() ? block_size_
                                : static_cast<size_t>(arrived_ - mem_start_) - (blocks_.size() - 1) * block_size_;
  if (used == block_size_) {
    if ((blocks_.size() + 1) * block_size_ > memory_bound_ && !blocks_.empty() && !spill()) return false;
    blocks_.push_back(new_block());
    used = 0;
  }
  for (;;) {
    ssize_t got = ::read(fd_, blocks_.back().get() + used, block_size_ - used);
    if (got > 0) {
      arrived_ += got;
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fail(errno);
    } else {
      at_end_ = true;
    }
    if (used == 0) {
      spare_.push_back(std::move(blocks_.back()));
      blocks_.pop_back();
    }
    return false;
  }
}

bool SequentialSource::open_temp() {
  int fd = ::open(temp_dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // No unnamed files there: a named one, removed at once.
    std::string name = temp_dir_ + "/nolk-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      fail(errno);
      return false;
    }
    ::unlink(name.c_str());
  }
  tmp_fd_ = fd;
  return true;
}

// Moves every block, all of them full, to the end of the temporary file.
bool SequentialSource::spill() {
  if (tmp_fd_ < 0 && !open_temp()) return false;
  if (file_start_ == mem_start_) file_base_ = file_start_;  // the file is empty: begin it here
  while (!blocks_.empty()) {
    const uint8_t* p = blocks_.front().get();
    size_t left = block_size_;
    off_t at = static_cast<off_t>(mem_start_ - file_base_);
    while (left > 0) {
      ssize_t put = ::pwrite(tmp_fd_, p, left, at);
      if (put < 0) {
        if (errno == EINTR) continue;
        fail(errno);
        return false;
      }
      p += put;
      at += put;
      left -= static_cast<size_t>(put);
    }
    if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
    mem_start_ += static_cast<int64_t>(block_size_);
  }
  return true;
}

void SequentialSource::release_before(int64_t offset) {
  offset = std::min(offset, arrived_);
  if (offset <= released_) return;
  released_ = offset;
  bool file_had_bytes = file_start_ < mem_start_;
  bool file_released = released_ >= mem_start_;
  while (!blocks_.empty() && mem_start_ + static_cast<int64_t>(block_size_) <= released_) {
    if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
    mem_start_ += static_cast<int64_t>(block_size_);
  }
  if (file_released) {
    // Nothing in the file is wanted any more: it starts again empty.
    if (file_had_bytes && ::ftruncate(tmp_fd_, 0) != 0) {
      // Harmless: later spills write over the old bytes.
    }
    file_base_ = file_start_ = mem_start_;
    punched_ = 0;
    return;
  }
  file_start_ = released_;
  int64_t upto = (released_ - file_base_) / kPunchStep * kPunchStep;
  if (upto > punched_) {
    // Best effort: a file system without holes keeps the bytes until the
    // file starts again.
    if (::fallocate(tmp_fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(punched_),
                    static_cast<off_t>(upto - punched_)) != 0) {
      // Not tried again for these bytes.
    }
    punched_ = upto;
  }
}

}  // namespace nolk
