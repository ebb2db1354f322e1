// Output of inputs searched at once, in the order of the inputs: each input
// is numbered 0, 1, 2... in input order; what it writes to standard output
// and standard error waits in a bounded buffer of its own until its turn,
// and the input whose turn it is writes straight through. The two streams
// then receive the bytes of a run that searched the inputs one after
// another, messages in the same place among the lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"

namespace nolk {

// Thrown to an input's worker when the run has stopped (another worker
// failed): it ends the worker quietly.
struct OutputStopped {};

class OrderedOutput {
 public:
  // Bytes of one input for one stream. An input may be several parts (small
  // files that one worker searches one after another under one number),
  // each told apart for cut_short().
  struct Chunk {
    bool to_err = false;
    uint32_t part = 0;
    std::string bytes;
  };
  struct Limits {
    size_t input_bytes = 256 * 1024;       // what one input may hold before its turn
    size_t total_bytes = 16 * 1024 * 1024;  // what all of them may hold together
    size_t in_flight = 8;                  // inputs started but not yet written out
  };

  // `out` and `err` are written only by the input whose turn it is, with
  // bytes already in their final form (OutputStream::write_final).
  // `written` is told each input whose bytes have all been written, in
  // order (under the output's lock: it must be quick and call nothing here).
  OrderedOutput(OutputStream& out, OutputStream& err, const Limits& limits,
                std::function<void(uint64_t)> written = {});
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // Waits until input k may start: until fewer than `in_flight` inputs before
  // it are unwritten. False when the run has stopped, or an input before it
  // has failed.
  bool wait_to_start(uint64_t k);
  // Bytes of input k for standard output, or for standard error (a message:
  // standard output is flushed before it, and standard error after it).
  // Waits for the input's turn when they would overfill its buffer or all
  // buffers together. Throws
  // OutputStopped once the run has stopped, and whatever the streams throw.
  void write(uint64_t k, bool to_err, std::string_view bytes, uint32_t part = 0);
  // Input k has written everything; when it was its turn, the turn passes
  // on, and inputs already finished after it are written out.
  void finish(uint64_t k);
  // Bytes of an input kept by its worker (OrderedSink::hold).
  struct Kept {
    std::vector<Chunk> chunks;
    size_t bytes = 0;
    void clear() {
      chunks.clear();
      bytes = 0;
    }
  };
  // Writes the kept bytes as write() would, in order; `kept` is left empty.
  void write(uint64_t k, Kept& kept);
  // write(k, last) and then finish(k): one meeting of the workers for an
  // input's last bytes and its finish.
  void finish(uint64_t k, Kept& last);
  // Whether wait_to_start(k) would wait now.
  bool would_wait(uint64_t k) const { return !stopped_ && k <= failed_at_ && k >= turn_ + slots_.size(); }
  // Input k ended with an error: the bytes it wrote are written in its turn,
  // and then the run stops with the error, as a run of one input after
  // another would (at once when its turn has come).
  void fail(uint64_t k, std::exception_ptr error);
  // Stops the run now: every wait gives up. The first error given is kept.
  void stop(std::exception_ptr error);
  std::exception_ptr error();
  // The input, and its part, whose bytes the streams failed to take
  // (input UINT64_MAX: none); once the workers are done.
  struct Cut {
    uint64_t input = UINT64_MAX;
    uint32_t part = 0;
  };
  Cut cut_short();
  // The workers that wait here now (to start, or for room while the bounds
  // hold): none of them goes on before the turn moves.
  size_t waiting();
  // Input k's bytes will not be written: the run has stopped, or an input
  // before it failed.
  bool abandoned(uint64_t k);
  // While on, an input before its turn keeps whatever it writes, past the
  // bounds, and never waits for room: for when the input whose turn comes
  // waits for a file that only the inputs after it can let go of.
  void hold_without_bound(bool on);

 private:
  // The input of a number, and every `in_flight` numbers later: input k + in_flight
  // takes the slot once input k is written out.
  struct Slot {
    std::vector<Chunk> chunks;
    size_t bytes = 0;
    bool finished = false;
    std::exception_ptr error;  // the input failed: the run stops in its turn
    // Its input's worker waits here: to start, for room, or for its turn.
    std::condition_variable changed;
  };

  Slot& slot(uint64_t k) { return slots_[k % slots_.size()]; }
  // Input k is written out: its slot is free for input k + in_flight.
  void release(uint64_t k);
  void emit(uint64_t k, const Chunk& c) { emit(k, c.to_err, c.bytes, c.part); }
  void emit(uint64_t k, bool to_err, std::string_view bytes, uint32_t part);
  // Whether input k, before its turn, may keep `n` bytes more now.
  bool room_for(const Slot& s, size_t n) const {
    return unbounded_ || (s.bytes + n <= input_bytes_ && held_ + n <= total_bytes_);
  }
  // Called by the holder of the turn once input turn_ is finished.
  void pass_turn(std::unique_lock<std::mutex>& lock);
  void stop_locked(std::exception_ptr error);

  OutputStream& out_;
  OutputStream& err_;
  size_t input_bytes_;
  size_t total_bytes_;
  size_t held_ = 0;  // bytes in all buffers
  size_t waiting_ = 0;
  size_t waiting_for_room_ = 0;  // of waiting_: in write()
  bool unbounded_ = false;       // hold_without_bound
  std::mutex mutex_;
  std::vector<Slot> slots_;  // by input number, modulo `in_flight`
  std::function<void(uint64_t)> written_;
  // Changed under the lock; wait_to_start reads them without it first.
  std::atomic<uint64_t> turn_ = 0;                // the input whose turn it is
  std::atomic<uint64_t> failed_at_ = UINT64_MAX;  // the first input, in order, that failed
  std::atomic<bool> stopped_ = false;
  Cut cut_short_;  // see cut_short()
  std::exception_ptr error_;
};

// The sink of one worker's stream: hands what the stream flushes to the
// ordered output as the bytes of the worker's current input and part, or,
// while it holds, keeps them (in a Kept that a worker's two sinks share, so
// that their bytes keep their order) for the input's finish to take
// together; past `most` bytes kept they are handed on.
class OrderedSink : public ByteSink {
 public:
  OrderedSink(OrderedOutput& output, bool to_err) : output_(output), to_err_(to_err) {}
  void set_input(uint64_t k, uint32_t part = 0) {
    input_ = k;
    part_ = part;
  }
  // Keeps what comes in `kept` from now on (null: hands it on at once).
  void hold(OrderedOutput::Kept* kept, size_t most) {
    kept_ = kept;
    most_ = most;
  }
  void write(const uint8_t* data, size_t n) override {
    std::string_view bytes(reinterpret_cast<const char*>(data), n);
    if (kept_ && kept_->bytes + n > most_) output_.write(input_, *kept_);
    if (!kept_ || n > most_) {
      output_.write(input_, to_err_, bytes, part_);
      return;
    }
    std::vector<OrderedOutput::Chunk>& chunks = kept_->chunks;
    // A message stays a write of its own, as it would be handed on.
    if (to_err_ || chunks.empty() || chunks.back().to_err || chunks.back().part != part_) {
      chunks.push_back({to_err_, part_, {}});
    }
    chunks.back().bytes.append(bytes);
    kept_->bytes += n;
  }

 private:
  OrderedOutput& output_;
  bool to_err_;
  uint32_t part_ = 0;
  uint64_t input_ = 0;
  OrderedOutput::Kept* kept_ = nullptr;
  size_t most_ = 0;
};

}  // namespace nolk
