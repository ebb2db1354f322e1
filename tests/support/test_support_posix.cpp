// The helpers that need POSIX: iconv, a temporary directory, and running
// the real binary with fork and exec.
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "test_support.h"

#ifndef NOLK_BINARY
// With an empty path execv fails, so a run that names no other binary ends with status 127.
#define NOLK_BINARY ""
#endif

namespace nolk::testing {

static std::string convert(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  // The whole text is converted in one call, so the buffer must hold the worst case: a half-width
  // katakana grows from one byte to three in UTF-8.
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
  // Broken text comes back unconverted, so that a failure message can still be built from it.
  try {
    return convert(cp932, "UTF-8", "CP932");
  } catch (const std::exception&) {
    return cp932;
  }
}

std::string temp_dir() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nolk-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // The exit handler captures nothing and so needs a static. This one is complete before the
    // handler is registered, hence destroyed only after it has run.
    static std::string keep = tmpl;
    std::atexit([] { std::filesystem::remove_all(keep); });
    return tmpl;
  }();
  return dir;
}

// Reads until every write end of the pipe is closed, retries when a signal interrupts, and closes
// the descriptor itself.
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

namespace {

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// Prepares standard input, forks, and then feeds and drains the pipes at the same time until the
// child closes its output; only then is its status collected.
RunResult spawn(const std::vector<std::string>& args, const Stdin& in, const std::string& binary,
                const std::optional<UserIds>& user) {
  std::string exe = binary.empty() ? std::string(NOLK_BINARY) : binary;
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  int in_fd = -1;
  if (in.kind == Stdin::kFile && !in.path.empty()) {
    in_fd = open(in.path.c_str(), O_RDONLY);
    if (in_fd < 0) throw std::runtime_error("cannot open " + in.path);
    // The child's descriptor 0 shares this file position, so it starts reading at the offset.
    lseek(in_fd, in.file_offset, SEEK_SET);
  } else if (in.kind == Stdin::kFile) {
    std::string path = write_temp_file("stdin-" + std::to_string(getpid()) + "-" +
                                           std::to_string(reinterpret_cast<uintptr_t>(&in)),
                                       in.bytes);
    in_fd = open(path.c_str(), O_RDONLY);
    lseek(in_fd, in.file_offset, SEEK_SET);
    // The open descriptor keeps the contents readable after the name is gone.
    unlink(path.c_str());
  } else if (in.kind == Stdin::kPipe) {
    if (pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    in_fd = in_pipe[0];
  } else if (in.kind == Stdin::kNull) {
    in_fd = open("/dev/null", O_RDONLY);
  }
  // Built before the fork, so that the child need not allocate memory between fork and exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (in_fd >= 0) {
      dup2(in_fd, 0);
    } else {
      // For kClosed the child starts with no descriptor 0 at all.
      close(0);
    }
    // If the child kept this write end, its own standard input would never reach end of file.
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // The user id goes last: once root is given up, the groups can no longer be changed.
    if (user && (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
      _exit(126);
    }
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held these write ends, read_all would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (in_fd >= 0) close(in_fd);
  std::thread feeder;
  if (in_pipe[1] >= 0) {
    int w = in_pipe[1];
    std::string bytes = in.bytes;
    // A separate thread writes the input, since a child blocked on a full output pipe would stop
    // reading, and a parent still writing could then not drain it.
    feeder = std::thread([w, bytes] {
      // A child that exits without reading all its input makes write fail, which ends the loop,
      // instead of killing the test program.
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
  // Both outputs are drained at once, or the child could block on a full error pipe while the
  // parent waits on the other.
  std::thread err_reader([&] { r.err = read_all(err_pipe[0]); });
  r.out = read_all(out_pipe[0]);
  err_reader.join();
  if (feeder.joinable()) feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 11 gives 139, as a shell reports it.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

RunResult run_binary(const std::vector<std::string>& args, const Stdin& in,
                     const std::string& binary) {
  return spawn(args, in, binary, std::nullopt);
}

RunResult run_binary_as(unsigned uid, unsigned gid, const std::vector<std::string>& args) {
  return spawn(args, {}, "", UserIds{static_cast<uid_t>(uid), static_cast<gid_t>(gid)});
}

}  // namespace nolk::testing
