#include "platform/output_stream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/byte_search.h"

namespace nolk {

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
  if (filter != filter_) convert_pending();  // through the filter it was written for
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
  if (!line_flush_ && text.size() < kPending) {
    try {
      if (pending_.capacity() < kPending) pending_.reserve(kPending);
      if (pending_.size() + text.size() > kPending) convert_pending();
      pending_.append(text);
      return;
    } catch (const std::bad_alloc&) {
      // Converted at once instead, below.
    }
  }
  convert_pending();
  convert(text);
}

void OutputStream::convert_pending() {
  if (pending_.empty()) return;
  std::string text;
  text.swap(pending_);  // taken first: a sink that fails leaves nothing to convert again
  convert(text);
  text.clear();
  pending_.swap(text);  // its room, for the next text
}

void OutputStream::convert(std::string_view text) {
  // Straight into the buffer where the filter can write there: pieces
  // sized to the room left, the buffer drained once a piece of kMinPiece
  // bytes no longer fits.
  constexpr size_t kMinPiece = 1024;
  if (buf_.size() >= TextFilter::most_bytes(kMinPiece)) {
    while (!text.empty()) {
      if (buf_.size() - len_ < TextFilter::most_bytes(std::min(text.size(), kMinPiece))) drain();
      const size_t piece = std::min(text.size(), (buf_.size() - len_ - TextFilter::most_bytes(0)) / 3);
      char* end = filter_->convert_to(text.substr(0, piece), buf_.data() + len_);
      if (!end) break;
      len_ = static_cast<size_t>(end - buf_.data());
      text.remove_prefix(piece);
    }
    if (text.empty()) return;
  }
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
  convert_pending();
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
    convert_pending();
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
