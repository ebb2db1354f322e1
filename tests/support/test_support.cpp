#include "test_support.h"

#include "printers/line_printer.h"

#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "driver/driver.h"

#ifndef NOLK_BINARY
#define NOLK_BINARY ""
#endif

namespace nolk::testing {

static std::string convert(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("iconv failed on: " + in);
  out.resize(out.size() - dst_left);
  return out;
}

std::string sjis(const std::string& utf8_text) { return convert(utf8_text, "CP932", "UTF-8"); }

std::string utf8(const std::string& cp932) {
  try {
    return convert(cp932, "UTF-8", "CP932");
  } catch (const std::exception&) {
    return cp932;
  }
}

FakeHost::FakeHost() : out_(out_sink), err_(err_sink) { err_.set_text_mode(true); }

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

std::string temp_dir() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nolk-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    static std::string keep = tmpl;
    std::atexit([] { std::filesystem::remove_all(keep); });
    return tmpl;
  }();
  return dir;
}

std::string write_temp_file(const std::string& name, const std::string& bytes) {
  std::string path = temp_dir() + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
}

static std::string read_all(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return s;
}

RunResult run_binary(const std::vector<std::string>& args, const Stdin& in,
                     const std::string& binary) {
  std::string exe = binary.empty() ? std::string(NOLK_BINARY) : binary;
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  int in_fd = -1;
  if (in.kind == Stdin::kFile && !in.path.empty()) {
    in_fd = open(in.path.c_str(), O_RDONLY);
    if (in_fd < 0) throw std::runtime_error("cannot open " + in.path);
    lseek(in_fd, in.file_offset, SEEK_SET);
  } else if (in.kind == Stdin::kFile) {
    std::string path = write_temp_file("stdin-" + std::to_string(getpid()) + "-" +
                                           std::to_string(reinterpret_cast<uintptr_t>(&in)),
                                       in.bytes);
    in_fd = open(path.c_str(), O_RDONLY);
    lseek(in_fd, in.file_offset, SEEK_SET);
    unlink(path.c_str());
  } else if (in.kind == Stdin::kPipe) {
    if (pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    in_fd = in_pipe[0];
  } else if (in.kind == Stdin::kNull) {
    in_fd = open("/dev/null", O_RDONLY);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (in_fd >= 0) {
      dup2(in_fd, 0);
    } else {
      close(0);
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (in_fd >= 0) close(in_fd);
  std::thread feeder;
  if (in_pipe[1] >= 0) {
    int w = in_pipe[1];
    std::string bytes = in.bytes;
    feeder = std::thread([w, bytes] {
      signal(SIGPIPE, SIG_IGN);
      size_t off = 0;
      while (off < bytes.size()) {
        ssize_t n = write(w, bytes.data() + off, bytes.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(w);
    });
  }
  RunResult r;
  std::thread err_reader([&] { r.err = read_all(err_pipe[0]); });
  r.out = read_all(out_pipe[0]);
  err_reader.join();
  if (feeder.joinable()) feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

uint64_t print_search(Engine engine, const SearchJob& job, InputStream& in, OutputStream& out,
                      std::string_view name) {
  LinePrinter printer({out, TagForm{.classic = (job.settings.run_flags & RUN_TAGS) != 0}, {name}}, job);
  engine(job, in, printer);
  return printer.lines();
}

}  // namespace nolk::testing
