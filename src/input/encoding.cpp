#include "input/encoding.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "input/cp932_unicode.h"
#include "input/sjis.h"

namespace nolk {

std::optional<EncodingChoice> encoding_choice_named(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Name {
    std::string_view name;
    EncodingChoice choice;
  };
  static constexpr std::array<Name, 12> kNames{{
      {"cp932", {false, Encoding::kCp932}},
      {"sjis", {false, Encoding::kCp932}},
      {"shift_jis", {false, Encoding::kCp932}},
      {"euc-jp", {false, Encoding::kEucJp}},
      {"iso-2022-jp", {false, Encoding::kIso2022Jp}},
      {"jis", {false, Encoding::kIso2022Jp}},
      {"utf-8", {false, Encoding::kUtf8}},
      {"utf8", {false, Encoding::kUtf8}},
      {"utf-16le", {false, Encoding::kUtf16Le}},
      {"utf-16be", {false, Encoding::kUtf16Be}},
      {"auto", {true, Encoding::kCp932}},
      {"shift-jis", {false, Encoding::kCp932}},
  }};
  for (const Name& n : kNames) {
    if (n.name == lower) return n.choice;
  }
  return std::nullopt;
}

std::string_view encoding_name(Encoding e) {
  switch (e) {
    case Encoding::kCp932: return "CP932";
    case Encoding::kEucJp: return "EUC-JP";
    case Encoding::kIso2022Jp: return "ISO-2022-JP";
    case Encoding::kUtf8: return "UTF-8";
    case Encoding::kUtf16Le: return "UTF-16LE";
    case Encoding::kUtf16Be: return "UTF-16BE";
  }
  return "CP932";
}

namespace {

// Whether the eight bytes at s are ASCII: the detection passes over them
// eight at a time.
inline bool ascii8(const uint8_t* s) {
  uint64_t w;
  std::memcpy(&w, s, 8);
  return (w & 0x8080808080808080ull) == 0;
}

// Whether the sample is UTF-8: sequences of several bytes, and at most one
// broken sequence for every 16 of them (a stray byte in UTF-8 text; text in
// the other encodings breaks at nearly every byte past 0x7F). A sequence cut
// by the end of an incomplete sample does not count.
bool reads_as_utf8(const uint8_t* s, size_t n, bool complete) {
  size_t multi = 0, broken = 0;
  size_t i = 0;
  while (i < n) {
    // No longer UTF-8 even if every byte left began a sequence of two.
    if (broken * 16 > multi + (n - i) / 2) return false;
    if (i + 8 <= n && ascii8(s + i)) {
      i += 8;
      continue;
    }
    unsigned b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    unsigned lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      ++broken;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= extra && i + k < n; ++k) {
      unsigned c = s[i + k];
      if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
    }
    if (k <= extra) {
      if (i + k >= n && !complete) break;
      ++broken;
      i += k;
      continue;
    }
    ++multi;
    i += extra + 1;
  }
  return multi > 0 && broken * 16 <= multi;
}

// The surrogates of the UTF-16 sample that stand in no pair (one cut by the
// end of the sample aside).
size_t broken_surrogates(const uint8_t* s, size_t n, bool big) {
  auto unit = [&](size_t at) { return big ? (s[at] << 8 | s[at + 1]) : (s[at + 1] << 8 | s[at]); };
  size_t broken = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    int u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) {
      ++broken;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
      int low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        ++broken;
      } else {
        i += 2;
      }
    }
  }
  return broken;
}

// Escapes of ISO-2022-JP, in text with at most one byte past 0x7F in 64.
bool has_iso2022_escape(const uint8_t* s, size_t n) {
  bool escape = false;
  size_t high = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] >= 0x80) ++high;
    if (s[i] != 0x1B || i + 2 >= n) continue;
    if ((s[i + 1] == '$' && (s[i + 2] == 'B' || s[i + 2] == '@' || s[i + 2] == '(')) ||
        (s[i + 1] == '(' && (s[i + 2] == 'J' || s[i + 2] == 'I'))) {
      escape = true;
    }
  }
  return escape && high * 64 <= n;
}

// Whether each code of two bytes is a character of code page 932 (a bit
// each): a lead byte, a trail byte and a code cp932_to_unicode maps.
const uint64_t* cp932_pairs() {
  static const std::array<uint64_t, 1024> bits = [] {
    std::array<uint64_t, 1024> b{};
    for (unsigned code = 0x100; code <= 0xFFFF; ++code) {
      if (is_sjis_lead(code >> 8) && is_sjis_trail(code & 0xFF) &&
          cp932_to_unicode(static_cast<uint16_t>(code)) >= 0) {
        b[code >> 6] |= uint64_t{1} << (code & 63);
      }
    }
    return b;
  }();
  return bits.data();
}

bool is_cp932_pair(const uint64_t* pairs, unsigned code) { return (pairs[code >> 6] >> (code & 63)) & 1; }

// What a byte past 0x7F costs code page 932 when it begins no character
// (a lead byte whose pair is none is a fault, and its next byte is read
// afresh): two for a fault, one for half-width katakana, counted as half a
// fault since they are rare in code page 932 text and are what most EUC-JP
// bytes read as.
constexpr std::array<uint8_t, 256> kCp932Cost = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned b = 0x80; b < 256; ++b) t[b] = b >= 0xA1 && b <= 0xDF ? 1 : 2;
  return t;
}();

// Faults of the sample read as code page 932, twice over (half-width
// katakana once): bytes that are no text and codes that are no character.
// A pair of bytes that is a character is taken in one step, first: in
// Japanese text nearly every byte past 0x7F begins one.
size_t cp932_faults(const uint8_t* s, size_t n, bool complete) {
  const uint64_t* pairs = cp932_pairs();
  size_t cost = 0;
  size_t i = 0;
  while (i + 1 < n) {
    const unsigned b = s[i];
    if (b < 0x80) {
      i += i + 9 <= n && ascii8(s + i) ? 8 : 1;
      continue;
    }
    if (is_cp932_pair(pairs, b << 8 | s[i + 1])) {
      i += 2;
      continue;
    }
    cost += kCp932Cost[b];
    ++i;
  }
  // A lead byte at the end is a fault only when the input ends there.
  if (i < n && s[i] >= 0x80) cost += is_sjis_lead(s[i]) ? 2 * complete : kCp932Cost[s[i]];
  return cost;
}

// Faults of the sample read as EUC-JP, in the same units; counting stops
// once they reach `enough`.
size_t euc_faults(const uint8_t* s, size_t n, bool complete, size_t enough) {
  auto high = [](unsigned b) { return b >= 0xA1 && b <= 0xFE; };
  const uint64_t* pairs = cp932_pairs();
  size_t faults = 0;
  for (size_t i = 0; i < n && 2 * faults < enough; ++i) {
    while (i + 8 <= n && ascii8(s + i)) i += 8;
    if (i >= n) break;
    unsigned b = s[i];
    if (b < 0x80) continue;
    size_t need = b == 0x8F ? 2 : 1;
    if (i + need >= n) {
      faults += complete;
      break;
    }
    if (b == 0x8E) {
      if (s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF) {
        ++i;
      } else {
        ++faults;
      }
    } else if (b == 0x8F) {
      if (high(s[i + 1]) && high(s[i + 2])) {
        i += 2;
      } else {
        ++faults;
      }
    } else if (high(b) && high(s[i + 1])) {
      if (!is_cp932_pair(pairs, jis_to_sjis(b - 0xA0, s[i + 1] - 0xA0u))) ++faults;
      ++i;
    } else {
      ++faults;
    }
  }
  return 2 * faults;
}

}  // namespace

Encoding detect_encoding(const uint8_t* s, size_t n, bool complete) {
  if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) return Encoding::kUtf8;
  if (n >= 2 && s[0] == 0xFF && s[1] == 0xFE) return Encoding::kUtf16Le;
  if (n >= 2 && s[0] == 0xFE && s[1] == 0xFF) return Encoding::kUtf16Be;
  size_t nul_even = 0, nul_odd = 0;
  if (std::memchr(s, 0, n)) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      nul_even += s[i] == 0;
      nul_odd += s[i + 1] == 0;
    }
  }
  // Text in UTF-16 has a NUL in each ASCII character (line ends included),
  // nearly all on one side (a few characters such as U+3000 put one on the
  // other); binary data has them on both.
  // At least one NUL in 64 bytes (a line end of UTF-16 holds two), and few
  // broken surrogates: a stray NUL in other text is no UTF-16.
  if (nul_odd > 0 && nul_odd >= 3 * nul_even && nul_odd * 64 >= n &&
      broken_surrogates(s, n, false) * 8 <= nul_odd) {
    return Encoding::kUtf16Le;
  }
  if (nul_even > 0 && nul_even >= 3 * nul_odd && nul_even * 64 >= n &&
      broken_surrogates(s, n, true) * 8 <= nul_even) {
    return Encoding::kUtf16Be;
  }
  if (std::memchr(s, 0x1B, n) && has_iso2022_escape(s, n)) return Encoding::kIso2022Jp;
  if (reads_as_utf8(s, n, complete)) return Encoding::kUtf8;
  const size_t cp932 = cp932_faults(s, n, complete);
  return euc_faults(s, n, complete, cp932) < cp932 ? Encoding::kEucJp : Encoding::kCp932;
}

void LineEndCount::add(const uint8_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = text[i];
    if (after_cr_) {
      after_cr_ = false;
      if (b == '\n') {
        ++crlf_;
        continue;
      }
      ++cr_;
    }
    if (b == '\r') {
      after_cr_ = true;
    } else if (b == '\n') {
      ++lf_;
    }
  }
}

LineEnds LineEndCount::result() const {
  uint64_t cr = cr_ + (after_cr_ ? 1 : 0);
  int kinds = (crlf_ > 0) + (lf_ > 0) + (cr > 0);
  if (kinds == 0) return LineEnds::kNone;
  if (kinds > 1) return LineEnds::kMixed;
  return crlf_ ? LineEnds::kCrLf : lf_ ? LineEnds::kLf : LineEnds::kCr;
}

std::string_view line_ends_name(LineEnds ends) {
  switch (ends) {
    case LineEnds::kNone: return "";
    case LineEnds::kCrLf: return "CRLF";
    case LineEnds::kLf: return "LF";
    case LineEnds::kCr: return "CR";
    case LineEnds::kMixed: return "MIXED";
  }
  return "";
}

}  // namespace nolk
