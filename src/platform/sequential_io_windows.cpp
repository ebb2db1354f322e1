// SequentialSource's system calls on Windows: descriptors of the C library
// over handles, read and written with ReadFile and WriteFile; the temporary
// file is deleted when its handle closes. Error numbers are Windows' codes.
#include <windows.h>

#include <io.h>

#include <fcntl.h>

#include <algorithm>

#include "platform/host.h"
#include "platform/sequential_io.h"
#include "platform/sequential_source.h"

namespace nolk {

// FormatMessageA allocates the text itself, so it is copied into a string and then released with
// LocalFree. Messages usually end in a full stop and CR LF, which are trimmed so that the reason
// can sit inside a longer message. A code without text, say 99999, gives "error 99999".
std::string system_reason(int errnum) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(errnum), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason;
  if (n > 0 && text) reason.assign(text, n);
  if (text) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' ||
                             reason.back() == ' ')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "error " + std::to_string(errnum);
  return reason;
}

std::string temp_directory() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  // On success the count leaves out the terminating null; when the buffer is too small it is the
  // size needed, and buf holds no usable path. Both that and 0 fall back to the current directory.
  if (n == 0 || n > MAX_PATH + 1) return ".";
  // Trailing separators go, but a root such as "C:\" (3 characters) keeps its own: "C:" alone
  // would mean the current directory of that drive.
  std::string dir = wide_to_utf8(std::wstring_view(buf, n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

namespace seqio {

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Keeps a request within a DWORD and its count within long, which has 32 bits on Windows. A larger
// read just comes back short; write_all_at loops over the rest.
constexpr DWORD kMaxChunk = 1u << 30;

}  // namespace

void widen_pipe(int /*fd*/) {}

long read_some(int fd, uint8_t* buf, size_t n, int& error) {
  DWORD got = 0;
  if (::ReadFile(handle_of(fd), buf, static_cast<DWORD>(std::min<size_t>(n, kMaxChunk)), &got, nullptr)) {
    return static_cast<long>(got);
  }
  DWORD code = ::GetLastError();
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;  // the writer has gone: the end
  error = static_cast<int>(code);
  return -1;
}

// CREATE_NEW refuses a name already taken, and only that error moves on to the next attempt
// number. After 100 such names the result is -1 with ERROR_FILE_EXISTS in `error`.
int open_temp(const std::string& dir, int& error) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + "\\nolk-" + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt) + ".tmp";
    HANDLE h = ::CreateFileW(system_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = static_cast<int>(::GetLastError());
      if (error == ERROR_FILE_EXISTS) continue;
      return -1;
    }
    // From here the descriptor owns the handle, and closing it deletes the file. If none can be
    // had, the handle is still ours to close.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      // The code that out_of_descriptors() recognises, so that SequentialSource::open_temp can
      // wait for a descriptor and try again.
      error = ERROR_TOO_MANY_OPEN_FILES;
      ::CloseHandle(h);
    }
    return fd;
  }
  return -1;
}

bool out_of_descriptors(int error) { return error == ERROR_TOO_MANY_OPEN_FILES; }

long read_at(int fd, uint8_t* buf, size_t n, int64_t offset, int& error) {
  OVERLAPPED at{};
  // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (::ReadFile(handle_of(fd), buf, static_cast<DWORD>(std::min<size_t>(n, kMaxChunk)), &got, &at)) {
    return static_cast<long>(got);
  }
  DWORD code = ::GetLastError();
  // With an explicit offset, reading at the end of the file is reported as a failure; it becomes a
  // count of 0, as on POSIX.
  if (code == ERROR_HANDLE_EOF) return 0;
  error = static_cast<int>(code);
  return -1;
}

bool write_all_at(int fd, const uint8_t* data, size_t n, int64_t offset, int& error) {
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD put = 0;
    if (!::WriteFile(handle_of(fd), data, static_cast<DWORD>(std::min<size_t>(n, kMaxChunk)), &put, &at)) {
      error = static_cast<int>(::GetLastError());
      return false;
    }
    data += put;
    offset += put;
    n -= put;
  }
  return true;
}

void truncate(int fd) {
  HANDLE h = handle_of(fd);
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the file pointer, which must therefore go to the start first.
  if (::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
}

// The file is not sparse: its bytes stay until it is truncated.
void give_back(int /*fd*/, int64_t /*from*/, int64_t /*to*/) {}

void close(int fd) { ::_close(fd); }

int cannot_seek_error() { return ERROR_SEEK; }
int short_file_error() { return ERROR_HANDLE_EOF; }

}  // namespace seqio
}  // namespace nolk
