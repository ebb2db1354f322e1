// The counts that tell an input's encoding, against plain counts written
// here a byte at a time: the library's go 32 bytes a step where the
// processor allows, and stop early where the answer can no longer change.
#include "input/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "input/cp932_unicode.h"
#include "input/sjis.h"

namespace nolk {
namespace {

using Bytes = std::string;

const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

bool is_char(unsigned lead, unsigned trail) {
  return is_sjis_lead(lead) && is_sjis_trail(trail) && cp932_to_unicode(static_cast<uint16_t>(lead << 8 | trail)) >= 0;
}

// Code page 932, a byte at a time: a lead byte and its next byte that are a
// character go together; any other byte past 0x7F costs 2, half-width
// katakana 1; a lead byte at the end costs 2 only when the input ends there.
size_t plain_cp932(const Bytes& b, bool complete) {
  size_t cost = 0, i = 0;
  const size_t n = b.size();
  while (i + 1 < n) {
    const unsigned c = static_cast<uint8_t>(b[i]);
    if (c >= 0x80 && is_char(c, static_cast<uint8_t>(b[i + 1]))) {
      i += 2;
      continue;
    }
    if (c >= 0x80) cost += c >= 0xA1 && c <= 0xDF ? 1 : 2;
    ++i;
  }
  if (i < n) {
    const unsigned c = static_cast<uint8_t>(b[i]);
    if (c >= 0x80) cost += is_sjis_lead(c) ? (complete ? 2 : 0) : (c >= 0xA1 && c <= 0xDF ? 1 : 2);
  }
  return cost;
}

bool euc_high(unsigned c) { return c >= 0xA1 && c <= 0xFE; }

// EUC-JP, a byte at a time, in the same units.
size_t plain_euc(const Bytes& b, bool complete) {
  size_t faults = 0;
  const size_t n = b.size();
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<uint8_t>(b[k])); };
  for (size_t i = 0; i < n;) {
    const unsigned c = at(i);
    if (c < 0x80) {
      ++i;
    } else if (i + (c == 0x8F ? 2 : 1) >= n) {
      faults += complete;
      break;
    } else if (c == 0x8E && at(i + 1) >= 0xA1 && at(i + 1) <= 0xDF) {
      i += 2;
    } else if (c == 0x8F && euc_high(at(i + 1)) && euc_high(at(i + 2))) {
      i += 3;
    } else if (euc_high(c) && euc_high(at(i + 1))) {
      faults += !is_char(jis_to_sjis(c - 0xA0, at(i + 1) - 0xA0) >> 8, jis_to_sjis(c - 0xA0, at(i + 1) - 0xA0) & 0xFF);
      i += 2;
    } else {
      ++faults;
      ++i;
    }
  }
  return 2 * faults;
}

// UTF-8, a byte at a time, to the end.
bool plain_utf8(const Bytes& b, bool complete) {
  size_t multi = 0, broken = 0;
  const size_t n = b.size();
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<uint8_t>(b[k])); };
  for (size_t i = 0; i < n;) {
    const unsigned c = at(i);
    size_t extra = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      lo = c == 0xE0 ? 0xA0 : lo;
      hi = c == 0xED ? 0x9F : hi;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      lo = c == 0xF0 ? 0x90 : lo;
      hi = c == 0xF4 ? 0x8F : hi;
    } else {
      ++broken;
      ++i;
      continue;
    }
    size_t k = 1;
    while (k <= extra && i + k < n && (k == 1 ? at(i + k) >= lo && at(i + k) <= hi : (at(i + k) & 0xC0) == 0x80)) ++k;
    if (k <= extra && i + k >= n && !complete) break;
    if (k <= extra) {
      ++broken;
      i += k;
    } else {
      ++multi;
      i += extra + 1;
    }
  }
  return multi > 0 && broken * 16 <= multi;
}

// The encoding a sample reads as, each test a byte at a time to the end.
Encoding plain_detect(const Bytes& b, bool complete) {
  const size_t n = b.size();
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<uint8_t>(b[k])); };
  if (b.starts_with("\xEF\xBB\xBF")) return Encoding::kUtf8;
  if (b.starts_with("\xFF\xFE")) return Encoding::kUtf16Le;
  if (b.starts_with("\xFE\xFF")) return Encoding::kUtf16Be;
  size_t even = 0, odd = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    even += b[i] == 0;
    odd += b[i + 1] == 0;
  }
  auto broken_surrogates = [&](bool big) {
    auto unit = [&](size_t k) { return big ? at(k) << 8 | at(k + 1) : at(k + 1) << 8 | at(k); };
    size_t broken = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
      const unsigned v = unit(i);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        ++broken;
      } else if (v >= 0xD800 && v <= 0xDBFF && i + 3 < n) {
        const unsigned low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
        } else {
          ++broken;
        }
      }
    }
    return broken;
  };
  if (odd > 0 && odd >= 3 * even && odd * 64 >= n && broken_surrogates(false) * 8 <= odd) return Encoding::kUtf16Le;
  if (even > 0 && even >= 3 * odd && even * 64 >= n && broken_surrogates(true) * 8 <= even) return Encoding::kUtf16Be;
  bool escape = false;
  size_t high = 0;
  for (size_t i = 0; i < n; ++i) {
    high += at(i) >= 0x80;
    if (at(i) == 0x1B && i + 2 < n) {
      const Bytes next = b.substr(i + 1, 2);
      escape |= next == "$B" || next == "$@" || next == "$(" || next == "(J" || next == "(I";
    }
  }
  if (escape && high * 64 <= n) return Encoding::kIso2022Jp;
  if (plain_utf8(b, complete)) return Encoding::kUtf8;
  return plain_euc(b, complete) < plain_cp932(b, complete) ? Encoding::kEucJp : Encoding::kCp932;
}

// Checks every count on `b`, whole and as an incomplete sample, and the
// counts' early stops at thresholds around the plain count.
void check_counts(const Bytes& b, const std::string& what) {
  for (bool complete : {true, false}) {
    const size_t cp932 = plain_cp932(b, complete), euc = plain_euc(b, complete);
    ASSERT_EQ(cp932_faults(u(b), b.size(), complete, SIZE_MAX), cp932) << what << " complete " << complete;
    ASSERT_EQ(euc_faults(u(b), b.size(), complete, SIZE_MAX), euc) << what << " complete " << complete;
    ASSERT_EQ(reads_as_utf8(u(b), b.size(), complete), plain_utf8(b, complete)) << what << " complete " << complete;
    for (size_t plain : {cp932, euc}) {
      for (size_t enough : {plain, plain + 1, plain / 2 + 1}) {
        const size_t got_cp932 = cp932_faults(u(b), b.size(), complete, enough);
        const size_t got_euc = euc_faults(u(b), b.size(), complete, enough);
        // Exact below `enough`, and at least `enough` when the count is.
        EXPECT_TRUE(cp932 < enough ? got_cp932 == cp932 : got_cp932 >= enough) << what << " enough " << enough;
        EXPECT_TRUE(euc < enough ? got_euc == euc : got_euc >= enough) << what << " enough " << enough;
      }
    }
  }
}

const Bytes kJapanese = "\x8C\x9F\x8D\xF5\x82\xCC\x97\xFB\x8F\x4B\x82\xC5\x82\xB7\x81\x42";  // 検索の練習です。
const Bytes kEucJapanese = "\xB8\xA1\xBA\xF7\xA4\xCE\xCE\xFD\xBD\xAC\xA4\xC7\xA4\xB9\xA1\xA3";

// Each case stands in ASCII, in Japanese text of the same encoding, and
// after 0 to 70 bytes of either, so that it meets every place in a block of
// 32 and the step from one block to the next.
TEST(Detection, CountsAtEveryPlaceInABlock) {
  const Bytes cases[] = {
      "\x85\x40",              // a lead byte whose pairs are no characters
      "\x82\x40",              // a pair of a lead byte that has others
      "\x85\x82\xA0\x82\xA0",  // a fault before a lead byte: the pairs after it shift
      "\x82\xA0\x82",          // a lead byte left at the end
      "\xB1\xDF\xA0\x80\xFD\xFE\xFF\x7F",
      "\x81\x7F\x81\xFC\xFC\x4B\xFC\x4C\xEA\xA4\xEA\xA5",  // the edges of the runs of valid trail bytes
      "\xA9\xA1\xA4\xA2\xCF\xD4",                            // EUC-JP: a row that code page 932 lacks, kana, a row's end
      "\x8E\xB1\x8E\xE0\x8F\xB0\xA1\x8F\xA1",               // EUC-JP: SS2, SS3, one cut short
      "\xA4\xA2\xA4",                                        // EUC-JP: a lead byte left at the end
      "\xE3\x81\x82\xF0\x9F\x98\x80\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\xC0\xAF",  // UTF-8 and its narrow ranges
      "\xE6\xA4\x9C\xE7\xB4\xA2",                                                  // UTF-8 without fault
  };
  for (const Bytes& c : cases) {
    for (const Bytes* filler : {&kJapanese, &kEucJapanese}) {
      for (size_t before = 0; before <= 70; ++before) {
        Bytes text(before, 'a');
        for (size_t k = 0; k + 2 <= before; k += 2) text.replace(k, 2, filler->substr(k % filler->size(), 2));
        for (const Bytes& tail : {Bytes(), Bytes(40, 'z'), *filler + *filler + *filler}) {
          check_counts(text + c + tail, "case at " + std::to_string(before));
        }
      }
    }
  }
}

// UTF-8 passes with one broken sequence in 16 and fails with one more,
// whatever the sequences' places across blocks of 32.
TEST(Detection, Utf8AtItsLimitOfBrokenSequences) {
  const Bytes chars[] = {"\xE6\xA4\x9C", "\xF0\x9F\x98\x80", "\xC3\xA9", "\xE3\x81\x82x"};
  for (size_t shift = 0; shift < 36; ++shift) {
    for (const Bytes& c : chars) {
      // 160 characters, a stray byte after each 16th: 10 broken sequences;
      // a lead byte whose next byte is out of its narrower range breaks as
      // three or four.
      for (const Bytes stray : {"\xFF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80"}) {
        Bytes text(shift, 'a');
        for (int k = 1; k <= 160; ++k) text += k % 16 == 0 ? c + stray : c;
        for (const Bytes& b : {text, "\xFF" + text}) {
          check_counts(b, "shift " + std::to_string(shift));
          EXPECT_EQ(reads_as_utf8(u(b), b.size(), true), b == text && stray == "\xFF") << shift;
        }
      }
    }
  }
}

TEST(Detection, CountsOfPlainCases) {
  struct Case {
    Bytes bytes;
    bool complete;
    size_t cp932, euc;
  } cases[] = {
      {"\x85\x40", true, 2, 2},
      {"\x85\x82\xA0", true, 2, 6},
      {"ab\x82", true, 2, 2},
      {"ab\x82", false, 0, 0},
      {"\xB1", true, 1, 2},
      {"\x82\xA0\x82\xA0", true, 0, 8},
      {kEucJapanese, true, 15, 0},
      {"\xA9\xA1", true, 2, 2},  // no JIS X 0208 character there: a fault of EUC-JP
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp932_faults(u(c.bytes), c.bytes.size(), c.complete, SIZE_MAX), c.cp932) << c.bytes;
    EXPECT_EQ(euc_faults(u(c.bytes), c.bytes.size(), c.complete, SIZE_MAX), c.euc) << c.bytes;
  }
}

// A sample cut at its size: a character split there is no fault of an
// incomplete sample, and is one of a whole input.
TEST(Detection, ASampleCutInACharacter) {
  Bytes text;
  while (text.size() < kDetectSampleBytes + 64) text += kJapanese + "\r\n";
  for (size_t cut = kDetectSampleBytes - 3; cut <= kDetectSampleBytes; ++cut) {
    Bytes sample = text.substr(0, cut);
    check_counts(sample, "cut at " + std::to_string(cut));
  }
  const size_t whole_lines = (kDetectSampleBytes - 1) / (kJapanese.size() + 2) * (kJapanese.size() + 2);
  Bytes sample = text.substr(0, whole_lines) + Bytes(kDetectSampleBytes - 1 - whole_lines, 'a') + "\x82";
  EXPECT_EQ(cp932_faults(u(sample), sample.size(), false, SIZE_MAX) + 2,
            cp932_faults(u(sample), sample.size(), true, SIZE_MAX));
  EXPECT_EQ(detect_encoding(u(sample), sample.size(), false), Encoding::kCp932);
  Bytes euc;
  while (euc.size() < kDetectSampleBytes) euc += kEucJapanese + "\n";
  euc.resize(kDetectSampleBytes - 1);
  euc += "\xA4";
  EXPECT_EQ(detect_encoding(u(euc), euc.size(), false), Encoding::kEucJp);
}

// Pieces of each kind of text in a random mix, so that some samples are
// nearly all of one encoding and some a soup, of every length up to a few
// blocks, and now and then a long one: each count as the plain one, and
// the encoding detect_encoding names as the plain counts decide.
TEST(Detection, RandomSamplesCountAsThePlainCounts) {
  const std::vector<Bytes> pieces = {
      "a", "xyz ", "\r\n", "\x82\xA0", "\x8C\x9F", "\x81\x42", "\x83\x41", "\x88\x9F", "\xE0\x40", "\xFA\x40",
      "\xB1", "\xDF",  // half-width katakana
      "\xA4\xA2", "\xB8\xA1", "\xA1\xA3", "\xF4\xA6", "\xCF\xD4", "\x8E\xB1", "\x8F\xB0\xA1",  // EUC-JP
      "\xE3\x81\x82", "\xE6\xA4\x9C", "\xC3\xA9", "\xF0\x9F\x98\x80",                          // UTF-8
      "\x80", "\xA0", "\xFD", "\xFF", "\x85", "\xEB", "\x82", "\xE3", "\xF0", "\x8F", "\x1B$B", "\x1B(J", Bytes(1, '\0'),
      // UTF-16: ASCII either way round, a character, surrogates paired and alone.
      Bytes("a\0", 2), Bytes("\0a", 2), "\x1C\x69", Bytes("\x3D\xD8\x00\xDE", 4), Bytes("\xD8\x3D\xDE\x00", 4),
      Bytes("\x00\xDC", 2), Bytes("\xDB\x00", 2),
  };
  std::mt19937 rng(18);
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned> weights(pieces.size());
    for (unsigned& w : weights) w = rng() % 4 == 0 ? static_cast<unsigned>(rng() % 100) : 0u;
    weights[rng() % weights.size()] += 50;
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    const size_t length = round % 100 == 0 ? 3000 + rng() % 5000 : rng() % 300;
    Bytes b;
    while (b.size() < length) b += pieces[pick(rng)];
    if (rng() % 4 == 0 && !b.empty()) b.resize(rng() % b.size());  // cut anywhere, in a character too
    check_counts(b, "round " + std::to_string(round));
    for (bool complete : {true, false}) {
      ASSERT_EQ(detect_encoding(u(b), b.size(), complete), plain_detect(b, complete)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace nolk
