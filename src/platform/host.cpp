#include "platform/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/sequential_source.h"

namespace nolk {

static std::optional<FileId> regular_file_id(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

FdSource::FdSource(int fd, int64_t start, bool owns) : fd_(fd), start_(start), owns_(owns) {
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    id_ = regular_file_id(st);
    if (id_) size_ = static_cast<int64_t>(st.st_size);
  }
}

FdSource::~FdSource() {
  if (owns_) ::close(fd_);
}

long FdSource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  if (map_ && !map_end_checked_ && offset >= static_cast<int64_t>(map_->size())) {
    map_end_checked_ = true;
    if (!mapping_held(true)) return -1;
  }
  if (offset == end_seen_) return 0;
  for (;;) {
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    // The end before the size the file had when it was opened: it has grown
    // shorter since, and what was to be read there is gone.
    if (got == 0 && n > 0 && offset < size_) return -1;
    if (got >= 0) {
      // A regular file that gave fewer bytes than asked, up to the size it
      // was opened with, ended there: a read from there finds nothing (as a
      // file that grows a moment after it), and is not made. A small file
      // then costs one read. Sizes that say nothing (0, as files of the
      // kernel's own tell) and reads that end elsewhere are read on.
      if (static_cast<size_t>(got) < n && size_ > 0 && offset + got == size_) end_seen_ = size_;
      return static_cast<long>(got);
    }
    if (errno != EINTR) {
      reason_ = system_reason(errno);
      return -1;
    }
  }
}

long FdSource::view_at(int64_t offset, size_t n, const uint8_t*& data) {
  if (!map_) {
    if (!may_map_) return 0;
    may_map_ = false;  // one try
    if (start_ != 0 || size_ < kMapFrom || static_cast<uint64_t>(size_) > SIZE_MAX) return 0;
    map_ = MappedFile::map(fd_, static_cast<size_t>(size_));
    if (!map_) return 0;
  }
  if (!mapping_held(false)) return -1;
  if (offset < 0 || offset >= static_cast<int64_t>(map_->size())) return 0;
  const auto at = static_cast<size_t>(offset);
  map_->reading_to(n < map_->size() - at ? at + n : map_->size());
  data = map_->data() + at;
  return static_cast<long>(map_->size() - at);
}

bool FdSource::mapping_held(bool at_end) {
  const bool faulted = map_->faulted();
  if (!faulted && !at_end) return true;
  struct stat st;
  const bool shorter = ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < map_->size();
  if (!faulted && !shorter) return true;
  // As a read past the file's new end: nothing to say. Else the disk's fault.
  reason_ = shorter ? std::string() : system_reason(EIO);
  return false;
}

int64_t FdSource::data_after_hole(int64_t offset) const {
  off_t saved = ::lseek(fd_, 0, SEEK_CUR);
  if (saved < 0) return offset;
  int64_t to = offset;
  off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (data > offset) {
    to = static_cast<int64_t>(data);
  } else if (data < 0 && errno == ENXIO) {
    // No data from offset on: a hole to the end of the file, or the end.
    struct stat st;
    if (::fstat(fd_, &st) == 0) to = std::max(offset, static_cast<int64_t>(st.st_size));
  }
  ::lseek(fd_, saved, SEEK_SET);
  return to;
}

FdReader::~FdReader() { ::close(fd_); }

long FdReader::read(uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

void FdSink::write(const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) throw OutputClosed{};
      throw WriteError{};
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
}

unsigned claim_standard_descriptors() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free descriptor is this one. Where /dev/null is missing,
    // the root directory serves: it cannot be written either.
    int held = ::open("/dev/null", O_RDONLY);
    if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
  return closed;
}

SystemHost::SystemHost(const char* argv0)
    : closed_at_start_(claim_standard_descriptors()),
      argv0_(argv0 ? argv0 : ""),
      out_sink_(STDOUT_FILENO),
      err_sink_(STDERR_FILENO),
      out_(out_sink_, 256 * 1024),
      err_(err_sink_, 4096) {
  // Standard error is in text mode: each line feed of a message is written
  // as CR LF.
  err_.set_text_mode(true);
  err_.set_remember_failures(true);
  // Someone is watching: each line is shown as soon as it is written.
  if (::isatty(STDOUT_FILENO)) out_.set_line_flush(true);
#ifdef M_ARENA_MAX
  // The threads of -j share the one heap: an arena of each thread's own
  // would take address space that a tight limit on it does not give, and
  // the buffers they allocate are few and large.
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

SystemHost::~SystemHost() = default;

std::string SystemHost::program_path() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) return std::string(buf.data(), static_cast<size_t>(n));
  return argv0_;
}

bool SystemHost::stdin_is_char_device() {
  if (closed_at_start_ & 1u) return true;  // now held on /dev/null
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) != 0) return true;  // closed
  return S_ISCHR(st.st_mode);
}

bool SystemHost::stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

const char* SystemHost::env(const char* name) { return std::getenv(name); }

// Inputs that cannot seek are read in order as their bytes arrive.
static bool reads_in_order(const struct stat& st) {
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

// A named file opened for reading; -1 when it cannot be, or is a directory.
static int open_for_reading(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;  // not a failure for want of descriptors
    return -1;
  }
  return fd;
}

std::unique_ptr<ByteSource> SystemHost::open_file(const std::string& path) {
  bool no_descriptor = false;
  return open_input(path, no_descriptor);
}

static bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

std::unique_ptr<ByteSource> SystemHost::open_input(const std::string& path, bool& no_descriptor) {
  struct stat st;
  int fd = open_for_reading(path, st);
  no_descriptor = fd < 0 && out_of_descriptors(errno);
  if (fd < 0) return nullptr;
  if (reads_in_order(st)) return std::make_unique<SequentialSource>(fd, true);
  auto source = std::make_unique<FdSource>(fd, 0, true, regular_file_id(st), static_cast<int64_t>(st.st_size));
  source->allow_mapping();
  return source;
}

std::unique_ptr<ByteReader> SystemHost::open_reader(const std::string& path) {
  struct stat st;
  int fd = open_for_reading(path, st);
  if (fd < 0) return nullptr;
  return std::make_unique<FdReader>(fd);
}

std::unique_ptr<ByteSource> SystemHost::open_stdin() {
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) != 0) return nullptr;
  off_t here = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (here < 0 || reads_in_order(st)) return std::make_unique<SequentialSource>(STDIN_FILENO, false);
  return std::make_unique<FdSource>(STDIN_FILENO, here, false);
}

}  // namespace nolk

namespace nolk {

std::optional<FileId> SystemHost::output_file() {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
  return regular_file_id(st);
}

bool SystemHost::is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static EntryType entry_type(int dir_fd, unsigned char d_type, const char* name) {
  switch (d_type) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kSymlink;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::kOther;
  }
  // Some file systems do not tell the type in the listing.
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::kRegular;
  if (S_ISREG(st.st_mode)) return EntryType::kRegular;
  if (S_ISDIR(st.st_mode)) return EntryType::kDirectory;
  if (S_ISLNK(st.st_mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

// Appends the entries of the open directory `fd`, read from its start;
// false when it cannot be read. The listing takes no descriptor of its own
// (getdents64 reads straight from `fd`); one that memory does not suffice
// for throws std::bad_alloc.
static bool list_entries(int fd, std::vector<DirEntry>& entries) {
  std::vector<char> buf(32 * 1024);
  for (;;) {
    ssize_t got = ::getdents64(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ENOMEM) throw std::bad_alloc();
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf.data() + at);
      at += e->d_reclen;
      if (e->d_name[0] == '.' &&
          (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) {
        continue;
      }
      entries.push_back({e->d_name, entry_type(fd, e->d_type, e->d_name)});
    }
  }
}

// The entry `name` of the directory `dir_fd` opened as a file that a walk
// found.
static FoundFile open_found_at(int dir_fd, const char* name) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the walk.
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {nullptr, errno == ELOOP, out_of_descriptors(errno)};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {nullptr, true};
  }
  auto source = std::make_unique<FdSource>(fd, 0, true, regular_file_id(st), static_cast<int64_t>(st.st_size));
  source->allow_mapping();
  return {std::move(source)};
}

namespace {

// A directory held by its descriptor, and known by its device and inode
// while the descriptor is closed.
class FdDirectory : public Directory {
 public:
  FdDirectory(int fd, const struct stat& st) : fd_(fd), dev_(st.st_dev), ino_(st.st_ino) {}
  ~FdDirectory() override { close(); }

  // The directory `name` of `dir_fd` opened; a link at `name` itself is
  // followed only when `follow_link`.
  static FoundDirectory open_at(int dir_fd, const char* name, bool follow_link) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      return {nullptr, !follow_link && (errno == ELOOP || errno == ENOTDIR), out_of_descriptors(errno)};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return {};
    }
    return {std::make_unique<FdDirectory>(fd, st)};
  }

  bool list(std::vector<DirEntry>& entries) override { return fd_ >= 0 && list_entries(fd_, entries); }
  FoundDirectory open_subdirectory(const std::string& name) override {
    return open_at(fd_, name.c_str(), false);
  }
  FoundFile open_file(const std::string& name) override { return open_found_at(fd_, name.c_str()); }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool reopen_above(Directory& child, bool& no_descriptor) override {
    no_descriptor = false;
    auto* below = dynamic_cast<FdDirectory*>(&child);
    if (!below || below->fd_ < 0) return false;
    int fd = ::openat(below->fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      no_descriptor = out_of_descriptors(errno);
      return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) {
      ::close(fd);
      return false;
    }
    close();
    fd_ = fd;
    return true;
  }

 private:
  int fd_;
  dev_t dev_;
  ino_t ino_;
};

}  // namespace

FoundDirectory SystemHost::open_directory(const std::string& path, bool follow_link) {
  return FdDirectory::open_at(AT_FDCWD, path.c_str(), follow_link);
}

size_t SystemHost::open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

unsigned SystemHost::processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace nolk
