// UTF-8 <-> UTF-16 for the names that pass between the run and Windows' wide
// calls, the long-path form, and the console's characters.
#include <windows.h>

#include "platform/host.h"

namespace nolk {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of the UTF-8 sequence that starts with `b` (0: not a start).
int sequence_length(uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Decodes one character at p (n bytes left); sets `used`. A sequence cut
// short by the end gives `used` 0 when `may_wait`.
char32_t decode_one(const uint8_t* p, size_t n, size_t& used, bool may_wait) {
  int len = sequence_length(p[0]);
  if (len == 0) {
    used = 1;
    return kReplacement;
  }
  if (len == 1) {
    used = 1;
    return p[0];
  }
  char32_t c = p[0] & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= n) {
      used = may_wait ? 0 : static_cast<size_t>(i);
      return kReplacement;
    }
    if ((p[i] & 0xC0) != 0x80) {
      used = static_cast<size_t>(i);
      return kReplacement;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  used = static_cast<size_t>(len);
  bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

void append_wide(char32_t c, std::wstring& out) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  }
}

void append_utf8_char(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Appends the UTF-16 of the UTF-8 bytes; returns how many bytes at the end
// start a character that the next bytes may complete (only when `may_wait`).
size_t decode_utf8(std::string_view utf8, std::wstring& out, bool may_wait) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    size_t used = 0;
    char32_t c = decode_one(p + i, n - i, used, may_wait);
    if (used == 0) return n - i;
    append_wide(c, out);
    i += used;
  }
  return 0;
}

}  // namespace

std::wstring utf8_to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  decode_utf8(utf8, out, false);
  return out;
}

std::string wide_to_utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8_char(c, out);
  }
  return out;
}

std::wstring system_path(std::string_view utf8) {
  std::wstring path = utf8_to_wide(utf8);
  // Below the classic limit (a directory's is 248) the path goes as typed:
  // relative, with '/' or '\'. Above it, the \\?\ form, which takes the
  // path literally: made absolute first, separators turned to '\'.
  if (path.size() < 240 || path.starts_with(L"\\\\?\\")) return path;
  DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  DWORD got = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return path;
  full.resize(got);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

WideArguments::WideArguments(int argc, wchar_t** argv) {
  words_.reserve(static_cast<size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) words_.push_back(wide_to_utf8(argv[i]));
  for (const std::string& w : words_) pointers_.push_back(w.c_str());
}

void ConsoleText::convert(std::string_view bytes, std::wstring& out) {
  if (to_utf8_) {
    std::string utf8;
    to_utf8_->convert(bytes, utf8);  // holds back a lead byte split from its trail
    pending_ += utf8;
  } else {
    pending_.append(bytes);
  }
  size_t wait = decode_utf8(pending_, out, true);
  pending_.erase(0, pending_.size() - wait);
}

}  // namespace nolk
