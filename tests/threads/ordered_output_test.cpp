// The ordered output: inputs written from many threads at once reach the
// two streams as if written one after another, messages in their place.
#include "threads/ordered_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nolk {
namespace {

// Standard output and standard error into one place, as 2>&1 does; the
// error stream's bytes are marked so that a message moved among the lines
// shows.
class Terminal {
 public:
  class Sink : public ByteSink {
   public:
    Sink(Terminal& t, bool err) : terminal_(t), err_(err) {}
    void write(const uint8_t* data, size_t n) override {
      std::lock_guard lock(terminal_.mutex_);
      if (terminal_.fail_after_ && terminal_.bytes_.size() + n > *terminal_.fail_after_) throw WriteError{};
      if (err_) terminal_.bytes_.push_back('<');
      terminal_.bytes_.append(reinterpret_cast<const char*>(data), n);
      if (err_) terminal_.bytes_.push_back('>');
    }

   private:
    Terminal& terminal_;
    bool err_;
  };

  Sink out_sink{*this, false};
  Sink err_sink{*this, true};
  OutputStream out{out_sink, 64};
  OutputStream err{err_sink, 16};

  // What reached the sinks so far.
  std::string written() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::string bytes() {
    out.flush();
    return written();
  }
  void fail_after(size_t n) { fail_after_ = n; }

 private:
  std::mutex mutex_;
  std::string bytes_;
  std::optional<size_t> fail_after_;
};

struct Event {
  bool to_err = false;
  std::string bytes;
};

// Inputs of random writes; now and then a message.
std::vector<std::vector<Event>> random_inputs(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<Event>> inputs(count);
  for (size_t k = 0; k < count; ++k) {
    size_t events = rng() % 6;
    for (size_t e = 0; e < events; ++e) {
      bool to_err = rng() % 5 == 0;
      std::string text(1, to_err ? 'm' : 'l');
      text.append(std::to_string(k)).append(".").append(std::to_string(e));
      text += std::string(rng() % (to_err ? 4 : 150), static_cast<char>('a' + k % 26));
      inputs[k].push_back({to_err, text + "\n"});
    }
  }
  return inputs;
}

std::string one_after_another(const std::vector<std::vector<Event>>& inputs) {
  std::string s;
  for (const auto& events : inputs) {
    for (const Event& e : events) {
      if (e.to_err) s.push_back('<');
      s.append(e.bytes);
      if (e.to_err) s.push_back('>');
    }
  }
  return s;
}

// Workers take the inputs in order and write each one's events, yielding
// at random so that the threads interleave; now and then through a pair of
// sinks that keep the bytes for the finish (handing them on past a random
// bound). Input `failing` fails once it has written its events.
void run_workers(OrderedOutput& output, const std::vector<std::vector<Event>>& inputs, unsigned threads,
                 uint64_t failing = UINT64_MAX) {
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::minstd_rand rng(t + 1);
      try {
        for (;;) {
          uint64_t k = next++;
          if (k >= inputs.size() || !output.wait_to_start(k)) break;
          const bool keep = rng() % 2 == 0;
          OrderedOutput::Kept kept;
          OrderedSink sinks[2] = {{output, false}, {output, true}};
          for (OrderedSink& sink : sinks) {
            sink.set_input(k, static_cast<uint32_t>(rng() % 3));
            if (keep) sink.hold(&kept, rng() % 200);
          }
          for (const Event& e : inputs[k]) {
            if (rng() % 3 == 0) std::this_thread::yield();
            if (keep) {
              sinks[e.to_err].write(reinterpret_cast<const uint8_t*>(e.bytes.data()), e.bytes.size());
            } else {
              output.write(k, e.to_err, e.bytes);
            }
          }
          if (k == failing) {
            output.write(k, kept);
            output.fail(k, std::make_exception_ptr(std::runtime_error("input failed")));
            break;
          }
          output.finish(k, kept);
        }
      } catch (const OutputStopped&) {
      } catch (...) {
        output.stop(std::current_exception());
      }
    });
  }
  for (std::thread& th : pool) th.join();
}

TEST(OrderedOutput, ManyThreadsWriteTheBytesOfOneThread) {
  struct Case {
    OrderedOutput::Limits limits;
    unsigned threads;
  };
  // Tiny buffers and few inputs in flight make workers wait for their turn all the time.
  const Case cases[] = {
      {{.input_bytes = 1, .in_flight = 1}, 4},   {{.input_bytes = 40, .in_flight = 2}, 8},
      {{.input_bytes = 200, .in_flight = 16}, 8}, {{.input_bytes = 1 << 20, .in_flight = 64}, 16},
      {{.input_bytes = 64, .in_flight = 8}, 1},
      {{.input_bytes = 1000, .total_bytes = 300, .in_flight = 64}, 8},
  };
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::vector<std::vector<Event>> inputs = random_inputs(300, seed);
    for (const Case& c : cases) {
      Terminal term;
      OrderedOutput output(term.out, term.err, c.limits);
      run_workers(output, inputs, c.threads);
      EXPECT_FALSE(output.error());
      ASSERT_EQ(term.bytes(), one_after_another(inputs))
          << "seed " << seed << ", " << c.threads << " threads, in flight " << c.limits.in_flight;
    }
  }
}

TEST(OrderedOutput, AnInputThatFailsEndsTheRunInItsTurn) {
  std::vector<std::vector<Event>> inputs = random_inputs(300, 3);
  for (unsigned threads : {1u, 4u, 16u}) {
    for (uint64_t failing : {0u, 1u, 150u, 299u}) {
      Terminal term;
      OrderedOutput output(term.out, term.err, {.input_bytes = 100, .in_flight = 32});
      run_workers(output, inputs, threads, failing);
      ASSERT_TRUE(output.error());
      EXPECT_THROW(std::rethrow_exception(output.error()), std::runtime_error);
      // Everything up to the failing input and what it wrote; nothing after.
      std::vector<std::vector<Event>> before(inputs.begin(), inputs.begin() + failing + 1);
      EXPECT_EQ(term.bytes(), one_after_another(before)) << threads << " threads, failing " << failing;
    }
  }
}

TEST(OrderedOutput, AFailedWriteStopsEveryWorkerAndIsKept) {
  std::vector<std::vector<Event>> inputs = random_inputs(500, 7);
  std::string all = one_after_another(inputs);
  Terminal term;
  term.fail_after(all.size() / 3);
  OrderedOutput output(term.out, term.err, {.input_bytes = 100, .in_flight = 4});
  run_workers(output, inputs, 8);
  std::exception_ptr error = output.error();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), WriteError);
  // What was written is the start of the whole, nothing out of order.
  std::string written = term.written();
  EXPECT_LE(written.size(), all.size() / 3);
  EXPECT_EQ(written, all.substr(0, written.size()));
  EXPECT_FALSE(output.wait_to_start(0));
  EXPECT_THROW(output.write(0, false, "x"), OutputStopped);
}

}  // namespace
}  // namespace nolk
