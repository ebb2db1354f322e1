#include "platform/byte_stream.h"

#include "platform/byte_search.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace nolk {

long MemorySource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  if (offset < 0) return -1;
  if (offset >= static_cast<int64_t>(bytes_.size())) return 0;
  size_t count = std::min(n, bytes_.size() - static_cast<size_t>(offset));
  std::memcpy(buf, bytes_.data() + offset, count);
  return static_cast<long>(count);
}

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
      buf_start_(source.start_offset()) {}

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
  return buf_[pos_++];
}

bool InputStream::fill(int64_t keep_from) { return load(keep_from, keep_from); }

bool InputStream::load(int64_t keep_from, int64_t release_to) {
  if (pos_ < len_) return true;
  // A failed read ends the input: the source is not asked again, so a search
  // that seeks back never runs on past the error.
  if (read_error_) return false;
  int64_t here = tell();
  source_.release_before(std::min({release_to, hold_, here}));
  if (hold_ < keep_from && here - hold_ <= static_cast<int64_t>(keep_size(buf_.size()))) keep_from = hold_;
  keep_from = std::clamp(keep_from, buf_start_, here);
  size_t keep = static_cast<size_t>(here - keep_from);
  if (keep > buf_.size() / 2) {
    keep = buf_.size() / 2;
    keep_from = here - static_cast<int64_t>(keep);
  }
  save_pin(keep_from);
  if (keep > 0) {
    std::memmove(buf_.data(), buf_.data() + (keep_from - buf_start_), keep);
  }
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
  pin_copy_.assign(reinterpret_cast<const char*>(d), static_cast<size_t>(pin_to_ - pin_from_));
  pin_copied_ = true;
}

void InputStream::restart_at(int64_t offset) {
  save_pin(INT64_MAX);
  bool in_other = other_len_ > 0 && offset >= other_start_ && offset <= other_start_ + static_cast<int64_t>(other_len_);
  if (len_ > 0 || in_other) {
    // Nothing is dropped but the older of the two buffers.
    if (other_.size() != buf_.size()) other_.resize(buf_.size());
    std::swap(buf_, other_);
    std::swap(buf_start_, other_start_);
    std::swap(len_, other_len_);
  }
  if (in_other) {
    pos_ = static_cast<size_t>(offset - buf_start_);
    return;
  }
  buf_start_ = offset;
  pos_ = 0;
  len_ = 0;
}

OutputStream::OutputStream(ByteSink& sink, size_t buffer_size) : sink_(sink) {
  try {
    buf_.resize(std::max<size_t>(buffer_size, 1));
  } catch (const std::bad_alloc&) {
    // No buffer: raw() passes everything on at once.
  }
}

OutputStream::~OutputStream() {
  try {
    // Not flush(): the filter may already be gone.
    drain();
  } catch (...) {
    // A failure here has no one to report to; callers flush explicitly.
  }
}

void OutputStream::set_filter(TextFilter* filter) {
  filter_ = filter;
  if (!filter) return;
  // Room for converting a message, taken while memory is still to be had,
  // so that running out of it later can still be told.
  try {
    filtered_.reserve(1024);
  } catch (const std::bad_alloc&) {
  }
}

void OutputStream::raw(const char* data, size_t n) {
  if (n >= buf_.size()) {
    drain();
    send(data, n);
    return;
  }
  if (len_ + n > buf_.size()) drain();
  std::memcpy(buf_.data() + len_, data, n);
  len_ += n;
}

void OutputStream::raw_translated(const char* data, size_t n) {
  if (!text_mode_) {
    raw(data, n);
    return;
  }
  const char* end = data + n;
  while (data < end) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
    if (!lf) {
      raw(data, static_cast<size_t>(end - data));
      return;
    }
    raw(data, static_cast<size_t>(lf - data));
    raw("\r\n", 2);
    data = lf + 1;
  }
}

namespace {

// Room for converting what a filter writes when no memory is to be had,
// taken before the program starts, so that the message for memory that ran
// out still gets out.
std::mutex spare_room_mutex;
std::string spare_room = [] {
  std::string room;
  try {
    room.reserve(4096);
  } catch (const std::bad_alloc&) {
    // Then a string's own room must do.
  }
  return room;
}();

}  // namespace

void OutputStream::write_filtered(std::string_view text) {
  const size_t most = TextFilter::most_bytes(text.size());
  bool room = filtered_.capacity() >= most;
  if (!room) {
    try {
      filtered_.reserve(most);
      room = true;
    } catch (const std::bad_alloc&) {
      // Converted through the spare room instead, below.
    }
  }
  if (room) {
    filtered_.clear();
    filter_->convert(text, filtered_);
    raw(filtered_.data(), filtered_.size());
    return;
  }
  std::lock_guard lock(spare_room_mutex);
  size_t piece = 0;
  while (TextFilter::most_bytes(piece + 1) <= spare_room.capacity()) ++piece;
  if (piece == 0) throw std::bad_alloc();
  for (size_t at = 0; at < text.size(); at += piece) {
    spare_room.clear();
    filter_->convert(text.substr(at, piece), spare_room);
    raw(spare_room.data(), spare_room.size());
  }
}

void OutputStream::write_through(std::string_view text) {
  if (filter_) {
    write_filtered(text);
  } else {
    raw_translated(text.data(), text.size());
  }
  end_of_write(text);
}

void OutputStream::finish_filter() {
  if (!filter_) return;
  filtered_.clear();
  filter_->finish(filtered_);
  raw(filtered_.data(), filtered_.size());
}

// A name skips the filter (it is the system's own bytes) but not text mode:
// a line feed inside a file name on standard error still becomes CR LF.
void OutputStream::write_name(std::string_view name) {
  if (filter_) {
    finish_filter();
    raw(name.data(), name.size());  // the filter decides the line ends
  } else if (name_form_) {
    filtered_.clear();
    name_form_->convert(name, filtered_);
    raw_translated(filtered_.data(), filtered_.size());
  } else {
    raw_translated(name.data(), name.size());
  }
  end_of_write(name);
}

void OutputStream::flush() {
  finish_filter();
  drain();
}

void OutputStream::drop_partial_line() {
  if (filter_) {
    filtered_.clear();
    filter_->finish(filtered_);
  }
  while (len_ > 0 && buf_[len_ - 1] != '\n') --len_;
}

void OutputStream::drain_lines() {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(buf_.data());
  const uint8_t* lf = find_last_byte(start, len_, '\n');
  if (!lf) return;
  size_t n = static_cast<size_t>(lf - start) + 1;
  size_t rest = len_ - n;
  len_ = 0;
  send(buf_.data(), n);
  std::memmove(buf_.data(), buf_.data() + n, rest);
  len_ = rest;
}

void OutputStream::write_final(std::string_view bytes) {
  finish_filter();
  raw(bytes.data(), bytes.size());
  end_of_write(bytes);
}

bool OutputStream::take_form_of(const OutputStream& model, std::unique_ptr<TextFilter>& filter) {
  text_mode_ = model.text_mode_;
  line_flush_ = model.line_flush_;
  name_form_ = model.name_form_;
  set_filter(nullptr);
  filter.reset();
  if (!model.filter_) return true;
  filter = model.filter_->fresh();
  set_filter(filter.get());
  return filter_ != nullptr;
}

void OutputStream::drain() {
  if (len_ == 0) return;
  size_t n = len_;
  len_ = 0;
  send(buf_.data(), n);
}

void OutputStream::send(const char* data, size_t n) {
  if (failed_) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  if (!remember_failures_) {
    sink_.write(bytes, n);
    return;
  }
  try {
    sink_.write(bytes, n);
  } catch (const WriteError&) {
    failed_ = true;
  } catch (const OutputClosed&) {
    failed_ = true;
  }
}

}  // namespace nolk
