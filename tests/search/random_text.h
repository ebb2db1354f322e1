// Random texts for the tests of the engines and their scans: a generator
// that gives the same numbers on every standard library, Shift JIS bytes,
// and text made of a pattern's bytes, the characters the folds and sets care
// about, and noise.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nolk::testing {

class Random {
 public:
  explicit Random(uint64_t seed) : gen_(seed) {}
  // 0 .. n - 1 (the same on every standard library, unlike the distributions).
  unsigned below(unsigned n) { return static_cast<unsigned>(gen_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(static_cast<unsigned>(v.size()))];
  }

 private:
  std::mt19937_64 gen_;
};

inline unsigned lead_byte(Random& r) { return r.chance(70) ? 0x81 + r.below(31) : 0xE0 + r.below(29); }
inline unsigned trail_byte(Random& r) { return r.chance(50) ? 0x40 + r.below(63) : 0x80 + r.below(125); }

// Characters that the folds, the built-in sets and the ruled-line letters
// care about, and that patterns are made of.
inline const std::vector<std::string> kChars = {
    "a", "b", "A", "B", "z", "|", "-", "1",
    "\x82\xA0", "\x82\xA9", "\x83\x41", "\x83\x4A", "\x83\x4B",  // あ か ア カ ガ
    "\x82\x60", "\x82\x81", "\x82\x50",                          // Ａ ａ １
    "\x81\x5B", "\x81\x5C", "\x81\x62", "\x84\xA0", "\x84\xAB",  // ー ― ｜ │ ┃
    "\x83\x40", "\x82\x9F", "\x88\xC3", "\x8C\x9F",              // ァ ぁ 暗 検
    "\xB6", "\xB1", "\xDE", "\xDF", "\xB0", "\xA7", "\xCA",     // ｶ ｱ ﾞ ﾟ ｰ ｧ ﾊ
};

// Text built from the pattern's own bytes, the characters above and noise:
// line ends of every kind, spaces, broken and unassigned pairs, control
// bytes, 0x1A and NUL. `frequent` characters are mixed in often. A sparse
// text has long stretches without the pattern's characters; a text of long
// lines has few line ends.
inline std::string random_text(Random& r, size_t size, const std::string& pattern,
                        const std::vector<std::string>& frequent = {}, bool sparse = false,
                        bool long_lines = false) {
  static const std::vector<std::string> noise = {
      "\r\n", "\r\n", "\r\n", "\r", "\n", " ", "\x81\x40", std::string(1, '\0'), "\x1A", "\t",
      "\x7F", "\x80", "\xA0", "\xFD", "\xFF", "\x0D\x0D\x0A", "\xB6\xDE", "\xCA\xDF",
  };
  // Chances in thousandths.
  const unsigned pattern_share = sparse ? 3 : 120;
  const unsigned char_share = pattern_share + (sparse ? 5 : 330);
  std::string t;
  while (t.size() < size) {
    unsigned k = r.below(1000);
    if (!frequent.empty() && r.chance(sparse ? 3 : 15)) {
      t += r.pick(frequent);
    } else if (k < pattern_share && !pattern.empty()) {
      // The pattern, or a piece of it, as written.
      size_t from = r.below(static_cast<unsigned>(pattern.size()));
      t += r.chance(50) ? pattern : pattern.substr(from);
    } else if (k < char_share) {
      t += r.pick(kChars);
    } else if (k < 650) {
      const std::string& n = r.pick(noise);
      if (!long_lines || n.find('\r') == std::string::npos || r.chance(1)) t += n;
    } else if (k < 800) {
      t += static_cast<char>(lead_byte(r));
      t += static_cast<char>(trail_byte(r));
    } else if (k < 850) {
      t += static_cast<char>(lead_byte(r));
    } else if (k < 950) {
      t += static_cast<char>(0x20 + r.below(0x5F));
    } else {
      t += static_cast<char>(r.below(256));
    }
  }
  t.resize(size);
  if (r.chance(15)) {
    // Line feeds alone from some point on: the rest is one line.
    for (size_t i = r.chance(50) ? 0 : r.below(static_cast<unsigned>(size + 1)); i < t.size(); ++i) {
      if (t[i] == '\r') t[i] = '\n';
    }
  }
  return t;
}

}  // namespace nolk::testing
