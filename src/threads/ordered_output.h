// Output of inputs searched at once, in the order of the inputs: each input
// is numbered 0, 1, 2... in input order; what it writes to standard output
// and standard error waits in a bounded buffer of its own until its turn,
// and the input whose turn it is writes straight through. The two streams
// then receive the bytes of a run that searched the inputs one after
// another, messages in the same place among the lines.
#pragma once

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
  void write(uint64_t k, bool to_err, std::string_view bytes);
  // Input k has written everything; when it was its turn, the turn passes
  // on, and inputs already finished after it are written out.
  void finish(uint64_t k);
  // Input k ended with an error: the bytes it wrote are written in its turn,
  // and then the run stops with the error, as a run of one input after
  // another would (at once when its turn has come).
  void fail(uint64_t k, std::exception_ptr error);
  // Stops the run now: every wait gives up. The first error given is kept.
  void stop(std::exception_ptr error);
  std::exception_ptr error();
  // The input whose bytes the streams failed to take (UINT64_MAX: none);
  // once the workers are done.
  uint64_t cut_short();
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
  struct Chunk {
    bool to_err = false;
    std::string bytes;
  };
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
  void emit(uint64_t k, bool to_err, std::string_view bytes);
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
  uint64_t turn_ = 0;        // the input whose turn it is
  uint64_t failed_at_ = UINT64_MAX;  // the first input, in order, that failed
  uint64_t cut_short_ = UINT64_MAX;  // see cut_short()
  bool stopped_ = false;
  std::exception_ptr error_;
};

// The sink of one worker's stream: hands what the stream flushes to the
// ordered output as the bytes of the worker's current input.
class OrderedSink : public ByteSink {
 public:
  OrderedSink(OrderedOutput& output, bool to_err) : output_(output), to_err_(to_err) {}
  void set_input(uint64_t k) { input_ = k; }
  void write(const uint8_t* data, size_t n) override {
    output_.write(input_, to_err_, std::string_view(reinterpret_cast<const char*>(data), n));
  }

 private:
  OrderedOutput& output_;
  bool to_err_;
  uint64_t input_ = 0;
};

}  // namespace nolk
