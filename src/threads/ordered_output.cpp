#include "threads/ordered_output.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace nolk {

OrderedOutput::OrderedOutput(OutputStream& out, OutputStream& err, const Limits& limits,
                             std::function<void(uint64_t)> written)
    : out_(out),
      err_(err),
      input_bytes_(std::max<size_t>(limits.input_bytes, 1)),
      total_bytes_(std::max<size_t>(limits.total_bytes, 1)),
      slots_(std::max<size_t>(limits.in_flight, 1)),
      written_(std::move(written)) {}

bool OrderedOutput::wait_to_start(uint64_t k) {
  // Most inputs start at once: their number is within reach of the turn.
  if (k < turn_ + slots_.size() && !stopped_ && k <= failed_at_) return true;
  std::unique_lock lock(mutex_);
  ++waiting_;
  slot(k).changed.wait(
      lock, [&] { return stopped_ || k > failed_at_ || k < turn_ + slots_.size(); });
  --waiting_;
  return !stopped_ && k <= failed_at_;
}

bool OrderedOutput::abandoned(uint64_t k) {
  std::lock_guard lock(mutex_);
  return stopped_ || k > failed_at_;
}

void OrderedOutput::hold_without_bound(bool on) {
  std::lock_guard lock(mutex_);
  unbounded_ = on;
  if (on) {
    for (Slot& s : slots_) s.changed.notify_all();  // those waiting for room go on
  }
}

size_t OrderedOutput::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_ - (unbounded_ ? waiting_for_room_ : 0);
}

// Only the holder of the turn calls this, outside the lock: the input whose
// turn it is, or the worker that finished the input before it and is
// writing out what the next ones hold.
void OrderedOutput::emit(uint64_t k, bool to_err, std::string_view bytes, uint32_t part) {
  try {
    if (!to_err) {
      out_.write_final(bytes);
      return;
    }
    out_.flush();
    err_.write_final(bytes);
    err_.flush();
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (k < cut_short_.input || (k == cut_short_.input && part < cut_short_.part)) cut_short_ = {k, part};
    throw;
  }
}

OrderedOutput::Cut OrderedOutput::cut_short() {
  std::lock_guard lock(mutex_);
  return cut_short_;
}

void OrderedOutput::write(uint64_t k, bool to_err, std::string_view bytes, uint32_t part) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) throw OutputStopped{};
    if (k == turn_) break;
    Slot& s = slot(k);
    if (room_for(s, bytes.size())) {
      s.chunks.push_back({to_err, part, std::string(bytes)});
      s.bytes += bytes.size();
      held_ += bytes.size();
      return;
    }
    ++waiting_;
    ++waiting_for_room_;
    s.changed.wait(lock);
    --waiting_for_room_;
    --waiting_;
  }
  lock.unlock();
  emit(k, to_err, bytes, part);
}

void OrderedOutput::finish(uint64_t k) {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  if (k != turn_) {
    slot(k).finished = true;
    return;
  }
  pass_turn(lock);
}

void OrderedOutput::write(uint64_t k, Kept& kept) {
  for (const Chunk& c : kept.chunks) write(k, c.to_err, c.bytes, c.part);
  kept.clear();
}

void OrderedOutput::finish(uint64_t k, Kept& last) {
  if (last.chunks.empty()) {
    finish(k);
    return;
  }
  std::unique_lock lock(mutex_);
  if (stopped_) throw OutputStopped{};
  if (k != turn_) {
    Slot& s = slot(k);
    if (!room_for(s, last.bytes)) {
      // No room: the bytes wait as write() waits, then the input finishes.
      lock.unlock();
      write(k, last);
      finish(k);
      return;
    }
    for (Chunk& c : last.chunks) s.chunks.push_back(std::move(c));
    s.bytes += last.bytes;
    held_ += last.bytes;
    last.clear();
    s.finished = true;
    return;
  }
  lock.unlock();
  for (const Chunk& c : last.chunks) emit(k, c);
  last.clear();
  lock.lock();
  if (stopped_) return;
  pass_turn(lock);
}

void OrderedOutput::release(uint64_t k) {
  Slot& s = slot(k);
  held_ -= s.bytes;
  s.chunks.clear();
  s.bytes = 0;
  s.finished = false;
  s.error = nullptr;
  s.changed.notify_all();  // the worker of input k + in_flight may start
}

void OrderedOutput::pass_turn(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (written_) written_(turn_);
    release(turn_);
    uint64_t next = turn_ + 1;
    Slot& s = slot(next);
    // The turn stays here while the next input's bytes so far are written
    // out, so that its worker goes on buffering until they are.
    while (!s.chunks.empty()) {
      std::vector<Chunk> chunks = std::move(s.chunks);
      s.chunks.clear();
      held_ -= s.bytes;
      s.bytes = 0;
      s.changed.notify_all();  // room in its buffer again
      lock.unlock();
      for (const Chunk& c : chunks) emit(next, c);
      lock.lock();
      if (stopped_) return;
    }
    turn_ = next;
    s.changed.notify_all();
    if (s.error) {
      stop_locked(s.error);
      return;
    }
    // An input still running writes on by itself; one already finished is
    // passed over at once, by this holder of the turn.
    if (!s.finished) return;
  }
}

void OrderedOutput::fail(uint64_t k, std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  if (k <= turn_) {
    stop_locked(std::move(error));
    return;
  }
  Slot& s = slot(k);
  s.error = std::move(error);
  s.finished = true;
  if (k < failed_at_) {
    failed_at_ = k;
    // Inputs after it will not be written: those waiting to start give up.
    for (Slot& other : slots_) other.changed.notify_all();
  }
}

void OrderedOutput::stop(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  stop_locked(std::move(error));
}

void OrderedOutput::stop_locked(std::exception_ptr error) {
  if (!error_) error_ = std::move(error);
  stopped_ = true;
  for (Slot& s : slots_) s.changed.notify_all();
}

std::exception_ptr OrderedOutput::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace nolk
