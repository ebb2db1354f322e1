#include "platform/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace nolk {

namespace {

// The mappings the handler watches: the addresses [from, to) of each, to
// the end of its last page. A record is filled before its mapping is read
// and emptied before it is unmapped, so that an address the system gives
// again to another mapping is never matched with the old one.
struct Watched {
  std::atomic<bool> used{false};
  std::atomic<uintptr_t> from{0};
  std::atomic<uintptr_t> to{0};
  std::atomic<bool> faulted{false};
};
constexpr size_t kWatched = 256;
Watched watched[kWatched];
uintptr_t page_size = 4096;
struct sigaction before_ours;

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Watched& w : watched) {
    const uintptr_t to = w.to.load(std::memory_order_acquire);
    const uintptr_t from = w.from.load(std::memory_order_acquire);
    if (at < from || at >= to) continue;
    // Zero pages from the faulting one to the end of the mapping: the
    // access that faulted reads a NUL byte when the handler returns. The
    // system call itself, not the C library's mmap, which a preloaded
    // library may stand in for.
    const uintptr_t page = at & ~(page_size - 1);
    const long r = ::syscall(SYS_mmap, page, to - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (r != -1) {
      w.faulted.store(true, std::memory_order_release);
      errno = saved_errno;
      return;
    }
    break;
  }
  // Not a fault of ours: what was there before decides.
  errno = saved_errno;
  if (before_ours.sa_flags & SA_SIGINFO) {
    before_ours.sa_sigaction(signal, info, context);
  } else if (before_ours.sa_handler != SIG_DFL && before_ours.sa_handler != SIG_IGN) {
    before_ours.sa_handler(signal);
  } else {
    // The access faults again as the handler returns, and the system's
    // default ends the process.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(SIGBUS, &plain, nullptr);
  }
}

bool install_handler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) page_size = static_cast<uintptr_t>(page);
    struct sigaction ours {};
    ours.sa_sigaction = on_bus_error;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    installed = ::sigaction(SIGBUS, &ours, &before_ours) == 0;
  });
  return installed;
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::map(int fd, size_t size) {
  if (size == 0 || !install_handler()) return nullptr;
  size_t slot = 0;
  for (; slot < kWatched; ++slot) {
    bool free = false;
    if (watched[slot].used.compare_exchange_strong(free, true)) break;
  }
  if (slot == kWatched) return nullptr;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    watched[slot].used.store(false);
    return nullptr;
  }
  // Read from start to end: the system reads ahead further.
  ::madvise(p, size, MADV_SEQUENTIAL);
  const auto from = reinterpret_cast<uintptr_t>(p);
  Watched& w = watched[slot];
  w.faulted.store(false, std::memory_order_relaxed);
  w.from.store(from, std::memory_order_release);
  w.to.store((from + size + page_size - 1) & ~(page_size - 1), std::memory_order_release);
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const uint8_t*>(p), size, slot));
}

MappedFile::~MappedFile() {
  Watched& w = watched[slot_];
  w.to.store(0, std::memory_order_release);
  w.from.store(0, std::memory_order_release);
  ::munmap(const_cast<uint8_t*>(data_), size_);
  w.used.store(false, std::memory_order_release);
}

bool MappedFile::faulted() const { return watched[slot_].faulted.load(std::memory_order_acquire); }

void MappedFile::reading_to(size_t end) {
  if (end < let_go_ + 2 * kKeptBehind) return;
  const size_t to = (end - kKeptBehind) & ~(page_size - 1);
  ::madvise(const_cast<uint8_t*>(data_) + let_go_, to - let_go_, MADV_DONTNEED);
  let_go_ = to;
}

}  // namespace nolk
