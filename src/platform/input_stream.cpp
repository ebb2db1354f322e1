#include "platform/input_stream.h"

#include <algorithm>
#include <cstring>

namespace nolk {

namespace {

// A buffer for what is left of a source: a small file gets a buffer of its
// size (and some room to grow), not the whole default.
size_t buffer_for(const ByteSource& source, size_t buffer_size) {
  constexpr int64_t kRoom = 4096;
  int64_t end = source.size_when_opened();
  if (end >= 0) {
    int64_t left = std::max<int64_t>(end - source.start_offset(), 0);
    if (left + kRoom < static_cast<int64_t>(buffer_size)) buffer_size = static_cast<size_t>(left + kRoom);
  }
  return std::max<size_t>(buffer_size, 1);
}

}  // namespace

InputStream::InputStream(ByteSource& source, size_t buffer_size)
    : source_(source),
      buf_(buffer_for(source, buffer_size)),
      base_(buf_.data()),
      base_end_(buf_.data() + buf_.size()),
      buf_start_(source.start_offset()) {}

InputStream::InputStream(ByteSource& source, size_t buffer_size, Buffers& lent)
    : source_(source), buf_(std::move(lent.main)), buf_start_(source.start_offset()), other_(std::move(lent.other)),
      lent_(&lent) {
  // Emptied first, so that growing copies nothing of the last input.
  buf_.clear();
  other_.clear();
  buf_.resize(buffer_for(source, buffer_size));
  use_buffer();
}

InputStream::~InputStream() {
  if (!lent_) return;
  lent_->main = std::move(buf_);
  lent_->other = std::move(other_);
}

int64_t InputStream::remaining_hint() const {
  int64_t end = source_.size_when_opened();
  return end < 0 ? -1 : std::max<int64_t>(end - tell(), 0);
}

// Bytes of the old buffer kept in front of a refill, so that backtracking a
// short way across the refill stays inside the buffer.
static size_t keep_size(size_t capacity) { return capacity / 8; }

int InputStream::refill() {
  int64_t keep_from = tell() - static_cast<int64_t>(std::min(pos_, keep_size(buf_.size())));
  if (!load(keep_from, release_)) return -1;
  return base_[pos_++];
}

bool InputStream::fill(int64_t keep_from) { return load(keep_from, keep_from); }

bool InputStream::load(int64_t keep_from, int64_t release_to) {
  if (pos_ < len_) return true;
  // A failed read ends the input: the source is not asked again, so a search
  // that seeks back never runs on past the error.
  if (read_error_) return false;
  int64_t here = tell();
  int64_t release = std::min({release_to, hold_, here});
  if (line_ends_ == LineEndRule::kCrOrLoneLf && release > source_.start_offset()) --release;  // the byte before
  source_.release_before(release);
  if (hold_ < keep_from && here - hold_ <= static_cast<int64_t>(keep_size(buf_.size()))) keep_from = hold_;
  keep_from = std::clamp(keep_from, buf_start_, here);
  // The bytes in place where the source holds them: the window moves on
  // over them, keeping all from keep_from.
  const size_t window = read_once_ ? buf_.size() : std::min(buf_.size(), kFirstReadSize);
  const auto back = static_cast<size_t>(here - keep_from);
  const uint8_t* place = nullptr;
  const long in_place = source_.view_at(keep_from, back + window, place);
  if (in_place < 0) {
    read_error_ = true;
    return false;
  }
  if (static_cast<size_t>(in_place) > back) {
    save_pin(keep_from);
    if (keep_from > buf_start_) before_ = base_[static_cast<size_t>(keep_from - 1 - buf_start_)];
    in_place_ = true;
    base_ = place;
    base_end_ = place + in_place;
    buf_start_ = keep_from;
    pos_ = back;
    len_ = std::min(static_cast<size_t>(in_place), back + window);
    read_once_ = true;
    return true;
  }
  size_t keep = back;
  if (keep > buf_.size() / 2) {
    keep = buf_.size() / 2;
    keep_from = here - static_cast<int64_t>(keep);
  }
  save_pin(keep_from);
  if (keep_from > buf_start_) before_ = base_[static_cast<size_t>(keep_from - 1 - buf_start_)];
  if (keep > 0) {
    std::memmove(buf_.data(), base_ + (keep_from - buf_start_), keep);
  }
  use_buffer();
  buf_start_ = keep_from;
  pos_ = keep;
  len_ = keep;
  size_t room = buf_.size() - keep;
  if (!read_once_) room = std::min(room, kFirstReadSize);
  read_once_ = true;
  long n = source_.read_at(here, buf_.data() + keep, room);
  if (n < 0) {
    read_error_ = true;
    return false;
  }
  if (n == 0) return false;
  len_ += static_cast<size_t>(n);
  return true;
}

void InputStream::skip_hole() {
  if (pos_ < len_ || read_error_) return;
  int64_t here = tell();
  int64_t to = source_.data_after_hole(here);
  if (to > here) seek(to);
}

void InputStream::save_pin_bytes() {
  const uint8_t* d = buffered(pin_from_, pin_to_);
  if (!d) return;  // not buffered (a pin must be): nothing to keep
  if (in_place_) {
    pin_place_ = d;
    pin_place_end_ = base_end_;
    pin_copied_ = true;
    return;
  }
  pin_copy_.assign(reinterpret_cast<const char*>(d), static_cast<size_t>(pin_to_ - pin_from_));
  pin_copied_ = true;
}

void InputStream::restart_at(int64_t offset) {
  save_pin(INT64_MAX);
  bool in_other = other_len_ > 0 && offset >= other_start_ && offset <= other_start_ + static_cast<int64_t>(other_len_);
  if (in_place_) {
    // The window's bytes stay where they are in the source: none to keep
    // aside, and the next fill views them again.
    use_buffer();
    len_ = 0;
    if (in_other) {
      std::swap(buf_, other_);
      buf_start_ = other_start_;
      len_ = other_len_;
      before_ = other_before_;
      other_len_ = 0;
      use_buffer();
      pos_ = static_cast<size_t>(offset - buf_start_);
      return;
    }
  }
  if (len_ > 0 || in_other) {
    // Nothing is dropped but the older of the two buffers.
    if (other_.size() != buf_.size()) other_.resize(buf_.size());
    std::swap(buf_, other_);
    std::swap(buf_start_, other_start_);
    std::swap(len_, other_len_);
    std::swap(before_, other_before_);
    use_buffer();
  }
  if (in_other) {
    pos_ = static_cast<size_t>(offset - buf_start_);
    return;
  }
  buf_start_ = offset;
  pos_ = 0;
  len_ = 0;
  before_ = offset <= source_.start_offset() ? -1 : kNotAtHand;
}

int InputStream::byte_before_buffer() {
  if (before_ == kNotAtHand) {
    // After a far seek: from the source, which keeps it (see load).
    const uint8_t* place = nullptr;
    const long in_place = source_.view_at(buf_start_ - 1, 1, place);
    uint8_t b = 0;
    const long got = in_place > 0 ? 1 : in_place < 0 ? -1 : source_.read_at(buf_start_ - 1, &b, 1);
    if (in_place > 0) b = *place;
    if (got < 0) read_error_ = true;
    before_ = got == 1 ? b : -1;
  }
  return before_;
}

}  // namespace nolk
