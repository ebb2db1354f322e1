#include "driver/input_loop.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "driver/messages.h"
#include "input/decoding_source.h"
#include "input/line_feeds.h"
#include "platform/sequential_source.h"
#include "printers/context_printer.h"
#include "printers/count_printer.h"
#include "printers/line_printer.h"
#include "printers/list_printer.h"
#include "threads/ordered_output.h"
#include "printers/selection.h"

namespace nolk {

std::optional<FileId> lines_output_file(const OutputSettings& output, Host& host) {
  if (output.count || output.list || output.quiet) return std::nullopt;
  return host.output_file();
}

bool colour_on(ColourChoice choice, Host& host) {
  switch (choice) {
    case ColourChoice::kNever:
      return false;
    case ColourChoice::kAlways:
      return true;
    case ColourChoice::kAuto:
      break;
  }
  const char* no_colour = host.env("NO_COLOR");
  const char* term = host.env("TERM");
  return host.stdout_is_terminal() && (!no_colour || !*no_colour) &&
         !(term && std::string_view(term) == "dumb");
}

bool refuse_if_output(const RunJob& run, const ByteSource& source, OutputStream& out,
                      OutputStream& err, const InputName& name, SearchOutcome& outcome) {
  if (!run.output || source.file_id() != run.output) return false;
  out.flush();
  report_same_as_output(err, name.message, name.message_is_text);
  outcome.input_failed = true;
  return true;
}

namespace {

// The printer of each input, as the output options choose it: -l over -c
// over the lines, which take context and colour when asked for. One for
// each stream that inputs are printed to.
class PrinterChoice {
 public:
  PrinterChoice(const RunJob& run, OutputStream& out)
      : output_settings_(run.output_settings), tags_(output_settings_.tag_form), out_(out) {
    // Under -v no line written holds an occurrence to mark.
    look_ = {output_settings_.lines_before(), output_settings_.lines_after(), output_settings_.context(),
             tags_.colour && !output_settings_.invert};
  }

  std::unique_ptr<Printer> make(const SearchJob& job, const InputName& name, int64_t search_start) {
    // The -t form names standard input by the -t word; grep's form, -l and
    // the messages by that word or else our own name for it.
    const ShownName message{name.message, name.message_is_text};
    PrintTarget target{out_, tags_, tags_.classic ? ShownName{name.tag, false} : message};
    std::unique_ptr<Printer> p = printer(job, target, message, search_start);
    if (output_settings_.max_given) p = std::make_unique<MaxCountFilter>(std::move(p), output_settings_.max_count);
    if (output_settings_.invert) p = std::make_unique<InvertFilter>(std::move(p), job.equiv, search_start);
    return p;
  }

 private:
  // -q over -l over -c over -o over the lines, with context and colour
  // when asked for.
  std::unique_ptr<Printer> printer(const SearchJob& job, const PrintTarget& target, ShownName message,
                                   int64_t search_start) {
    if (output_settings_.quiet) return std::make_unique<SilentPrinter>(true);
    if (output_settings_.list) return std::make_unique<ListPrinter>(PrintTarget{out_, tags_, message});
    if (output_settings_.count) return std::make_unique<CountPrinter>(target);
    if (output_settings_.only) {
      if (output_settings_.invert) return std::make_unique<SilentPrinter>(false);  // no occurrence to show
      return std::make_unique<OnlyPrinter>(target, job);
    }
    if (output_settings_.context() || look_.colour) {
      return std::make_unique<ContextPrinter>(target, look_, job, search_start, groups_);
    }
    return std::make_unique<LinePrinter>(target, job);
  }


  const OutputSettings& output_settings_;
  const TagForm& tags_;
  OutputStream& out_;
  LineLook look_;
  // Whether a context group has been written to this stream: the groups of
  // different inputs are separated too, so context keeps one stream.
  ContextGroups groups_;
};

// A file that the walk finds is taken as binary, and not searched, when a
// NUL byte stands in its first 64 KiB: Shift JIS text never holds one.
constexpr int64_t kBinaryProbeBytes = 64 * 1024;

// Reads the first kBinaryProbeBytes through `in`, which then stands at the
// start again with them buffered for the search. A file of known size is
// not read past its end only to find the end.
bool starts_binary(InputStream& in, const ByteSource& source) {
  const int64_t start = in.tell();
  const int64_t size = source.size_when_opened();
  int64_t looked = 0;
  while (looked < kBinaryProbeBytes) {
    if (size >= 0 && start + looked >= size) break;
    if (!in.fill(start)) break;
    size_t n = std::min<size_t>(in.available(), static_cast<size_t>(kBinaryProbeBytes - looked));
    if (std::memchr(in.data(), 0, n)) {
      in.seek(start);
      return true;
    }
    looked += static_cast<int64_t>(n);
    in.skip(in.available());
  }
  in.seek(start);
  return false;
}

void open_failed(const RunJob& run, const std::string& name, OutputStream& out, OutputStream& err,
                 SearchOutcome& outcome) {
  out.flush();
  report_error(err, FatalError{ERR_OPEN_FAILED, name}, run.default_table_path);
  outcome.input_failed = true;
}

// Searches one opened input into `out` (its lines) and `err` (a read
// failure). A file found by the walk is passed over when it is binary.
// The first bytes of an input, for detection and the binary probe: as many
// as kDetectSampleBytes from a file, what has come so far from a pipe (a
// live input is not held up), into `sample` (kDetectSampleBytes long);
// `have`: how many came. `complete`: they are the whole input.
bool read_sample(ByteSource& raw, uint8_t* sample, size_t& have, bool& complete) {
  have = 0;
  complete = false;
  const int64_t start = raw.start_offset();
  while (have < kDetectSampleBytes) {
    long got = raw.read_at(start + static_cast<int64_t>(have), sample + have, kDetectSampleBytes - have);
    if (got < 0) return false;
    if (got == 0) {
      complete = true;
      break;
    }
    have += static_cast<size_t>(got);
    if (raw.size_when_opened() < 0) break;
  }
  return true;
}

// The sample's buffer, one for each thread for the whole of its life: neither
// allocated nor cleared for each input of a tree.
uint8_t* sample_buffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kDetectSampleBytes);
  return buffer.get();
}

// The buffer a decoded input is read with. Its view's length is not known
// before it is decoded, but is seldom much more than what is stored: a small
// file gets a small buffer, as it does when it is not decoded (a large one,
// fresh for each file of a tree, costs the pages it touches), and a longer
// view takes more refills.
size_t view_buffer_size(const ByteSource& raw, size_t buffer_size) {
  const int64_t size = raw.size_when_opened();
  if (size < 0) return buffer_size;
  const int64_t left = std::max<int64_t>(size - raw.start_offset(), 0);
  return static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer_size), 2 * left + 4096));
}

bool is_utf16(Encoding e) { return e == Encoding::kUtf16Le || e == Encoding::kUtf16Be; }

// --guess: the input's name, the encoding it is read as and its line ends.
void write_guess(ByteSource& source, Encoding encoding, const RunJob& run, const InputName& name,
                 OutputStream& out, OutputStream& err, SearchOutcome& outcome) {
  InputStream in(source, run.input_buffer_size);
  LineEndCount ends;
  while (in.fill(in.tell())) {
    ends.add(in.data(), in.available());
    in.skip(in.available());
  }
  if (in.read_error()) {
    out.flush();
    report_read_failed(err, name.message, name.message_is_text, in.error_reason());
    outcome.input_failed = true;
    return;
  }
  if (name.message_is_text) {
    out.write(name.message);
  } else {
    out.write_name(name.message);
  }
  out.write(": ");
  out.write(encoding_name(encoding));
  if (LineEnds e = ends.result(); e != LineEnds::kNone) {
    out.write(" (");
    out.write(line_ends_name(e));
    out.write(")");
  }
  out.write("\r\n");
  ++outcome.lines;
}

// While it lives, the lines an output stream writes are those of a view:
// its marks become characters (ViewOutput) before the stream's own filter.
class ViewFilterScope {
 public:
  explicit ViewFilterScope(OutputStream& out) : out_(out), before_(out.filter()), view_(before_) {
    out_.set_filter(&view_);
  }
  ~ViewFilterScope() { out_.set_filter(before_); }
  // Gives up what the view's filter holds back, before it goes.
  void finish() { out_.finish_filter_now(); }
  ViewFilterScope(const ViewFilterScope&) = delete;
  ViewFilterScope& operator=(const ViewFilterScope&) = delete;

 private:
  OutputStream& out_;
  TextFilter* before_;
  ViewOutput view_;
};

// Searches one opened input into `out` (its lines) and `err` (a read
// failure). A file found by the walk is passed over when it is binary: a
// NUL byte in its first bytes, unless it is UTF-16. An input in another
// encoding than code page 932 is searched through its view.
void search_source(ByteSource& raw, const RunJob& run, const InputName& name, OutputStream& out,
                   OutputStream& err, PrinterChoice& printers, InputStream::Buffers& buffers,
                   bool pass_over_binary, SearchOutcome& outcome) {
  Encoding encoding = run.encoding.encoding;
  // The sample, once read, serves the search's first reads.
  std::optional<PrereadSource> preread;
  if (run.encoding.detect || encoding != Encoding::kCp932) {
    uint8_t* bytes = sample_buffer();
    size_t have = 0;
    bool complete = false;
    if (!read_sample(raw, bytes, have, complete)) {
      out.flush();
      report_read_failed(err, name.message, name.message_is_text, raw.error_reason());
      outcome.input_failed = true;
      return;
    }
    if (run.encoding.detect) encoding = detect_encoding(bytes, have, complete);
    if (pass_over_binary && encoding != Encoding::kCp932 && !is_utf16(encoding) &&
        std::memchr(bytes, 0, std::min<size_t>(have, kBinaryProbeBytes))) {
      return;
    }
    preread.emplace(raw, bytes, have);
  }
  ByteSource& input = preread ? static_cast<ByteSource&>(*preread) : raw;
  std::optional<DecodingSource> decoded;
  ByteSource& stored = encoding == Encoding::kCp932 ? input : decoded.emplace(input, encoding);
  if (decoded) {
    decoded->set_threads(run.decode_threads);
    if (run.decode_chunk_bytes) decoded->set_chunk_bytes(run.decode_chunk_bytes);
    if (run.view_skip && !run.guess) decoded->set_skip(run.view_skip->get());
  }
  if (run.guess) {
    if (pass_over_binary && encoding == Encoding::kCp932) {
      InputStream probe(input, run.input_buffer_size);
      if (starts_binary(probe, input)) return;
    }
    write_guess(stored, encoding, run, name, out, err, outcome);
    return;
  }
  const bool view = decoded.has_value();
  SearchJob job{run.settings, view ? run.view_equiv : run.equiv, run.pattern, view ? run.view_cache : run.cache,
                run.reference_engine, run.fast_engine_only, view};
  // Under -L the readers of line ends tell a lone line feed by the byte
  // before it; where the table does not let them, a LineFeedSource presents
  // such line feeds as carriage returns.
  const LineEndRule ends = line_ends_for(job);
  std::optional<LineFeedSource> line_feeds;
  const bool rewrite = run.settings.lf_line_ends && ends == LineEndRule::kCr;
  ByteSource& source = rewrite ? line_feeds.emplace(stored) : stored;
  InputStream in(source, view ? view_buffer_size(raw, run.input_buffer_size) : run.input_buffer_size,
                 buffers);
  in.set_line_ends(ends);
  if (pass_over_binary && encoding == Encoding::kCp932 && starts_binary(in, source)) return;
  std::optional<ViewFilterScope> view_output;
  if (view) view_output.emplace(out);
  std::unique_ptr<Printer> printer = printers.make(job, name, in.tell());
  try {
    search_stream(job, in, *printer);
  } catch (...) {
    // What was found counts, also when its lines could not be written.
    outcome.lines += printer->lines();
    throw;
  }
  if (view_output) view_output->finish();
  outcome.lines += printer->lines();
  if (in.read_error() || printer->input_cut()) {
    out.flush();
    report_read_failed(err, name.message, name.message_is_text, in.error_reason());
    outcome.input_failed = true;
  }
}

// search_source, where a temporary file that fails ends the input's search
// with a message that names its folder.
void search_source_spilling(ByteSource& raw, const RunJob& run, const InputName& name,
                            OutputStream& out, OutputStream& err, PrinterChoice& printers,
                            InputStream::Buffers& buffers, bool pass_over_binary, SearchOutcome& outcome) {
  try {
    search_source(raw, run, name, out, err, printers, buffers, pass_over_binary, outcome);
  } catch (const SpillFailed& failed) {
    // The line it was reading again is not written as though it were whole.
    out.drop_partial_line();
    out.flush();
    report_spill_failed(err, failed.folder, failed.reason);
    outcome.input_failed = true;
  }
}

// The inputs under way, each held open by its worker (or by the look ahead
// until a worker takes it), for a worker or the walk that finds the process
// out of files: it waits for one of them to be closed rather than fail its
// input, so that -j writes what one thread would.
class OpenInputs {
 public:
  explicit OpenInputs(OrderedOutput& output) : output_(output) {}
  // Input k holds what it opens from now on, until done(k).
  void taken(uint64_t k) {
    std::lock_guard lock(mutex_);
    held_.insert(k);
  }
  void done(uint64_t k) {
    std::lock_guard lock(mutex_);
    if (held_.erase(k) == 0) return;
    ++closed_;
    closed_one_.notify_all();
  }
  // How many inputs have been closed so far.
  uint64_t closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // A worker runs from before its thread starts until it returns.
  void worker_starts() {
    std::lock_guard lock(mutex_);
    ++workers_;
  }
  void worker_ends() {
    std::lock_guard lock(mutex_);
    --workers_;
    closed_one_.notify_all();
  }
  // A worker that holds nothing waits for another's walk (it can close
  // nothing meanwhile).
  void pause() {
    std::lock_guard lock(mutex_);
    ++waiting_;
    closed_one_.notify_all();
  }
  void resume() {
    std::lock_guard lock(mutex_);
    --waiting_;
  }
  // Input k cannot be opened for want of descriptors: waits until another
  // input is closed (true). False when none will be: no other input is
  // held or no other worker is left to close one, or k is no longer to be
  // written; k then fails as it would alone. When k comes first, the
  // inputs after it hold what they write however much that is while k
  // waits, so that their workers finish them and let their files go rather
  // than wait for k's bytes; k gives up only when they wait to start (more
  // inputs are under way than the output keeps apart).
  // `seen`: closed() before the open that failed.
  bool wait_for_one(uint64_t k, uint64_t seen) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    bool found = false;
    bool unbounded = false;
    // Given up only when that is seen twice, a wait apart: a worker may be
    // between two of the states counted here.
    for (int hopeless = 0; hopeless < 2;) {
      if (closed_ != seen) {
        found = true;
        break;
      }
      const size_t others = held_.size() - held_.count(k);
      const size_t able = workers_ - waiting_;  // workers that may close something
      const bool first = *held_.begin() >= k;
      if (first && !unbounded && others > 0) {
        output_.hold_without_bound(true);
        unbounded = true;
      }
      const bool none = others == 0 || able == 0 || output_.abandoned(k) ||
                        (first && output_.waiting() >= able);
      hopeless = none ? hopeless + 1 : 0;
      // Timed: a worker that comes to wait for the output says nothing.
      closed_one_.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (unbounded) output_.hold_without_bound(false);
    --waiting_;
    return found;
  }

 private:
  OrderedOutput& output_;
  std::mutex mutex_;
  std::condition_variable closed_one_;
  std::set<uint64_t> held_;
  uint64_t closed_ = 0;
  size_t workers_ = 0;
  size_t waiting_ = 0;  // workers in wait_for_one
};

// Input k is done with (closed) when this goes.
class HeldInput {
 public:
  HeldInput(OpenInputs& open, uint64_t k) : open_(open), input_(k) {}
  ~HeldInput() { open_.done(input_); }
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

 private:
  OpenInputs& open_;
  uint64_t input_;
};

// `open` (under -j): where a named file, or the temporary file of one read
// as it arrives, cannot be opened because the process holds all the files
// it may, input k waits for another worker to close one and tries again.
// Returns the size the input had when opened (0 when unknown).
int64_t search_item(InputItem& item, const RunJob& run, OutputStream& out, OutputStream& err,
                    PrinterChoice& printers, InputStream::Buffers& buffers, SearchOutcome& outcome,
                    OpenInputs* open = nullptr, uint64_t k = 0) {
  std::unique_ptr<ByteSource> source;
  switch (item.kind) {
    case InputItem::Kind::kUnlistable:
    case InputItem::Kind::kLater:  // never handed on
      open_failed(run, item.name, out, err, outcome);
      return 0;
    case InputItem::Kind::kNamed: {
      bool no_descriptor = false;
      uint64_t seen = open ? open->closed() : 0;
      source = run.host.open_input(item.name, no_descriptor);
      while (!source && no_descriptor && open && open->wait_for_one(k, seen)) {
        seen = open->closed();
        source = run.host.open_input(item.name, no_descriptor);
      }
      break;
    }
    case InputItem::Kind::kFound:
      if (item.found.passed_over) return 0;
      source = std::move(item.found.source);
      break;
  }
  if (!source) {
    open_failed(run, item.name, out, err, outcome);
    return 0;
  }
  if (open) {
    source->set_descriptor_wait([open, k, seen = open->closed()]() mutable {
      const bool more = open->wait_for_one(k, seen);
      seen = open->closed();
      return more;
    });
  }
  InputName name{item.name, item.name, false};
  if (refuse_if_output(run, *source, out, err, name, outcome)) return 0;
  search_source_spilling(*source, run, name, out, err, printers, buffers, item.kind == InputItem::Kind::kFound,
                         outcome);
  return std::max<int64_t>(source->size_when_opened(), 0);
}

// The most files a worker takes at once under one input number.
constexpr uint32_t kMostInBatch = 32;

// Inputs handed to the threads in order, each with its number.
class NumberedInputs {
 public:
  // The inputs in `ahead` are 0, 1...; the walk's files and directories
  // are opened as a worker takes them, and a walk that finds the process
  // out of files waits for a worker to close one.
  NumberedInputs(InputWalk& walk, std::deque<InputItem> ahead, OpenInputs& open, const OrderedOutput& output)
      : walk_(walk), ahead_(std::move(ahead)), open_(open), output_(output) {
    for (size_t i = 0; i < ahead_.size(); ++i) open_.taken(next_number_ + i);
  }
  NumberedInputs(const NumberedInputs&) = delete;
  NumberedInputs& operator=(const NumberedInputs&) = delete;

  // Up to `count` more workers are started by `start`, one as each input
  // is taken that another input is known to follow: no more workers run
  // than there are inputs.
  void start_workers_with(unsigned count, std::function<void()> start) {
    to_start_ = count;
    start_ = std::move(start);
  }
  // Opens the file of an item the walk left to open (InputItem::open_in),
  // outside the lock, so that the threads open their files at once. When the
  // process may open no more files, input k waits for another to be closed,
  // else the walk lets go of a directory it holds, as for its own opens.
  void open(InputItem& item, uint64_t k) {
    if (!item.open_in) return;
    uint64_t seen = open_.closed();
    item.found = item.open_in->open_file(item.entry);
    while (item.found.no_descriptor && (open_.wait_for_one(k, seen) || let_go_of_one())) {
      seen = open_.closed();
      item.found = item.open_in->open_file(item.entry);
    }
    item.open_in.reset();
  }
  bool let_go_of_one() {
    std::lock_guard lock(mutex_);
    return walk_.let_go_of_one();
  }
  // Workers take several files left to open at once (a batch holds the
  // directory of its files open until the last is searched, while the walk
  // may open the next: not where the process may hold few files).
  void make_batches() { batches_ = true; }
  // A worker is started only while the inputs taken hold, on average, at
  // least kSmallInputBytes (a named file, or one left
  // to open, counts as that much).
  void start_by_size() { by_size_ = true; }
  // No worker is started from now on (the pool is joined after this).
  void close() {
    std::lock_guard lock(mutex_);
    to_start_ = 0;
  }

  // Where the next input would be numbered: a worker waits until that
  // number may start before it takes an input, so that it holds no file
  // the walk opened while it waits.
  uint64_t upcoming() const { return next_number_; }

  // The next input and its number, held in OpenInputs, into `batch`: one
  // input, or, when the walk left it to open, it and the files left to open
  // that follow it, as many as batch_size() tells, searched one after
  // another under its number (one meeting of the workers for them all).
  // The number is set first, so that a walk that fails (a listing without
  // memory) fails at its place in the order. kNotYet: the number would
  // wait to start, and nothing is taken.
  enum class Taken { kNone, kTaken, kNotYet };
  Taken next(std::vector<InputItem>& batch, uint64_t& number) {
    batch.clear();
    std::unique_lock lock(mutex_);
    if (walk_held_) {
      open_.pause();
      walk_free_.wait(lock, [this] { return !walk_held_; });
      open_.resume();
    }
    if (output_.would_wait(next_number_)) return Taken::kNotYet;
    number = next_number_++;
    open_.taken(number);
    InputItem& item = batch.emplace_back();
    try {
      if (!ahead_.empty()) {
        item = std::move(ahead_.front());
        ahead_.pop_front();
      } else if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
      } else if (!walk_for(item, number, lock)) {
        open_.done(number);
        batch.clear();
        return Taken::kNone;
      }
    } catch (...) {
      walk_held_ = false;
      walk_free_.notify_all();
      open_.done(number);
      batch.clear();
      throw;
    }
    if (by_size_) {
      const ByteSource* source = item.kind == InputItem::Kind::kFound ? item.found.source.get() : nullptr;
      taken_bytes_ += source ? std::max<int64_t>(source->size_when_opened(), 0) : kSmallInputBytes;
    }
    if (item.open_in) add_files_left_to_open(batch);
    if (to_start_ > 0) start_for_next(number + 1);
    return Taken::kTaken;
  }

  // A worker's batch of `files` files held `bytes` (their sizes when
  // opened): batches are made for what the files searched last held.
  void searched(size_t files, int64_t bytes) {
    if (files > 0) last_mean_ = std::max<int64_t>(bytes / static_cast<int64_t>(files), 1);
  }

 private:
  // Looks one input ahead, and starts a worker for it when there is one. A
  // walk that fails doing so fails for the input after this one; a worker
  // that cannot be started (memory, the system's threads) leaves its inputs
  // to the others. A look that finds no file left to open waits for no
  // one: the worker that looked has its own input to search.
  // The walk's next input for input k. Where the process has no file left
  // to open the entry, the walk is held for k (no other input takes the
  // entry) while k waits, without the lock, for another input to be
  // closed; when none will be, the walk has its last try, as alone.
  bool walk_for(InputItem& item, uint64_t k, std::unique_lock<std::mutex>& lock) {
    uint64_t seen = open_.closed();
    bool found = walk_.next(item, true);
    while (found && item.kind == InputItem::Kind::kLater) {
      walk_held_ = true;
      lock.unlock();
      const bool room = open_.wait_for_one(k, seen);
      lock.lock();
      seen = open_.closed();
      found = walk_.next(item, room);
    }
    if (walk_held_) {
      walk_held_ = false;
      walk_free_.notify_all();
    }
    return found;
  }

  // Files left to open after the first of `batch`, up to batch_size(). A
  // file the walk opened, or an entry it leaves for later, ends the batch
  // (the first is the next input; the other is taken again).
  void add_files_left_to_open(std::vector<InputItem>& batch) {
    const size_t most = batch_size();
    while (batch.size() < most && ahead_.empty() && !failure_) {
      InputItem found;
      try {
        if (!walk_.next(found, true)) break;
      } catch (...) {
        failure_ = std::current_exception();  // met at its place, by the next to ask
        break;
      }
      if (!found.open_in) {
        if (found.kind != InputItem::Kind::kLater) {
          ahead_.push_back(std::move(found));
          open_.taken(next_number_);
        }
        break;
      }
      if (by_size_) taken_bytes_ += kSmallInputBytes;
      batch.push_back(std::move(found));
    }
  }

  // Files of kBatchBytes together make a batch, at most kMostInBatch; one
  // alone until a batch has been searched, or where batches are not made.
  static constexpr int64_t kBatchBytes = 64 * 1024;
  size_t batch_size() const {
    const int64_t mean = last_mean_;
    if (mean <= 0 || !batches_) return 1;
    return static_cast<size_t>(std::clamp<int64_t>(kBatchBytes / mean, 1, kMostInBatch));
  }

  void start_for_next(uint64_t taken) {
    if (by_size_ && taken_bytes_ < kSmallInputBytes * static_cast<int64_t>(taken)) return;
    if (ahead_.empty() && !failure_ && !output_.would_wait(next_number_)) {
      try {
        InputItem more;
        if (walk_.next(more, true) && more.kind != InputItem::Kind::kLater) {
          ahead_.push_back(std::move(more));
          open_.taken(next_number_);
        }
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    if (ahead_.empty()) return;
    open_.worker_starts();
    try {
      start_();
      --to_start_;
    } catch (...) {
      open_.worker_ends();
      to_start_ = 0;
    }
  }

  std::mutex mutex_;
  InputWalk& walk_;
  std::deque<InputItem> ahead_;
  OpenInputs& open_;
  const OrderedOutput& output_;
  std::exception_ptr failure_;  // met while looking ahead
  std::atomic<uint64_t> next_number_ = 0;  // changed under the lock
  // The walk is held for an input that waits for a file to open.
  bool walk_held_ = false;
  std::condition_variable walk_free_;
  bool by_size_ = false;
  int64_t taken_bytes_ = 0;  // under by_size_: what the inputs taken hold
  unsigned to_start_ = 0;
  std::function<void()> start_;
  // The mean size of the files of the batch searched last (0: none yet).
  std::atomic<int64_t> last_mean_ = 0;
  bool batches_ = false;
};

// The buffers of one worker: its stream writes what it would write to the
// host's streams, in the same form, into the ordered output.
constexpr size_t kWorkerOutBuffer = 64 * 1024;
constexpr size_t kWorkerErrBuffer = 4096;

// What each input under way found, by input number modulo the inputs in
// flight, for each of its parts: an input's outcome counts once all its
// bytes are written, so that a run that ends early (standard output closed)
// has the status of the inputs before.
class Outcomes {
 public:
  explicit Outcomes(size_t in_flight) : by_input_(in_flight) {}
  // Once input k may start, by its worker: room for its `parts` parts, so
  // that set() needs no memory (a worker that fails for want of it still
  // keeps what its input found).
  void start(uint64_t k, size_t parts) {
    Kept& kept = by_input_[k % by_input_.size()];
    if (kept.part.size() < parts) kept.part.resize(parts);
    kept.parts = 0;
    kept.input = k;
  }
  // Before OrderedOutput::finish(k) or fail(k), by the worker of input k,
  // for each of its parts in order.
  void set(uint64_t k, uint32_t part, const SearchOutcome& o) {
    Kept& kept = by_input_[k % by_input_.size()];
    kept.part[part] = o;
    kept.parts = std::max(kept.parts, part + 1);
  }
  // By the ordered output, as input k is written out.
  void written(uint64_t k) { add(k, UINT32_MAX); }
  // Once the workers are done, when the streams failed to take the bytes of
  // part `part` of input k: what it and the parts before found counts, as
  // it would one input after another.
  void cut_short(uint64_t k, uint32_t part) {
    if (by_input_[k % by_input_.size()].input == k) add(k, part);
  }
  // Once the workers are done.
  const SearchOutcome& total() const { return total_; }

 private:
  struct Kept {
    std::vector<SearchOutcome> part;  // kept for the inputs after
    uint32_t parts = 0;
    uint64_t input = UINT64_MAX;
  };
  void add(uint64_t k, uint32_t last) {
    Kept& kept = by_input_[k % by_input_.size()];
    for (uint32_t p = 0; p < kept.parts && p <= last; ++p) {
      total_.lines += kept.part[p].lines;
      total_.input_failed = total_.input_failed || kept.part[p].input_failed;
    }
    kept.parts = 0;
    kept.input = UINT64_MAX;
  }
  std::vector<Kept> by_input_;
  SearchOutcome total_;
};

// What one worker writes through: its streams into the ordered output.
struct WorkerStreams {
  WorkerStreams(OrderedOutput& output, const RunJob& run)
      : out_sink(output, false),
        err_sink(output, true),
        out(out_sink, kWorkerOutBuffer),
        err(err_sink, kWorkerErrBuffer),
        printers(run, out) {
    out.take_form_of(run.host.out(), out_filter);
    err.take_form_of(run.host.err(), err_filter);
  }
  std::unique_ptr<TextFilter> out_filter;
  std::unique_ptr<TextFilter> err_filter;
  OrderedSink out_sink;
  OrderedSink err_sink;
  OutputStream out;
  OutputStream err;
  PrinterChoice printers;
  // The read buffers of its inputs, each allocated once and never freed on
  // another thread.
  InputStream::Buffers buffers;
};

void work_on(WorkerStreams& streams, NumberedInputs& inputs, OrderedOutput& output,
             Outcomes& outcomes, OpenInputs& open, const RunJob& run);

// A worker's thread: anything that fails before it takes an input (its
// buffers, which memory may not suffice for) ends the run as a failure of
// the run, never escaping the thread.
void work(NumberedInputs& inputs, OrderedOutput& output, Outcomes& outcomes, OpenInputs& open,
          const RunJob& run) {
  struct Ends {
    OpenInputs& open;
    ~Ends() { open.worker_ends(); }
  } ends{open};
  std::unique_ptr<WorkerStreams> streams;
  try {
    streams = std::make_unique<WorkerStreams>(output, run);
  } catch (...) {
    output.stop(std::current_exception());
    return;
  }
  work_on(*streams, inputs, output, outcomes, open, run);
}

void work_on(WorkerStreams& streams, NumberedInputs& inputs, OrderedOutput& output,
             Outcomes& outcomes, OpenInputs& open, const RunJob& run) {
  OrderedSink& out_sink = streams.out_sink;
  OrderedSink& err_sink = streams.err_sink;
  OutputStream& out = streams.out;
  OutputStream& err = streams.err;
  PrinterChoice& printers = streams.printers;
  std::vector<InputItem> batch;
  // What the input writes is kept for its finish: all of it for a batch of
  // files left to open (regular files, read whole at once), else its last
  // bytes, so that a live input's lines go out as they are found.
  OrderedOutput::Kept kept;
  for (;;) {
    // Declared first, gone last: the input is closed before the others
    // hear that it is.
    std::optional<HeldInput> held;
    uint64_t k = 0;
    uint32_t part = 0;
    bool started = false;
    SearchOutcome outcome;  // of the part under way
    try {
      // Nothing is taken, and no file held, until the next input may start.
      if (!output.wait_to_start(inputs.upcoming())) return;
      const NumberedInputs::Taken taken = inputs.next(batch, k);
      if (taken == NumberedInputs::Taken::kNone) return;
      if (taken == NumberedInputs::Taken::kNotYet) continue;
      held.emplace(open, k);
      if (!output.wait_to_start(k)) return;
      outcomes.start(k, batch.size());
      started = true;
      const bool keep_all = batch[0].open_in != nullptr;
      int64_t bytes = 0;
      for (part = 0; part < batch.size(); ++part) {
        outcome = {};
        out_sink.set_input(k, part);
        err_sink.set_input(k, part);
        if (keep_all) {
          out_sink.hold(&kept, kWorkerOutBuffer);
          err_sink.hold(&kept, kWorkerOutBuffer);
        }
        inputs.open(batch[part], k);
        bytes += search_item(batch[part], run, out, err, printers, streams.buffers, outcome, &open, k);
        batch[part] = {};  // closed (a file the walk opened but did not search)
        if (part + 1 == batch.size()) held.reset();
        out_sink.hold(&kept, kWorkerOutBuffer);
        err_sink.hold(&kept, kWorkerOutBuffer);
        out.flush();
        err.flush();
        out_sink.hold(nullptr, 0);
        err_sink.hold(nullptr, 0);
        outcomes.set(k, part, outcome);
      }
      part = static_cast<uint32_t>(batch.size() - 1);
      inputs.searched(batch.size(), bytes);
      output.finish(k, kept);
    } catch (const OutputStopped&) {
      // Another input failed; it carries the error. What this one found
      // counts if its bytes were the ones cut short.
      if (started) outcomes.set(k, part, outcome);
      return;
    } catch (...) {
      if (started) outcomes.set(k, part, outcome);
      // The failure belongs to input k: what it wrote goes out in its turn,
      // and the run ends there, as it would one input after another.
      std::exception_ptr failure = std::current_exception();
      try {
        out_sink.hold(nullptr, 0);
        err_sink.hold(nullptr, 0);
        output.write(k, kept);
        out.flush();
        err.flush();
      } catch (...) {
      }
      output.fail(k, failure);
      return;
    }
  }
}

// Whether the host's streams can be written by other streams of the same
// form (a filter that cannot be copied keeps the run on one thread).
bool streams_can_be_copied(Host& host) {
  std::unique_ptr<TextFilter> filter;
  StringSink sink;
  OutputStream probe(sink, 1);
  return probe.take_form_of(host.out(), filter) && probe.take_form_of(host.err(), filter);
}

// Threads within a tight limit on open files (0: none): beside the standard
// streams and a few directories, room for two files a thread. Past that a
// thread that finds no file left to open waits for another to close one;
// below it the directories that inputs under way hold open could leave
// every thread waiting.
unsigned threads_for_open_files(size_t limit) {
  constexpr size_t kKept = 8;
  constexpr size_t kPerWorker = 2;
  if (limit == 0) return kMaxSearchThreads;
  if (limit <= kKept + kPerWorker) return 1;
  return static_cast<unsigned>(std::min<size_t>((limit - kKept) / kPerWorker, kMaxSearchThreads));
}

// Whether the process may hold files enough for batches of files left to
// open (NumberedInputs::make_batches) on `threads` threads: a directory
// more than a file for each thread, with room to spare.
bool room_for_batches(size_t limit, unsigned threads) {
  return limit == 0 || limit >= 64 + 4 * static_cast<size_t>(threads);
}

// `mean`: what the files before held on average (0: not known).
void search_in_pool(InputWalk& walk, std::deque<InputItem> ahead, const RunJob& run,
                    unsigned threads, bool by_size, int64_t mean, SearchOutcome& outcome) {
  // The shared tables are compiled before the threads start; from then on
  // the searches only read them.
  if (!run.guess) prepare_cache(SearchJob{run.settings, run.equiv, run.pattern, run.cache, run.reference_engine});
  if (!run.guess && (run.encoding.detect || run.encoding.encoding != Encoding::kCp932)) {
    prepare_cache(SearchJob{run.settings, run.view_equiv, run.pattern, run.view_cache, run.reference_engine});
    if (run.view_skip) run.view_skip->get();
  }
  walk.leave_opens();
  // Inputs finished ahead of their turn keep their output until it comes.
  // Small files take a moment each, so each thread may run far ahead of the
  // input whose turn it is (which a busy machine may hold up); the buffers
  // bound the memory, whatever the number of inputs.
  constexpr size_t kInFlight = 1024;
  Outcomes outcomes(kInFlight);
  OrderedOutput output(run.host.out(), run.host.err(),
                       {.input_bytes = 256 * 1024, .total_bytes = 16 * 1024 * 1024, .in_flight = kInFlight},
                       [&outcomes](uint64_t k) { outcomes.written(k); });
  OpenInputs open(output);
  NumberedInputs inputs(walk, std::move(ahead), open, output);
  if (by_size) inputs.start_by_size();
  if (room_for_batches(run.host.open_file_limit(), threads)) inputs.make_batches();
  if (mean > 0) inputs.searched(1, mean);
  // This thread is one of the workers; the others start as inputs are
  // found for them. The pool is joined whatever happens here.
  std::vector<std::thread> pool;
  struct Joined {
    NumberedInputs& inputs;
    std::vector<std::thread>& threads;
    ~Joined() {
      inputs.close();
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joined{inputs, pool};
  pool.reserve(threads - 1);  // no thread moves while others start
  inputs.start_workers_with(threads - 1, [&] {
    pool.emplace_back(work, std::ref(inputs), std::ref(output), std::ref(outcomes), std::ref(open), std::cref(run));
  });
  open.worker_starts();
  work(inputs, output, outcomes, open, run);
  inputs.close();
  for (std::thread& t : pool) t.join();
  // The inputs written out count, also when the run ends early.
  if (OrderedOutput::Cut cut = output.cut_short(); cut.input != UINT64_MAX) outcomes.cut_short(cut.input, cut.part);
  outcome.lines += outcomes.total().lines;
  outcome.input_failed = outcome.input_failed || outcomes.total().input_failed;
  if (std::exception_ptr error = output.error()) std::rethrow_exception(error);
}

}  // namespace

void search_standard_input(ByteSource& source, const RunJob& run, const InputName& name,
                           SearchOutcome& outcome) {
  PrinterChoice printers(run, run.host.out());
  InputStream::Buffers buffers;
  search_source_spilling(source, run, name, run.host.out(), run.host.err(), printers, buffers, false, outcome);
}

void search_inputs(InputWalk& walk, const RunJob& run, unsigned threads, SearchOutcome& outcome,
                   bool by_size) {
  OutputStream& out = run.host.out();
  OutputStream& err = run.host.err();
  std::deque<InputItem> ahead(1);
  if (!walk.next(ahead[0])) return;
  // The separator before an input's first context group depends on what
  // the inputs before it wrote: context keeps the inputs on one thread.
  // -q ends the run at the first input with a find.
  if (run.output_settings.context() || run.output_settings.quiet) threads = 1;
  threads = std::min({threads, kMaxSearchThreads, threads_for_open_files(run.host.open_file_limit())});
  // By default the first small files that the walk finds are searched on
  // this thread, each straight to the host's streams: for a few of them
  // threads cost more than they give. The pool takes over at the first
  // other input, or once many small files have come (in batches, threads
  // pay for those too).
  size_t small_files = 0;
  int64_t small_bytes = 0;
  const auto small = [&](const InputItem& item) {
    const ByteSource* source = item.kind == InputItem::Kind::kFound ? item.found.source.get() : nullptr;
    if (!by_size || !source || source->size_when_opened() < 0 || source->size_when_opened() >= kSmallInputBytes ||
        small_files == kSmallFilesAlone) {
      return false;
    }
    ++small_files;
    small_bytes += source->size_when_opened();
    return true;
  };
  PrinterChoice printers(run, out);
  // The read buffers of one input after another, each allocated once.
  InputStream::Buffers buffers;
  const bool quiet = run.output_settings.quiet;
  bool pool = threads > 1;
  InputItem item = std::move(ahead[0]);
  for (bool have = true; have; have = walk.next(item)) {
    if (pool && !small(item)) {
      pool = false;
      // Another input follows, also when there is no file left to open it
      // yet (the pool opens it once the first is closed).
      std::deque<InputItem> first(2);
      first[0] = std::move(item);
      if (!walk.next(first[1], true)) {
        item = std::move(first[0]);  // the last input
      } else if (streams_can_be_copied(run.host)) {
        if (first[1].kind == InputItem::Kind::kLater) first.pop_back();
        // After many small files the batches are made for their size at once.
        const bool many = small_files == kSmallFilesAlone;
        search_in_pool(walk, std::move(first), run, threads, by_size && !many,
                       many ? small_bytes / static_cast<int64_t>(small_files) : 0, outcome);
        return;
      } else {
        // One thread for these and the rest (an entry left for later is
        // taken again by the walk).
        search_item(first[0], run, out, err, printers, buffers, outcome);
        if (quiet && outcome.lines > 0) return;
        if (first[1].kind == InputItem::Kind::kLater) continue;
        item = std::move(first[1]);
      }
    }
    search_item(item, run, out, err, printers, buffers, outcome);
    if (quiet && outcome.lines > 0) return;
  }
}

}  // namespace nolk
