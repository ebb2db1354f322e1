/*
 * Gives a run its files, standard streams, directory listings and environment on Windows. Inputs
 * go from open_handle to source_of, which picks a source read at offsets for disk files and a
 * sequential one for pipes, consoles and devices. Output passes through a stream's buffer into a
 * HandleSink, which writes characters to a console and plain bytes elsewhere. Several methods tell
 * outcomes apart by GetLastError or errno, so a call put between the failing one and that check
 * can spoil the answer.
 */
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>

#include "platform/host.h"
#include "platform/sequential_source.h"

namespace nolk {

namespace {

// The codes of a pipe whose other end has gone: Windows gives 109 on a read
// at its end and 232 on a write; wine gives 233 for the latter.
bool pipe_closed(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

// The out parameters are set before the query, so after a failure callers see no directory, no
// link and size -1 along with the empty identity.
std::optional<FileId> file_identity(HANDLE h, bool& is_directory, bool& is_link, int64_t& size) {
  BY_HANDLE_FILE_INFORMATION info;
  is_directory = is_link = false;
  size = -1;
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Sharing all three kinds of access lets other programs write, rename or delete the file while it
// is open here. Failure is INVALID_HANDLE_VALUE, not null.
HANDLE open_handle(const std::string& path, DWORD flags) {
  return ::CreateFileW(system_path(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

// A handle as a source: a disk file is read at offsets, anything else (a
// pipe, a console, a device) in order as its bytes arrive.
std::unique_ptr<ByteSource> source_of(HANDLE h, int64_t start, bool owns) {
  if (::GetFileType(h) == FILE_TYPE_DISK) {
    bool dir = false, link = false;
    int64_t size = -1;
    std::optional<FileId> id = file_identity(h, dir, link, size);
    if (dir) {
      if (owns) ::CloseHandle(h);
      return nullptr;
    }
    return std::make_unique<HandleSource>(h, start, owns, id, id ? size : -1);
  }
  int fd = -1;
  if (owns) {
    // On success the descriptor owns the handle, and closing the descriptor closes both. Binary
    // mode keeps the C library from translating line ends or stopping at Ctrl-Z.
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(h);
      return nullptr;
    }
  } else {
    fd = 0;  // standard input's own descriptor
  }
  return std::make_unique<SequentialSource>(fd, owns);
}

bool is_dot_or_dotdot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

HandleSink::HandleSink(void* handle) : handle_(handle) {
  DWORD mode = 0;
  // The null device is a character device too, but GetConsoleMode fails on it, so only a real
  // console gets WriteConsoleW.
  console_ = handle_ && handle_ != INVALID_HANDLE_VALUE && ::GetFileType(handle_) == FILE_TYPE_CHAR &&
             ::GetConsoleMode(handle_, &mode);
}

void HandleSink::write(const uint8_t* data, size_t n) {
  if (!handle_ || handle_ == INVALID_HANDLE_VALUE) throw WriteError{};
  if (console_) {
    wide_.clear();
    // May yield nothing when the bytes end inside a character; the loop is then skipped and the
    // start waits in text_ for the next write.
    text_.convert(std::string_view(reinterpret_cast<const char*>(data), n), wide_);
    const wchar_t* p = wide_.data();
    size_t left = wide_.size();
    while (left > 0) {
      DWORD put = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 16 * 1024));
      // A call that succeeds but writes nothing counts as a failure, or the loop would never end.
      if (!::WriteConsoleW(handle_, p, chunk, &put, nullptr) || put == 0) throw WriteError{};
      p += put;
      left -= put;
    }
    return;
  }
  while (n > 0) {
    DWORD put = 0;
    // The count is a 32-bit DWORD: without the cap, a length of exactly 4 GiB would be cut to 0.
    // The loop writes the rest.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!::WriteFile(handle_, data, chunk, &put, nullptr)) {
      if (pipe_closed(::GetLastError())) throw OutputClosed{};
      throw WriteError{};
    }
    data += put;
    n -= put;
  }
}

HandleReader::~HandleReader() { ::CloseHandle(handle_); }

long HandleReader::read(uint8_t* buf, size_t n) {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (::ReadFile(handle_, buf, want, &got, nullptr)) return static_cast<long>(got);
  // A pipe whose writer has closed it is at its normal end, hence 0 rather than a failure.
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

HandleSource::~HandleSource() {
  if (owns_) ::CloseHandle(handle_);
}

long HandleSource::read_at(int64_t offset, uint8_t* buf, size_t n) {
  // After a 4096-byte read at 0 of a 100-byte file gave 100, end_seen_ is 100 and a read at 100
  // ends here. The initial -1 matches no real offset.
  if (offset == end_seen_) return 0;
  // The structure carries the offset in two halves, so the read does not depend on where the file
  // pointer stands.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (::ReadFile(handle_, buf, want, &got, &at)) {
    // A regular file that gave fewer bytes than asked, up to the size it
    // was opened with, ended there: the read from there that would find
    // nothing is not made (a small file costs one read).
    if (got < want && size_ > 0 && offset + static_cast<int64_t>(got) == size_) end_seen_ = size_;
    return static_cast<long>(got);
  }
  DWORD code = ::GetLastError();
  // A read with an explicit offset at or past the end fails with this code instead of succeeding
  // with 0 bytes.
  if (code == ERROR_HANDLE_EOF) return 0;
  reason_ = system_reason(static_cast<int>(code));
  return -1;
}

SystemHost::SystemHost(const char* argv0)
    : argv0_(argv0 ? argv0 : ""),
      out_sink_(::GetStdHandle(STD_OUTPUT_HANDLE)),
      err_sink_(::GetStdHandle(STD_ERROR_HANDLE)),
      out_(out_sink_, 256 * 1024),
      err_(err_sink_, 4096) {
  err_.set_text_mode(true);
  err_.set_remember_failures(true);
  if (out_sink_.is_console()) out_.set_line_flush(true);
}

SystemHost::~SystemHost() = default;

void SystemHost::set_cp932_streams(std::unique_ptr<TextFilter> (*to_utf8)(), const NameForm* names) {
  // Each sink gets a filter of its own. This replaces the whole ConsoleText, along with any
  // partial character it holds, so it belongs before the first write.
  out_sink_.set_console_text(to_utf8());
  err_sink_.set_console_text(to_utf8());
  out_.set_name_form(names);
  err_.set_name_form(names);
}

std::string SystemHost::program_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return argv0_;
    // A result equal to the buffer size means the path was cut. The buffer then doubles from 260
    // until it has reached 32768 or more, after which argv0_ is used.
    if (n < buf.size()) {
      buf.resize(n);
      // The longer prefix is tested first because the shorter one matches it too:
      // \\?\UNC\srv\bin\nolk.exe becomes \\srv\bin\nolk.exe.
      if (buf.starts_with(L"\\\\?\\UNC\\")) buf = L"\\\\" + buf.substr(8);
      else if (buf.starts_with(L"\\\\?\\")) buf.erase(0, 4);
      return wide_to_utf8(buf);
    }
    if (buf.size() >= 32768) return argv0_;
    buf.resize(buf.size() * 2);
  }
}

bool SystemHost::stdin_is_char_device() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return true;  // closed
  DWORD type = ::GetFileType(h);
  // FILE_TYPE_UNKNOWN is also what a failed call returns; only the error code tells the two apart.
  return type == FILE_TYPE_CHAR || (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR);
}

bool SystemHost::stdout_is_terminal() {
  if (!out_sink_.is_console()) return false;
  if (vt_ < 0) {
    // Colour needs the console to read escape sequences.
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // The answer is kept in vt_, so the console is asked once. One that refuses the mode counts as
    // no terminal.
    vt_ = ::GetConsoleMode(h, &mode) &&
                  ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                   ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
              ? 1
              : 0;
  }
  return vt_ == 1;
}

const char* SystemHost::env(const char* name) {
  const wchar_t* value = ::_wgetenv(utf8_to_wide(name).c_str());
  if (!value) return nullptr;
  // A list never moves its elements, so pointers handed out earlier stay valid while later calls
  // add values.
  env_values_.push_back(wide_to_utf8(value));
  return env_values_.back().c_str();
}

std::unique_ptr<ByteSource> SystemHost::open_file(const std::string& path) {
  bool no_descriptor = false;
  return open_input(path, no_descriptor);
}

// The process holds all the files it may: handles, or the C library's
// descriptors that a pipe is read through.
std::unique_ptr<ByteSource> SystemHost::open_input(const std::string& path, bool& no_descriptor) {
  no_descriptor = false;
  HANDLE h = open_handle(path, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) {
    no_descriptor = ::GetLastError() == ERROR_TOO_MANY_OPEN_FILES;
    return nullptr;
  }
  // source_of also returns nullptr for a directory, without setting errno; an old EMFILE left
  // there would be mistaken for a lack of descriptors.
  errno = 0;
  std::unique_ptr<ByteSource> source = source_of(h, 0, true);
  no_descriptor = !source && errno == EMFILE;
  return source;
}

std::unique_ptr<ByteReader> SystemHost::open_reader(const std::string& path) {
  HANDLE h = open_handle(path, FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  bool dir = false, link = false;
  int64_t size = -1;
  // For a pipe or device there is no file to ask about; `dir` stays false and the handle is read
  // in order.
  if (::GetFileType(h) == FILE_TYPE_DISK) file_identity(h, dir, link, size);
  if (dir) {
    ::CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<HandleReader>(h);
}

std::unique_ptr<ByteSource> SystemHost::open_stdin() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  if (::GetFileType(h) != FILE_TYPE_DISK) return source_of(h, 0, false);
  // A file: read through a handle of our own, so that the file pointer,
  // which the parent shares, stays where it was.
  LARGE_INTEGER zero{}, here{};
  // Moving by zero only reports the position. If the parent has already read 100 bytes, reading
  // starts at offset 100.
  if (!::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) here.QuadPart = 0;
  // Reopening gives a separate file pointer, whereas a duplicated handle would share the parent's.
  HANDLE own = ::ReOpenFile(h, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (own == INVALID_HANDLE_VALUE) {
    // A handle that cannot be opened again: read it as it is.
    bool dir = false, link = false;
    int64_t size = -1;
    std::optional<FileId> id = file_identity(h, dir, link, size);
    return std::make_unique<HandleSource>(h, here.QuadPart, false, id, id ? size : -1);
  }
  return source_of(own, here.QuadPart, true);
}

std::optional<FileId> SystemHost::output_file() {
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
  bool dir = false, link = false;
  int64_t size = -1;
  return file_identity(h, dir, link, size);
}

bool SystemHost::is_directory(const std::string& path) {
  // Opened, so that a link to a directory counts as one.
  HANDLE h = open_handle(path, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool dir = false, link = false;
  int64_t size = -1;
  file_identity(h, dir, link, size);
  ::CloseHandle(h);
  return dir;
}

bool SystemHost::list_directory(const std::string& path, bool follow_link, std::vector<DirEntry>& entries) {
  if (!follow_link) {
    // The attributes are those of the path itself, while the search below would pass through a
    // link.
    DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
  }
  std::string pattern = path;
  // "src" becomes "src\*". "C:" gets no separator, since "C:*" lists that drive's current
  // directory and "C:\*" would list its root.
  if (pattern.empty() || name_start(pattern) != pattern.size()) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(system_path(pattern).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // Nothing matched, as in an empty drive root, which has no "." entry: a successful listing
  // without entries.
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  do {
    // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
    if (is_dot_or_dotdot(found.cFileName)) continue;
    EntryType type = EntryType::kRegular;
    // Tested before the directory bit because a junction carries both, and a walk that entered it
    // could go round in circles.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      type = EntryType::kSymlink;  // links and junctions are not followed
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = EntryType::kDirectory;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
      type = EntryType::kOther;
    }
    entries.push_back({wide_to_utf8(found.cFileName), type});
  } while (::FindNextFileW(find, &found));
  // Must be read before FindClose, which may change it. Entries appended before a failure stay in
  // the vector.
  if (::GetLastError() != ERROR_NO_MORE_FILES) ok = false;
  ::FindClose(find);
  return ok;
}

FoundFile SystemHost::open_found_file(const std::string& path) {
  // The first flag opens a link itself rather than its target. The second lets a directory open,
  // so that it is passed over below instead of looking like a failure.
  HANDLE h = open_handle(path, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, false, ::GetLastError() == ERROR_TOO_MANY_OPEN_FILES};
  bool dir = false, link = false;
  int64_t size = -1;
  std::optional<FileId> id;
  if (::GetFileType(h) == FILE_TYPE_DISK) id = file_identity(h, dir, link, size);
  if (!id || dir || link) {
    ::CloseHandle(h);
    return {nullptr, true};
  }
  return {std::make_unique<HandleSource>(h, 0, true, id, size)};
}

unsigned SystemHost::processor_count() {
  // Counts every processor group; GetSystemInfo, the fallback, sees only the current one.
  DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (n > 0) return n;
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

size_t SystemHost::name_start(std::string_view path) const {
  // Both separators count: "C:\bin/nolk.exe" gives 7.
  size_t sep = path.find_last_of("/\\");
  size_t start = sep == std::string_view::npos ? 0 : sep + 1;
  // A drive without a directory: C:NOLK.EXE.
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
  return start;
}

std::string SystemHost::program_name(const std::string& path) const {
  std::string name = path.substr(name_start(path));
  // A name that is just ".exe" is kept whole. "NOLK.EXE" becomes "NOLK": only the copied tail is
  // lowered for the comparison.
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (tail == ".exe") name.resize(name.size() - 4);
  }
  return name.empty() ? "nolk" : name;
}

}  // namespace nolk
