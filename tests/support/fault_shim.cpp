// Preloaded into the program under test (LD_PRELOAD) to make the calls that
// the kernel will not fail on demand fail or come up short, as environment
// variables say:
//   NOLK_FAULT_READ_EIO_AT=<n>     read() and pread() of a file at or past
//                                  byte n fail with EIO; a read that would
//                                  cross byte n stops there
//   NOLK_FAULT_READ_MAX=<n>        read() and pread() return at most n bytes
//   NOLK_FAULT_WRITE_MAX=<n>       write() writes at most n bytes
//   NOLK_FAULT_NEW_FAILS_AFTER=<n> the first n calls of operator new from
//                                  main on succeed; every later one throws
//                                  std::bad_alloc
//   NOLK_FAULT_SWAP_ON_OPEN=<name>:<dir>:<target>
//                                  the first open() or openat() of a path
//                                  whose last part is <name> first moves the
//                                  directory <dir> to <dir>.moved and puts a
//                                  symbolic link to <target> in its place:
//                                  a tree changed while it is walked
//   NOLK_FAULT_EMFILE_ON_OPEN=<name>:<n>
//                                  the first n open() or openat() calls of a
//                                  path whose last part is <name> fail with
//                                  EMFILE: the process out of descriptors
//                                  just then (and so does the next
//                                  mkostemp() after such a failure)
//   NOLK_FAULT_TRUNCATE=<at>:<size>:<path>
//                                  the first pread() at or past byte <at>
//                                  first cuts the file <path> to <size> bytes:
//                                  a file that shrinks while it is searched
// While any of the read settings above is set, a file is not mapped: mmap()
// of a descriptor fails with ENODEV, so that the program reads the file and
// the faults meet its reads.
// Nothing is changed for a variable that is not set. The shim is built
// without sanitizers: a sanitizer build of the program runs it with
// ASAN_OPTIONS=verify_asan_link_order=0, and allocations go through the
// program's malloc, so that the shim's operator delete frees them there.
// A program with the C++ runtime linked in (NOLK_SHIM_FAILS_MALLOC) calls
// its own operator new, which no preloaded library replaces; for it the
// shim counts the calls of malloc instead, which that operator new makes,
// and a malloc that fails makes it throw std::bad_alloc. (What is allocated
// before main, such as the reserve the runtime throws exceptions from when
// memory has run out, and the program's own reserves, is left alone.)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// A setting as a number; -1 when the variable is not set.
long long setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoll(value) : -1;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);

// Shortens a read of n bytes at offset (-1: not a file) as the settings say;
// false when it fails instead.
bool limit_read(off_t offset, size_t& n) {
  static const long long eio_at = setting("NOLK_FAULT_READ_EIO_AT");
  static const long long most = setting("NOLK_FAULT_READ_MAX");
  if (eio_at >= 0 && offset >= 0) {
    if (offset >= eio_at) {
      errno = EIO;
      return false;
    }
    if (static_cast<long long>(n) > eio_at - offset) n = static_cast<size_t>(eio_at - offset);
  }
  if (most > 0 && static_cast<long long>(n) > most) n = static_cast<size_t>(most);
  return true;
}

using MainFn = int (*)(int, char**, char**);
MainFn program_main = nullptr;
std::atomic<bool> in_main{false};

int counted_main(int argc, char** argv, char** envp) {
  in_main = true;
  return program_main(argc, argv, envp);
}

// Whether the next allocation from main on is to fail.
bool allocation_fails() {
  static const long long succeed = setting("NOLK_FAULT_NEW_FAILS_AFTER");
  static std::atomic<long long> calls{0};
  return in_main && succeed >= 0 && calls.fetch_add(1) >= succeed;
}

#if !NOLK_SHIM_FAILS_MALLOC
void* allocate(size_t n) {
  if (allocation_fails()) return nullptr;
  return std::malloc(n ? n : 1);
}
#endif

}  // namespace

// The C library's start-up, which runs the static initialisers and then
// main: main is entered through counted_main.
extern "C" int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  using StartFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);
  static const StartFn real = next<StartFn>("__libc_start_main");
  program_main = main;
  return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

namespace {

// NOLK_FAULT_SWAP_ON_OPEN, before `path` is opened.
void swap_on_open(const char* path) {
  static const char* const swap = std::getenv("NOLK_FAULT_SWAP_ON_OPEN");
  static std::atomic<bool> done{false};
  if (!swap || done) return;
  const char* last = std::strrchr(path, '/');
  last = last ? last + 1 : path;
  std::string setting(swap);
  size_t a = setting.find(':');
  size_t b = setting.find(':', a + 1);
  if (a == std::string::npos || b == std::string::npos || setting.compare(0, a, last) != 0) return;
  if (done.exchange(true)) return;
  std::string dir = setting.substr(a + 1, b - a - 1);
  std::string target = setting.substr(b + 1);
  if (std::rename(dir.c_str(), (dir + ".moved").c_str()) != 0 || symlink(target.c_str(), dir.c_str()) != 0) {
    std::abort();
  }
}

// NOLK_FAULT_EMFILE_ON_OPEN: whether the open of `path` is to fail.
std::atomic<bool> emfile_just_failed{false};
bool emfile_on_open(const char* path) {
  static const char* const setting = std::getenv("NOLK_FAULT_EMFILE_ON_OPEN");
  static std::atomic<long long> failed{0};
  if (!setting) return false;
  const char* colon = std::strrchr(setting, ':');
  if (!colon) return false;
  const char* last = std::strrchr(path, '/');
  last = last ? last + 1 : path;
  if (std::string(setting, colon) != last || failed.fetch_add(1) >= std::atoll(colon + 1)) return false;
  emfile_just_failed = true;
  errno = EMFILE;
  return true;
}

// The mode argument of open() and openat(), where the flags say one follows.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  using OpenFn = int (*)(const char*, int, ...);
  static const OpenFn real = next<OpenFn>("open");
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  swap_on_open(path);
  if (emfile_on_open(path)) return -1;
  return real(path, flags, mode);
}

extern "C" int openat(int dir_fd, const char* path, int flags, ...) {
  using OpenatFn = int (*)(int, const char*, int, ...);
  static const OpenatFn real = next<OpenatFn>("openat");
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  swap_on_open(path);
  if (emfile_on_open(path)) return -1;
  return real(dir_fd, path, flags, mode);
}

extern "C" int mkostemp(char* name, int flags) {
  using MkostempFn = int (*)(char*, int);
  static const MkostempFn real = next<MkostempFn>("mkostemp");
  if (emfile_just_failed.exchange(false)) {
    errno = EMFILE;
    return -1;
  }
  return real(name, flags);
}

extern "C" ssize_t read(int fd, void* buf, size_t n) {
  static const ReadFn real = next<ReadFn>("read");
  if (!limit_read(lseek(fd, 0, SEEK_CUR), n)) return -1;
  return real(fd, buf, n);
}

namespace {

// NOLK_FAULT_TRUNCATE, before a pread() at `offset`.
void truncate_on_read(off_t offset) {
  static const char* const setting = std::getenv("NOLK_FAULT_TRUNCATE");
  static std::atomic<bool> done{false};
  if (!setting) return;
  char* rest = nullptr;
  long long at = std::strtoll(setting, &rest, 10);
  if (offset < at || *rest != ':' || done.exchange(true)) return;
  long long size = std::strtoll(rest + 1, &rest, 10);
  if (*rest != ':' || truncate(rest + 1, static_cast<off_t>(size)) != 0) std::abort();
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static const PreadFn real = next<PreadFn>("pread");
  truncate_on_read(offset);
  if (!limit_read(offset, n)) return -1;
  return real(fd, buf, n, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
  static const PreadFn real = next<PreadFn>("pread64");
  truncate_on_read(offset);
  if (!limit_read(offset, n)) return -1;
  return real(fd, buf, n, offset);
}

namespace {

bool faults_on_reads() {
  static const bool set = std::getenv("NOLK_FAULT_READ_EIO_AT") || std::getenv("NOLK_FAULT_READ_MAX") ||
                          std::getenv("NOLK_FAULT_TRUNCATE");
  return set;
}

// The mapping itself is made by the system call, not the next library's
// mmap: a sanitizer's runtime maps memory through this symbol before a
// lookup of the next one can be made.
void* map_or_fail(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
  if (fd >= 0 && faults_on_reads()) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(syscall(SYS_mmap, addr, n, prot, flags, fd, offset));
}

}  // namespace

extern "C" void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
  return map_or_fail(addr, n, prot, flags, fd, offset);
}

extern "C" void* mmap64(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
  return map_or_fail(addr, n, prot, flags, fd, offset);
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static const WriteFn real = next<WriteFn>("write");
  static const long long most = setting("NOLK_FAULT_WRITE_MAX");
  if (most > 0 && static_cast<long long>(n) > most) n = static_cast<size_t>(most);
  return real(fd, buf, n);
}

#if NOLK_SHIM_FAILS_MALLOC

extern "C" void* __libc_malloc(size_t n);

extern "C" void* malloc(size_t n) {
  if (allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}

#else

void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif
