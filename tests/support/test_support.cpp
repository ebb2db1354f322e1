/*
 * Runs the driver inside the test process against a host held in memory, and prepares the files
 * and readable strings the tests need. A path is looked up as a plain string in the host's
 * containers, so a test fills those before the run. Output collects in the host's sinks, and each
 * run hands it over and empties them, so one host can serve several runs.
 */
#include "test_support.h"

#include "input/cp932_unicode.h"
#include "u8/utf8_output.h"
#include "printers/line_printer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "driver/driver.h"

namespace nolk::testing {

// The class declares the sinks before the streams, so they exist by the time the streams are built
// on them.
FakeHost::FakeHost() : out_(out_sink), err_(err_sink) { err_.set_text_mode(true); }

// "a//" becomes "a", while "/" stays as it is because the last character is never removed.
static std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool FakeHost::is_directory(const std::string& path) {
  std::string p = without_trailing_slash(path);
  return p == "." || dirs.count(p) > 0;
}

bool FakeHost::list_directory(const std::string& path, bool /*follow_link*/,
                              std::vector<DirEntry>& entries) {
  std::string dir = without_trailing_slash(path);
  if (!is_directory(dir) || unreadable.count(dir)) return false;
  // For "a" the prefix is "a/": "a/x" is listed as "x", and "a/b/x" is skipped for its further
  // slash. For "." the prefix is empty, so the paths without a slash match.
  std::string prefix = dir == "." ? "" : dir + "/";
  auto below = [&](const std::string& p, EntryType type) {
    if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
        p.find('/', prefix.size()) == std::string::npos) {
      entries.push_back({p.substr(prefix.size()), type});
    }
  };
  // Listed in no particular order: the walk sorts.
  for (auto it = files.rbegin(); it != files.rend(); ++it) below(it->first, EntryType::kRegular);
  for (const std::string& d : dirs) below(d, EntryType::kDirectory);
  for (const auto& [p, type] : others) below(p, type);
  return true;
}

FoundFile FakeHost::open_found_file(const std::string& path) {
  if (others.count(path)) return {nullptr, true};
  return {open_file(path)};
}

std::unique_ptr<ByteSource> FakeHost::open_file(const std::string& path) {
  // The order matters: unreadable hides a path even when it also has a source or contents.
  if (unreadable.count(path)) return nullptr;
  if (auto made = sources.find(path); made != sources.end()) return made->second();
  auto it = files.find(path);
  if (it == files.end()) return nullptr;
  return std::make_unique<MemorySource>(it->second);
}

std::unique_ptr<ByteSource> FakeHost::open_stdin() {
  if (!stdin_bytes) return nullptr;
  return std::make_unique<MemorySource>(*stdin_bytes);
}

RunResult run_in_process(FakeHost& host, const std::vector<std::string>& args,
                         const RunOptions& options) {
  std::vector<const char*> words{"nolk"};
  for (const std::string& a : args) words.push_back(a.c_str());
  RunResult r;
  r.status = run_driver(static_cast<int>(words.size()), words.data(), host, options);
  // Flushed first, so that bytes still held by the streams reach the sinks before these are
  // copied.
  host.out().flush();
  host.err().flush();
  r.out = host.out_sink.bytes;
  r.err = host.err_sink.bytes;
  r.both = host.both;
  host.out_sink.bytes.clear();
  host.err_sink.bytes.clear();
  host.both.clear();
  return r;
}

std::string write_temp_file(const std::string& name, const std::string& bytes) {
  std::string path = temp_dir() + "/" + name;
  // The name may itself contain directories.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string as_u8(const std::string& cp932) {
  Utf8Output filter;
  std::string out;
  filter.convert(cp932, out);
  filter.finish(out);
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  // Two digits, the space and the terminating NUL.
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

uint64_t print_search(Engine engine, const SearchJob& job, InputStream& in, OutputStream& out,
                      std::string_view name, bool tags) {
  LinePrinter printer({out, TagForm{.classic = tags}, {name}}, job);
  engine(job, in, printer);
  return printer.lines();
}

}  // namespace nolk::testing
