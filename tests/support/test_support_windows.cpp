// The helpers on Windows: code page 932 through the project's own table, a
// temporary directory, and running the real binary with CreateProcessW. The
// words of a run are bytes as on Linux; they reach the program as UTF-16,
// read as code page 932 for nolk (as a Japanese console types them) and as
// UTF-8 for nolk-u8.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "input/cp932_unicode.h"
#include "test_support.h"
#include "windows_support.h"

#ifndef NOLK_BINARY
#define NOLK_BINARY ""
#endif

namespace nolk::testing {

// Throws when a character has no code page 932 form, so a test stops at its bad literal instead of
// comparing against a damaged string.
std::string sjis(const std::string& utf8_text) {
  std::string out;
  if (utf8_to_cp932(utf8_text, out).status != EncodeResult::Status::kOk) {
    throw std::runtime_error("no code page 932 form: " + utf8_text);
  }
  return out;
}

// Code page 932 bytes as characters; a byte that is no character stands for
// itself.
static std::wstring cp932_to_wide(const std::string& cp932) {
  std::string utf8_text;
  for (size_t i = 0; i < cp932.size(); ++i) {
    auto b = static_cast<uint8_t>(cp932[i]);
    int32_t c = -1;
    // The pair is looked up first: 0x8C 0x9F becomes code 0x8C9F. The last byte has no partner, so
    // c stays -1 and the byte is decoded alone.
    if (i + 1 < cp932.size()) c = cp932_to_unicode(static_cast<uint16_t>(b << 8 | static_cast<uint8_t>(cp932[i + 1])));
    // The test on b matters because a zero byte before 'A' makes 0x0041, the code of a single
    // byte, and would swallow both.
    if (c >= 0 && b >= 0x81) {
      ++i;
    } else {
      c = cp932_to_unicode(b);
    }
    append_utf8(c >= 0 ? static_cast<char32_t>(c) : kReplacementChar, utf8_text);
  }
  return utf8_to_wide(utf8_text);
}

std::string utf8(const std::string& cp932) { return wide_to_utf8(cp932_to_wide(cp932)); }

std::string temp_dir() {
  // Built on the first call and shared by the whole process. create_directory returns false for a
  // directory that already exists, which moves on to the next number; other failures throw, so the
  // loop cannot spin.
  static std::string dir = [] {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned i = 0;; ++i) {
      std::filesystem::path p =
          base / ("nolk-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(i));
      if (std::filesystem::create_directory(p)) {
        // Static because the exit handler is a plain function and can capture nothing. It is
        // constructed before atexit is called, so the handler runs before the string is destroyed.
        static std::string keep = p.string();
        std::atexit([] {
          std::error_code ignored;
          std::filesystem::remove_all(keep, ignored);
        });
        return p.string();
      }
    }
  }();
  return dir;
}

namespace {

// One word of a command line as the C runtime splits it again.
void append_quoted(const std::wstring& word, std::wstring& line) {
  // An empty word must take the quoted path, or it would vanish from the command line.
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  // Backslashes are special only before a quote, so they are counted until the next character is
  // known. In a\b the one stays single; in a\"b it becomes three, two for itself and one for the
  // quote.
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Backslashes at the end now stand before the closing quote; doubling them keeps that quote from
  // being escaped.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Takes over the handle and closes it. The loop ends only once no process holds the pipe's write
// end, so callers close their own copies first.
std::string read_all(HANDLE h) {
  std::string s;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  ::CloseHandle(h);
  return s;
}

bool is_u8_binary(const std::string& exe) {
  std::string name = std::filesystem::path(exe).filename().string();
  return name.find("-u8") != std::string::npos;
}

}  // namespace

std::wstring command_line(const std::string& exe, const std::vector<std::string>& utf8_words) {
  std::wstring line;
  append_quoted(utf8_to_wide(exe), line);
  for (const std::string& a : utf8_words) {
    line += L' ';
    append_quoted(utf8_to_wide(a), line);
  }
  return line;
}

RunResult run_closing_output(const std::string& exe, const std::vector<std::string>& utf8_words, size_t keep) {
  std::wstring line = command_line(exe, utf8_words);
  // Both ends start out inheritable, then the read ends are taken back: if the child held a copy
  // of out_r, closing it here would not leave the pipe without a reader.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&out_r, &out_w, &inherit, 0) || !::CreatePipe(&err_r, &err_w, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  HANDLE in_h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                              0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_h;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  std::wstring wexe = utf8_to_wide(exe);
  // CreateProcessW may modify the command line, hence the writable buffer.
  BOOL made = ::CreateProcessW(wexe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &si, &pi);
  ::CloseHandle(out_w);
  ::CloseHandle(err_w);
  ::CloseHandle(in_h);
  if (!made) throw std::runtime_error("CreateProcessW failed");
  ::CloseHandle(pi.hThread);
  RunResult r;
  // Standard error is drained on its own thread, or a child filling that pipe would block while
  // this thread waits for standard output.
  std::thread err_reader([&] { r.err = read_all(err_r); });
  char buf[4096];
  while (r.out.size() < keep) {
    DWORD n = 0;
    // Never asks for more than is still missing: with keep at 5000, at most 4096 and then 904.
    // With keep at 0 nothing is read.
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, keep - r.out.size()));
    if (!::ReadFile(out_r, buf, want, &n, nullptr) || n == 0) break;
    r.out.append(buf, n);
  }
  ::CloseHandle(out_r);
  err_reader.join();
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  r.status = static_cast<int>(code);
  return r;
}

RunResult run_binary(const std::vector<std::string>& args, const Stdin& in, const std::string& binary) {
  std::string exe = binary.empty() ? std::string(NOLK_BINARY) : binary;
  bool u8 = is_u8_binary(exe);
  std::vector<std::string> words;
  // Words end up as UTF-8 either way, since command_line expects that.
  for (const std::string& a : args) words.push_back(u8 ? a : wide_to_utf8(cp932_to_wide(a)));
  std::wstring line = command_line(exe, words);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&out_r, &out_w, &inherit, 0) || !::CreatePipe(&err_r, &err_w, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  HANDLE in_h = nullptr, feed_w = nullptr;
  std::string stdin_path;
  if (in.kind == Stdin::kFile) {
    stdin_path = in.path;
    if (stdin_path.empty()) {
      // Named by the address of in, so runs whose inputs are alive together use different files.
      stdin_path = write_temp_file("stdin-" + std::to_string(reinterpret_cast<uintptr_t>(&in)), in.bytes);
    }
    in_h = ::CreateFileW(utf8_to_wide(stdin_path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING, 0,
                         nullptr);
    if (in_h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + stdin_path);
    LARGE_INTEGER at;
    // The file position belongs to the inherited handle, so the child starts reading here.
    at.QuadPart = in.file_offset;
    ::SetFilePointerEx(in_h, at, nullptr, FILE_BEGIN);
  } else if (in.kind == Stdin::kPipe) {
    // The child must not inherit feed_w; holding a write end of its own input, it would never see
    // the end.
    if (!::CreatePipe(&in_h, &feed_w, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(feed_w, HANDLE_FLAG_INHERIT, 0);
  } else if (in.kind == Stdin::kNull) {
    in_h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                         nullptr);
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_h;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  std::wstring wexe = utf8_to_wide(exe);
  BOOL made = ::CreateProcessW(wexe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &si, &pi);
  ::CloseHandle(out_w);
  ::CloseHandle(err_w);
  if (in_h && in_h != INVALID_HANDLE_VALUE) ::CloseHandle(in_h);
  if (!made) {
    ::CloseHandle(out_r);
    ::CloseHandle(err_r);
    if (feed_w) ::CloseHandle(feed_w);
    RunResult r;
    // A failed start is reported as a shell's status for a command not found, where
    // run_closing_output throws.
    r.status = 127;
    return r;
  }
  ::CloseHandle(pi.hThread);
  std::thread feeder;
  if (feed_w) {
    std::string bytes = in.bytes;
    // Fed from a separate thread because the child may stop reading until its output is drained. A
    // child that exits early makes WriteFile fail, which ends the loop; closing feed_w marks the
    // end of input.
    feeder = std::thread([feed_w, bytes] {
      size_t off = 0;
      while (off < bytes.size()) {
        DWORD n = 0;
        if (!::WriteFile(feed_w, bytes.data() + off, static_cast<DWORD>(bytes.size() - off), &n, nullptr) ||
            n == 0) {
          break;
        }
        off += n;
      }
      ::CloseHandle(feed_w);
    });
  }
  RunResult r;
  std::thread err_reader([&] { r.err = read_all(err_r); });
  r.out = read_all(out_r);
  err_reader.join();
  if (feeder.joinable()) feeder.join();
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  // Deletes only the file created above, never one the caller named, and only after the child has
  // exited.
  if (in.kind == Stdin::kFile && in.path.empty()) ::DeleteFileW(utf8_to_wide(stdin_path).c_str());
  r.status = static_cast<int>(code);
  return r;
}

}  // namespace nolk::testing
