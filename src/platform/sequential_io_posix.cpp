// SequentialSource's system calls on POSIX, with system_reason and the
// temporary directory.
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/sequential_io.h"
#include "platform/sequential_source.h"

namespace nolk {

std::string system_reason(int errnum) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* text = c_locale ? ::strerror_l(errnum, c_locale) : nullptr;
  if (text && *text) return text;
  return "error " + std::to_string(errnum);
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

namespace seqio {

namespace {
constexpr int kPipeSize = 1 << 20;
}  // namespace

void widen_pipe(int fd) { ::fcntl(fd, F_SETPIPE_SZ, kPipeSize); }

long read_some(int fd, uint8_t* buf, size_t n, int& error) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

int open_temp(const std::string& dir, int& error) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (out_of_descriptors(errno)) {
    error = errno;  // a named file would fail the same
    return -1;
  }
  // No unnamed files there: a named one, removed at once.
  std::string name = dir + "/nolk-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  ::unlink(name.c_str());
  return fd;
}

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

long read_at(int fd, uint8_t* buf, size_t n, int64_t offset, int& error) {
  for (;;) {
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

bool write_all_at(int fd, const uint8_t* data, size_t n, int64_t offset, int& error) {
  while (n > 0) {
    ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += put;
    offset += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

void truncate(int fd) {
  if (::ftruncate(fd, 0) != 0) {
    // Harmless: the caller writes over the old bytes.
  }
}

void give_back(int fd, int64_t from, int64_t to) {
  if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(to - from)) != 0) {
    // A file system without holes: the bytes stay until the file is truncated.
  }
}

void close(int fd) { ::close(fd); }

int cannot_seek_error() { return ESPIPE; }
int short_file_error() { return EIO; }

}  // namespace seqio
}  // namespace nolk
