// A byte source over a descriptor that can only be read in order: a pipe, a
// FIFO, a socket, a terminal. Bytes are read as the reader asks for them, and
// the ones it may still go back to are kept: in memory while they fit a
// bound, then in an unnamed temporary file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_source.h"

namespace nolk {

// The system's text for an error number, as the C locale words it.
std::string system_reason(int errnum);

// The directory for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string temp_directory();

// Thrown by a read when the bytes that must be kept cannot go to the
// temporary file: the input cannot be searched on, and the fault is the
// folder's, not the input's.
struct SpillFailed {
  std::string folder;
  std::string reason;
};

// What the sources of a run keep in memory together. A source that would
// pass it moves what it keeps to its temporary file instead (it never
// waits), beyond the first blocks it holds, which every source may have
// whatever the others hold, so that each can be read and searched on.
class KeepBudget {
 public:
  explicit KeepBudget(size_t bound) : bound_(bound) {}
  // Takes n bytes when they fit.
  bool take(size_t n) {
    if (used_.fetch_add(n, std::memory_order_relaxed) + n <= bound_) return true;
    used_.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  // Takes n bytes whether they fit or not.
  void charge(size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
  void give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
  size_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const size_t bound_;
  std::atomic<size_t> used_{0};
};

class SequentialSource : public ByteSource {
 public:
  static constexpr size_t kDefaultMemoryBound = 32u << 20;
  // The blocks a source may hold outside the budget.
  static constexpr size_t kOwnBlocks = 3;

  // The budget of every source that is given none: the default bound for
  // all the live inputs of the process together.
  static KeepBudget& shared_budget();

  struct Options {
    // Bytes kept in memory before they are moved to the temporary file.
    size_t memory_bound = kDefaultMemoryBound;
    // Where the temporary file is made; empty: temp_directory().
    std::string temp_dir;
    // What this source and others keep together; null: shared_budget().
    KeepBudget* budget = nullptr;
  };

  // Reads fd from its current position, which becomes offset 0; closes it at
  // the end when `owns`.
  SequentialSource(int fd, bool owns, Options options);
  SequentialSource(int fd, bool owns) : SequentialSource(fd, owns, Options{}) {}
  ~SequentialSource() override;
  SequentialSource(const SequentialSource&) = delete;
  SequentialSource& operator=(const SequentialSource&) = delete;

  // Bytes already read come from memory or the temporary file at once; a
  // read at the end of them waits for the descriptor, once, and returns what
  // that read brought. A byte before the release point cannot be had again:
  // the read fails. Throws SpillFailed when bytes that must be kept cannot
  // be written to the temporary file.
  long read_at(int64_t offset, uint8_t* buf, size_t n) override;
  void release_before(int64_t offset) override;
  std::string error_reason() const override { return reason_; }
  void set_descriptor_wait(std::function<bool()> wait) override { descriptor_wait_ = std::move(wait); }

  // For tests: the bytes held in memory and in the temporary file.
  size_t memory_held() const { return static_cast<size_t>(arrived_ - mem_start_); }
  int64_t file_held() const { return mem_start_ - file_start_; }
  bool spilled() const { return tmp_fd_ >= 0; }

 private:
  using Block = std::unique_ptr<uint8_t[]>;

  bool pull();
  bool spill();
  bool open_temp();
  void fail(int errnum);
  // Fails, and throws SpillFailed.
  [[noreturn]] void fail_spill(int errnum);
  // A block to read into: a spare one, or a new one, charged to the budget
  // beyond the source's own blocks.
  Block new_block();
  // Whether a new block fits the budget (a spare one always does).
  bool room_for_block();
  // A block no longer in use: kept as a spare, or freed.
  void drop_block(Block block);

  int fd_;
  bool owns_;
  size_t memory_bound_;
  size_t block_size_;
  std::string temp_dir_;
  std::function<bool()> descriptor_wait_;

  // The bytes read so far end at arrived_. Those from mem_start_ on are in
  // blocks_ (each block_size_ bytes, the last one filled up to arrived_);
  // those from file_start_ to mem_start_ are in the temporary file, at
  // offset - file_base_. Nothing before released_ is asked for again.
  std::deque<Block> blocks_;
  std::vector<Block> spare_;
  KeepBudget& budget_;
  size_t allocated_ = 0;   // blocks in blocks_ and spare_
  bool prepaid_ = false;   // room_for_block took the next new block's bytes
  int64_t arrived_ = 0;
  int64_t mem_start_ = 0;
  int64_t released_ = 0;
  int tmp_fd_ = -1;
  int64_t file_base_ = 0;
  int64_t file_start_ = 0;
  int64_t punched_ = 0;  // file offsets below this are given back to the system
  bool at_end_ = false;
  bool failed_ = false;
  std::string reason_;
};

}  // namespace nolk
