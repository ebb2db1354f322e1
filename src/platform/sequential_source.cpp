#include "platform/sequential_source.h"

#include <algorithm>

#include "platform/sequential_io.h"

namespace nolk {

namespace {

// Blocks are a fraction of the memory bound, so that a small bound (in tests)
// spills in small steps, and at most this size.
constexpr size_t kMaxBlock = 256 * 1024;
// Released bytes of the temporary file are given back in steps of this size.
constexpr int64_t kPunchStep = 1 << 20;
// Blocks kept for reuse; they count as held.
constexpr size_t kSpareBlocks = 1;

}  // namespace

SequentialSource::SequentialSource(int fd, bool owns, Options options)
    : fd_(fd),
      owns_(owns),
      memory_bound_(std::max<size_t>(options.memory_bound, 1)),
      block_size_(std::clamp<size_t>(memory_bound_ / 8, 1, kMaxBlock)),
      temp_dir_(options.temp_dir.empty() ? temp_directory() : std::move(options.temp_dir)),
      budget_(options.budget ? *options.budget : shared_budget()) {
  // A larger pipe lets the writer run further ahead between two reads: fewer
  // wake-ups on both sides. Not a pipe, or not allowed: nothing changes.
  seqio::widen_pipe(fd_);
}

KeepBudget& SequentialSource::shared_budget() {
  static KeepBudget budget(kDefaultMemoryBound);
  return budget;
}

SequentialSource::~SequentialSource() {
  if (allocated_ > kOwnBlocks) budget_.give((allocated_ - kOwnBlocks) * block_size_);
  if (tmp_fd_ >= 0) seqio::close(tmp_fd_);
  if (owns_) seqio::close(fd_);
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
  Block b = std::make_unique_for_overwrite<uint8_t[]>(block_size_);
  // Past the source's own blocks the budget pays (over it, when a source
  // that holds nothing it could spill needs a block to read on).
  if (allocated_ >= kOwnBlocks && !prepaid_) budget_.charge(block_size_);
  prepaid_ = false;
  ++allocated_;
  return b;
}

bool SequentialSource::room_for_block() {
  if (!spare_.empty() || allocated_ < kOwnBlocks) return true;
  prepaid_ = budget_.take(block_size_);
  return prepaid_;
}

void SequentialSource::drop_block(Block block) {
  if (spare_.size() < kSpareBlocks) {
    spare_.push_back(std::move(block));
    return;
  }
  block.reset();
  if (allocated_-- > kOwnBlocks) budget_.give(block_size_);
}

long SequentialSource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  if (n == 0) return 0;
  if (offset < released_) {
    fail(seqio::cannot_seek_error());  // the bytes are gone: the input cannot seek back to them
    return -1;
  }
  while (offset >= arrived_) {
    if (failed_) return -1;
    if (at_end_) return 0;
    pull();
  }
  if (offset < mem_start_) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), mem_start_ - offset));
    int error = 0;
    long got = seqio::read_at(tmp_fd_, buf, want, offset - file_base_, error);
    if (got > 0) return got;
    fail(got < 0 ? error : seqio::short_file_error());  // the file is shorter than what was written to it
    return -1;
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
    if (!blocks_.empty() && ((blocks_.size() + 1) * block_size_ > memory_bound_ || !room_for_block()) &&
        !spill()) {
      return false;
    }
    blocks_.push_back(new_block());
    used = 0;
  }
  int error = 0;
  long got = seqio::read_some(fd_, blocks_.back().get() + used, block_size_ - used, error);
  if (got > 0) {
    arrived_ += got;
    return true;
  }
  if (got < 0) {
    fail(error);
  } else {
    at_end_ = true;
  }
  if (used == 0) {
    Block unused = std::move(blocks_.back());
    blocks_.pop_back();
    drop_block(std::move(unused));
  }
  return false;
}

bool SequentialSource::open_temp() {
  int error = 0;
  int fd = seqio::open_temp(temp_dir_, error);
  // Out of descriptors: another input under way may let one go.
  while (fd < 0 && seqio::out_of_descriptors(error) && descriptor_wait_ && descriptor_wait_()) {
    fd = seqio::open_temp(temp_dir_, error);
  }
  if (fd < 0) fail_spill(error);
  tmp_fd_ = fd;
  return true;
}

void SequentialSource::fail_spill(int errnum) {
  fail(errnum);
  throw SpillFailed{temp_dir_, reason_};
}

// Moves every block, all of them full, to the end of the temporary file.
bool SequentialSource::spill() {
  if (tmp_fd_ < 0 && !open_temp()) return false;
  if (file_start_ == mem_start_) file_base_ = file_start_;  // the file is empty: begin it here
  while (!blocks_.empty()) {
    int error = 0;
    if (!seqio::write_all_at(tmp_fd_, blocks_.front().get(), block_size_, mem_start_ - file_base_, error)) {
      fail_spill(error);
    }
    Block done = std::move(blocks_.front());
    blocks_.pop_front();
    drop_block(std::move(done));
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
    Block done = std::move(blocks_.front());
    blocks_.pop_front();
    drop_block(std::move(done));
    mem_start_ += static_cast<int64_t>(block_size_);
  }
  if (file_released) {
    // Nothing in the file is wanted any more: it starts again empty.
    // Should that fail, later spills write over the old bytes.
    if (file_had_bytes) seqio::truncate(tmp_fd_);
    file_base_ = file_start_ = mem_start_;
    punched_ = 0;
    return;
  }
  file_start_ = released_;
  int64_t upto = (released_ - file_base_) / kPunchStep * kPunchStep;
  if (upto > punched_) {
    // Best effort: a file system without holes keeps the bytes until the
    // file starts again. Not tried again for these bytes.
    seqio::give_back(tmp_fd_, punched_, upto);
    punched_ = upto;
  }
}

}  // namespace nolk
