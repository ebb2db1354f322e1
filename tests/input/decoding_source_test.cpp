#include "input/decoding_source.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <numeric>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include "input/cp932_unicode.h"
#include "u8/utf8_output.h"
#include "input/text_reader.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::sjis;
using namespace std::string_literals;

std::string view_of(Encoding e, const std::string& stored) {
  DecodeState state;
  std::string view;
  size_t used = decode_to_view(e, state, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), true, view);
  EXPECT_EQ(used, stored.size());
  return view;
}

std::string foreign(char32_t c, char kind = 1) {
  std::string m = {0, kind, 0, static_cast<char>(0x40 + ((c >> 14) & 0x7F)), 0,
                   static_cast<char>(0x40 + ((c >> 7) & 0x7F)), 0, static_cast<char>(0x40 + (c & 0x7F))};
  return m;
}
const std::string kBad = foreign(0xFFFD);

// Pieces joined (operator+ on literals trips a false warning of GCC 12).
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

TEST(Decoding, EachEncodingGivesTheCodePage932View) {
  struct Case {
    Encoding e;
    std::string stored, view;
  } cases[] = {
      // EUC-JP: JIS X 0208, half-width kana after SS2, the NEC row 13 (①),
      // JIS X 0212 after SS3 (丂, which code page 932 lacks), broken bytes.
      {Encoding::kEucJp, "a\xB8\xA1\xBA\xF7\r\n", cat({"a", sjis("検索"), "\r\n"})},
      {Encoding::kEucJp, "\x8E\xB6\x8E\xDE", "\xB6\xDE"},
      {Encoding::kEucJp, "\xAD\xA1", sjis("①")},
      {Encoding::kEucJp, "\x8F\xB0\xA1", foreign(0x4E02)},
      {Encoding::kEucJp, "\xB8x\x8E\x41\xFF", cat({kBad, "x", kBad, "A", kBad})},
      {Encoding::kEucJp, "\xB8", kBad},
      // ISO-2022-JP: each set its escape selects; a line end in the kanji set.
      {Encoding::kIso2022Jp, "\x1B$B8!\r\n:w\x1B(Bx", cat({sjis("検"), "\r\n", sjis("索"), "x"})},
      {Encoding::kIso2022Jp, "\x1B$@8!\x1B(J\\~\x1B(I6^", cat({sjis("検"), "\\~\xB6\xDE"})},
      {Encoding::kIso2022Jp, "\x1B$(D0!", foreign(0x4E02)},
      {Encoding::kIso2022Jp, "\x1B(Zx\x1B$B8", cat({kBad, "(Zx", kBad})},
      {Encoding::kIso2022Jp, "\xA4", kBad},
      // UTF-8: a byte order mark at the start only, characters code page 932
      // lacks, the longest start of a sequence as one invalid character.
      {Encoding::kUtf8, "\xEF\xBB\xBF\xE6\xA4\x9C\xF0\x9F\x98\x80", cat({sjis("検"), foreign(0x1F600)})},
      {Encoding::kUtf8, "x\xEF\xBB\xBF", cat({"x", foreign(0xFEFF)})},
      {Encoding::kUtf8, "\xE6\xA4x\xC0\xAF\xED\xA0\x80", cat({kBad, "x", kBad, kBad, kBad, kBad, kBad})},
      {Encoding::kUtf8, std::string("a\0b", 3), std::string("a\0\2b", 4)},
      // 〜 (U+301C) is 0x8160, which code page 932 reads as ～: the stored
      // character is kept for the output.
      {Encoding::kUtf8, "\xEF\xBD\xB6\xE3\x80\x9C", cat({"\xB6", foreign(0x301C, 3), "\x81\x60"})},
      // UTF-16 both ways, with a byte order mark, a surrogate pair, a lone
      // surrogate and half a unit at the end.
      {Encoding::kUtf16Le, "\xFF\xFE\x1C\x69\r\0\n\0"s, cat({sjis("検"), "\r\n"})},
      {Encoding::kUtf16Be, "\x69\x1C\xD8\x3D\xDE\x00\xDC\x00x"s, cat({sjis("検"), foreign(0x1F600), kBad, kBad})},
      {Encoding::kUtf16Le, "a", kBad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_of(c.e, c.stored), c.view) << encoding_name(c.e) << " " << c.stored;
  }
}

// A foreign character is one character that matches nothing, whatever the
// table holds; a stored NUL delivers nothing; line ends stay line ends.
TEST(Decoding, TheViewReadsAsOneUnmatchableCharacter) {
  EquivTable table;
  equiv_add_default_deletions(table);
  EquivLookup lookup = view_lookup(table);
  std::string view = cat({"a", foreign(0x1F600), std::string("\0\2", 2), "b\r\n"});
  MemorySource source(view);
  InputStream in(source, 3);
  std::vector<TextChar> got;
  for (TextChar c; (c = next_text_char(in, lookup, 0xF)) != END_OF_INPUT;) got.push_back(c);
  EXPECT_EQ(got, (std::vector<TextChar>{'A', kForeignCode, 'B', CODE_CR}));
  EXPECT_EQ(foreign_code_point(reinterpret_cast<const uint8_t*>(foreign(0x10FFFF).data())), 0x10FFFFu);
}

// The source gives the same view whatever its chunks and reads, and a read
// back at any offset after the decoding went on.
TEST(Decoding, SourceReadsTheViewAtAnyOffset) {
  std::string stored;
  std::mt19937 rng(5);
  const char* pieces[] = {"\xE6\xA4\x9C", "a", "\r\n", "\xF0\x9F\x98\x80", "\xFF", "\xEF\xBD\xB6"};
  for (int i = 0; i < 3000; ++i) stored += pieces[rng() % 6];
  std::string whole = view_of(Encoding::kUtf8, stored);
  // Reads smaller than a chunk's view, and reads that chunks are decoded
  // into directly.
  for (size_t chunk : {1, 3, 7, 100, 65536}) {
    for (size_t read_size : {97, 200, 5000}) {
      MemorySource raw(stored);
      DecodingSource source(raw, Encoding::kUtf8);
      source.set_chunk_bytes(chunk);
      std::string got;
      std::vector<uint8_t> buf(read_size);
      for (long n; (n = source.read_at(static_cast<int64_t>(got.size()), buf.data(), buf.size())) > 0;) {
        got.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
      }
      ASSERT_EQ(got, whole) << chunk << " " << read_size;
      for (int k = 0; k < 50; ++k) {
        size_t at = rng() % whole.size();
        long n = source.read_at(static_cast<int64_t>(at), buf.data(), buf.size());
        ASSERT_GT(n, 0);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n)),
                  whole.substr(at, static_cast<size_t>(n)));
      }
    }
  }
}

// --- The decoded characters against the C library's converter, on random
// soups of characters and stray bytes in each encoding.

// The characters of a view: each code page 932 code as its character, each
// foreign mark as its code point, a stored NUL as U+0000.
std::u32string characters_of(const std::string& view) {
  std::u32string out;
  const auto* p = reinterpret_cast<const uint8_t*>(view.data());
  size_t i = 0;
  char32_t stored = 0;
  while (i < view.size()) {
    if (stored != 0 && p[i] != 0) {
      out.push_back(stored);
      stored = 0;
      i += is_sjis_lead(p[i]) ? 2 : 1;
      continue;
    }
    if (p[i] == 0) {
      if (p[i + 1] == kViewStored) {
        stored = foreign_code_point(p + i);
        i += kViewForeignBytes;
      } else if (p[i + 1] == kViewForeign) {
        out.push_back(foreign_code_point(p + i));
        i += kViewForeignBytes;
      } else {
        out.push_back(0);
        i += 2;
      }
    } else if (is_sjis_lead(p[i])) {
      out.push_back(static_cast<char32_t>(cp932_to_unicode(static_cast<uint16_t>(p[i] << 8 | p[i + 1]))));
      i += 2;
    } else {
      out.push_back(static_cast<char32_t>(cp932_to_unicode(p[i])));
      i += 1;
    }
  }
  return out;
}

// iconv's characters for the longest prefix it converts; `converted`: the
// bytes of that prefix. From the JIS encodings, read as code page 932 reads
// them where it has them (its mapping of JIS X 0208 is the one in force).
std::u32string iconv_characters(const char* from, const std::string& stored, size_t& converted, bool as_cp932) {
  iconv_t cd = iconv_open("UTF-32LE", from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from;
  std::string out(stored.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(stored.data());
  size_t in_left = stored.size();
  char* o = out.data();
  size_t o_left = out.size();
  iconv(cd, &in, &in_left, &o, &o_left);
  iconv_close(cd);
  converted = stored.size() - in_left;
  std::u32string chars;
  for (size_t i = 0; i + 4 <= out.size() - o_left; i += 4) {
    char32_t u = static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8 |
                 static_cast<uint8_t>(out[i + 2]) << 16;
    int32_t code = u < 0x80 || !as_cp932 ? -1 : unicode_to_cp932(u);
    chars.push_back(code >= 0 ? static_cast<char32_t>(cp932_to_unicode(static_cast<uint16_t>(code))) : u);
  }
  return chars;
}

std::string iconv_encode(const char* to, const std::u32string& text) {
  iconv_t cd = iconv_open(to, "UTF-32LE");
  std::string in;
  for (char32_t c : text) {
    for (int k = 0; k < 4; ++k) in.push_back(static_cast<char>(c >> (8 * k)));
  }
  std::string out(in.size() * 2 + 16, '\0');
  char* ip = in.data();
  size_t in_left = in.size();
  char* o = out.data();
  size_t o_left = out.size();
  iconv(cd, &ip, &in_left, &o, &o_left);
  iconv(cd, nullptr, nullptr, &o, &o_left);
  iconv_close(cd);
  out.resize(out.size() - o_left);
  return out;
}

bool has_other_escape(const std::string& s) {
  for (size_t at = s.find('\x1B'); at != std::string::npos; at = s.find('\x1B', at + 1)) {
    bool ours = false;
    for (const char* e : {"(B", "(J", "(I", "$@", "$B", "$(D", "$(B"}) ours = ours || s.compare(at + 1, std::strlen(e), e) == 0;
    if (!ours) return true;
  }
  return false;
}

// Random texts made of characters whose stored bytes are known, in each
// encoding: each view offset leads back to the stored offset a walk over
// the characters gives, before and past the stored bytes that give no text
// (a byte order mark, an escape), from any chunk size and in any order.
TEST(Decoding, StoredOffsetsAreThoseOfAWalkOverTheCharacters) {
  struct Alphabet {
    Encoding e;
    const char* bom;
    std::vector<std::string> pieces;
  };
  const Alphabet alphabets[] = {
      // UTF-8: a kanji, half-width kana, an emoji, 〜 (a stored mark), a
      // NUL, invalid bytes alone and a sequence cut short.
      {Encoding::kUtf8,
       "\xEF\xBB\xBF",
       {"a", "\r\n", "\n", "\xE6\xA4\x9C", "\xEF\xBD\xB6", "\xF0\x9F\x98\x80", "\xE3\x80\x9C", "\0"s, "\xFF", "\xE3",
        "\xF0\x9F\x98"}},
      // EUC-JP: a kanji, kana after SS2, JIS X 0212 after SS3, a lead
      // without its trail, a bad byte.
      {Encoding::kEucJp, "", {"a", "\r\n", "\xB8\xA1", "\x8E\xB6", "\x8F\xB0\xA1", "\xB8x", "\xFF"}},
      // UTF-16 LE: a kanji, an emoji, surrogates alone (a high one before
      // a letter, so that no low one follows), a NUL.
      {Encoding::kUtf16Le,
       "\xFF\xFE",
       {"a\0"s, "\r\0\n\0"s, "\x1C\x69", "\x3D\xD8\x00\xDE"s, "\x3D\xD8" "a\0"s, "\x00\xDC"s, "\0\0"s}},
      // ISO-2022-JP: escapes (no text) between ASCII, kanji and kana.
      {Encoding::kIso2022Jp, "", {"\x1B$B8!", "\x1B$B:w", "\x1B(Ba", "\x1B(I6", "\x1B(B\r\n", "\x1B$B8!:w"}},
  };
  std::mt19937 rng(19);
  for (const Alphabet& a : alphabets) {
    for (int round = 0; round < 6; ++round) {
      std::vector<std::string> chars;
      if (round % 2 && *a.bom) chars.emplace_back(a.bom);
      for (int i = 0; i < 300; ++i) {
        const std::string& p = a.pieces[rng() % a.pieces.size()];
        // Split the ISO-2022-JP pieces into the escape and each character.
        if (a.e == Encoding::kIso2022Jp) {
          const size_t esc = 3;
          chars.push_back(p.substr(0, esc));
          const size_t width = p[1] == '$' ? 2 : 1;
          for (size_t k = esc; k < p.size(); k += (p[k] == '\r' ? 2 : width)) {
            chars.push_back(p.substr(k, p[k] == '\r' ? 2 : width));
          }
        } else {
          chars.push_back(p);
        }
      }
      // The walk: each character's stored and view offsets.
      std::string stored;
      std::vector<int64_t> at_stored, at_view;
      DecodeState state;
      std::string view;
      for (const std::string& c : chars) {
        at_stored.push_back(static_cast<int64_t>(stored.size()));
        at_view.push_back(static_cast<int64_t>(view.size()));
        stored += c;
        ASSERT_EQ(decode_to_view(a.e, state, reinterpret_cast<const uint8_t*>(c.data()), c.size(), true, view),
                  c.size());
      }
      // For each view offset where a character begins, the first character
      // there (no text: a mark or an escape), and the first with text.
      struct Expect {
        int64_t view, before, past;
        bool inside;  // view + 1 is inside the same character
      };
      std::vector<Expect> expects;
      for (size_t i = 0; i < chars.size(); ++i) {
        if (i > 0 && at_view[i] == at_view[i - 1]) continue;
        size_t j = i;
        while (j + 1 < chars.size() && at_view[j + 1] == at_view[i]) ++j;
        const int64_t end = j + 1 < chars.size() ? at_view[j + 1] : static_cast<int64_t>(view.size());
        if (end == at_view[i]) continue;  // only no text up to the end
        const auto lead = static_cast<uint8_t>(view[static_cast<size_t>(at_view[i])]);
        expects.push_back({at_view[i], at_stored[i], at_stored[j], end - at_view[i] > 1 && (lead == 0 || lead >= 0x81)});
      }
      const size_t chunk = round < 2 ? 5 : round < 4 ? 64 : DecodingSource::kChunkBytes;
      MemorySource raw(stored);
      DecodingSource source(raw, a.e);
      source.set_chunk_bytes(chunk);
      auto check = [&](const Expect& x) {
        ASSERT_EQ(source.stored_offset(x.view, false), x.before) << x.view << " chunk " << chunk;
        ASSERT_EQ(source.stored_offset(x.view, true), x.past) << x.view << " chunk " << chunk;
        if (x.inside) {
          ASSERT_EQ(source.stored_offset(x.view + 1, true), x.past) << x.view;
        }
      };
      for (const Expect& x : expects) check(x);
      std::shuffle(expects.begin(), expects.end(), rng);
      for (const Expect& x : expects) check(x);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Decoding, RandomSoupsDecodeAsTheCLibraryDecodes) {
  struct Target {
    Encoding e;
    const char* iconv_name;
  } targets[] = {{Encoding::kEucJp, "EUC-JP"},      {Encoding::kIso2022Jp, "ISO-2022-JP-2"},
                 {Encoding::kUtf8, "UTF-8"},        {Encoding::kUtf16Le, "UTF-16LE"},
                 {Encoding::kUtf16Be, "UTF-16BE"}};
  std::mt19937 rng(18);
  // Characters of every kind: ASCII and line ends, NUL, kana of both
  // widths, kanji, symbols, Greek and Cyrillic, JIS X 0212 kanji, and what
  // code page 932 lacks; and runs of ASCII longer than a vector step.
  const char32_t alphabet[] = {'a',    ' ',    '\r',   '\n',   0,      0x3042, 0x30A2,  0xFF76,  0xFF9E, 0x691C,
                               0x7D22, 0x2460, 0xFF5E, 0x301C, 0x4E02, 0x9B32, 0x00E9,  0x1F600, 0x20BB7, 0x00A0,
                               0x00A7, 0x0416, 0x03B1, 0xFF61, 0xFF9F, 0xFFE3};
  for (const Target& t : targets) {
    for (int round = 0; round < 300; ++round) {
      std::u32string text = U"x";
      size_t len = rng() % 40;
      for (size_t i = 0; i < len; ++i) {
        char32_t c = alphabet[rng() % std::size(alphabet)];
        // ISO-2022-JP-2 would write these in sets of other languages.
        if (t.e == Encoding::kIso2022Jp && (c == 0x2460 || c == 0xE9 || c == 0xA0)) continue;
        text.push_back(c);
        if (rng() % 16 == 0) text.append(rng() % 40, U'q');
      }
      std::string stored = iconv_encode(t.iconv_name, text);
      // Stray bytes here and there.
      for (int k = static_cast<int>(rng() % 3); k > 0 && !stored.empty(); --k) {
        stored[rng() % stored.size()] = static_cast<char>(rng() % 256);
      }
      size_t converted = 0;
      const bool jis = t.e == Encoding::kEucJp || t.e == Encoding::kIso2022Jp;
      std::u32string expected = iconv_characters(t.iconv_name, stored, converted, jis);
      // An escape of another set (ISO-2022-JP-2 has those of other
      // languages) is an invalid sequence here: nothing to compare.
      if (t.e == Encoding::kIso2022Jp && has_other_escape(stored.substr(0, converted))) continue;
      std::string prefix = stored.substr(0, converted);
      ASSERT_EQ(characters_of(view_of(t.e, prefix)), expected)
          << t.iconv_name << " round " << round;
      // The whole soup begins with the same characters, and loses no byte.
      std::u32string whole = characters_of(view_of(t.e, stored));
      ASSERT_EQ(whole.substr(0, expected.size()), expected) << t.iconv_name << " round " << round;
    }
  }
}

// The vector steps (32 and 64 bytes wide) give the view that decoding one
// character at a time gives, on long texts where blocks of every kind meet
// at every offset: ASCII runs, characters of every row (those whose codes
// follow from row and cell arithmetic, those beside their rows' limits and
// those that do not follow), the other sets, NUL and stray bytes; each text
// decoded whole and cut at every place near the vectors' edges.
TEST(Decoding, VectorStepsGiveTheSameView) {
  std::mt19937 rng(1818);
  auto pick = [&rng](unsigned lo, unsigned hi) { return static_cast<char>(lo + rng() % (hi - lo + 1)); };
  // EUC-JP leads: kanji rows, rows of kana and symbols (some with holes),
  // the NEC and IBM rows, rows code page 932 lacks.
  static const unsigned kRows[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAD, 0xCF,
                                   0xD0, 0xF4, 0xF5, 0xF9, 0xFA, 0xFC, 0xFE};
  // The last trail of each of those rows that reads by arithmetic, and the
  // one after it.
  auto near_limit = [](unsigned lead) -> unsigned {
    switch (lead) {
      case 0xA2: return 0xAE;
      case 0xA4: return 0xF3;
      case 0xA5: return 0xF6;
      case 0xA6: return 0xB8;
      case 0xA7: return 0xC1;
      case 0xA8: return 0xC0;
      case 0xAD: return 0xBE;
      case 0xCF: return 0xD3;
      case 0xF4: return 0xA6;
      case 0xFC: return 0xEE;
      default: return 0xFE;
    }
  };
  for (Encoding e : {Encoding::kEucJp, Encoding::kIso2022Jp, Encoding::kUtf16Le, Encoding::kUtf16Be}) {
    for (int round = 0; round < 300; ++round) {
      std::string stored;
      const size_t len = rng() % 600;
      // Mostly one kind at a time, as text goes; now and then any byte.
      const unsigned faults = rng() % 4 == 0 ? 50u : 1000u;
      while (stored.size() < len) {
        auto kind = static_cast<unsigned>(rng() % 1000);
        if (kind >= faults) {
          stored.push_back(pick(0, 255));
          continue;
        }
        switch (e) {
          case Encoding::kEucJp:
            if (kind < 300) {
              for (int k = static_cast<int>(rng() % 40); k > 0; --k) stored.push_back(pick(0x20, 0x7E));
              if (rng() % 4 == 0) stored.append("\r\n");
            } else if (kind < 900) {
              for (int k = static_cast<int>(rng() % 30); k > 0; --k) {
                const unsigned lead = rng() % 2 ? static_cast<uint8_t>(pick(0xB0, 0xF3)) : kRows[rng() % std::size(kRows)];
                stored.push_back(static_cast<char>(lead));
                stored.push_back(rng() % 4 ? pick(0xA1, 0xFE) : static_cast<char>(near_limit(lead) + rng() % 2));
              }
              // A lead without its trail.
              if (rng() % 4 == 0) stored.append({pick(0xA1, 0xFE), pick(0x01, 0xA0)});
            } else {
              // Half-width kana, JIS X 0212, C1 controls, a lone lead.
              static const char* const kOthers[] = {"\x8E\xB6", "\x8E\xDF", "\x8E\xE0", "\x8F\xB0\xA1",
                                                    "\x8F\xA1",  "\x85",     "\xA0",     "\xB0" "a"};
              stored.append(kOthers[rng() % std::size(kOthers)]);
            }
            break;
          case Encoding::kIso2022Jp:
            if (kind < 200) {
              stored.append("\x1B(B");
              for (int k = static_cast<int>(rng() % 40); k > 0; --k) stored.push_back(pick(0x20, 0x7E));
              stored.append("\r\n");
            } else if (kind < 900) {
              stored.append(rng() % 8 ? "\x1B$B" : "\x1B$@");
              for (int k = static_cast<int>(rng() % 30); k > 0; --k) {
                stored.push_back(rng() % 2 ? pick(0x30, 0x73) : pick(0x21, 0x7E));
                stored.push_back(pick(0x21, 0x7E));
              }
            } else {
              stored.append(rng() % 2 ? "\x1B(I6^" : "\x1B$(D0!");
            }
            break;
          default: {
            // UTF-16: ASCII, kana of both widths and what lies beside their
            // blocks, kanji, characters code page 932 lacks or takes for
            // others, surrogates alone and in pairs, NUL.
            static const char32_t kUnits[] = {0x3042, 0x30A2, 0x691C, 0x7D22, 0xFF76, 0x301C, 0x3000, 0x3040,
                                              0x3041, 0x3093, 0x3094, 0x30A0, 0x30A1, 0x30DF, 0x30E0, 0x30F6,
                                              0x30F7, 0x30FC, 0xFF61, 0xFF9F, 0xFFA0, 0x00E9, 0x2460, 0x0080,
                                              0xD83D, 0xDE00, 0xFFFF, 0xFEFF, 0};
            bool ascii = kind < 400;
            for (int k = static_cast<int>(rng() % 40); k > 0; --k) {
              char32_t u = ascii ? static_cast<char32_t>(pick(0x20, 0x7E)) : kUnits[rng() % std::size(kUnits)];
              if (!ascii && rng() % 2) u = static_cast<char32_t>(0x4E00 + rng() % 0x5000);
              if (!ascii && rng() % 8 == 0) u = static_cast<char32_t>(0x3040 + rng() % 0xC0);
              char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u);
              stored.push_back(e == Encoding::kUtf16Be ? hi : lo);
              stored.push_back(e == Encoding::kUtf16Be ? lo : hi);
            }
          }
        }
      }
      // The whole text, and pieces of it from the first few bytes to each
      // place near a multiple of 32 bytes.
      std::vector<std::pair<size_t, size_t>> cuts = {{0, stored.size()}};
      for (size_t from : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, static_cast<size_t>(4 + rng() % 60)}) {
        if (from >= stored.size()) break;
        for (size_t edge = 32; edge <= 192; edge += 32) {
          for (size_t to = edge - 2; to <= edge + 2; ++to) {
            if (from + to <= stored.size()) cuts.emplace_back(from, to);
          }
        }
      }
      const auto* p = reinterpret_cast<const uint8_t*>(stored.data());
      for (auto [from, n] : cuts) {
        for (bool at_end : {true, false}) {
          DecodeState scalar{.vectors = false};
          std::string one;
          const size_t used_one = decode_to_view(e, scalar, p + from, n, at_end, one);
          for (bool wide : {false, true}) {
            DecodeState vector{.wide = wide};
            std::string blocks;
            const size_t used_blocks = decode_to_view(e, vector, p + from, n, at_end, blocks);
            const std::string where = std::string(encoding_name(e)) + " round " + std::to_string(round) + " from " +
                                      std::to_string(from) + " bytes " + std::to_string(n) + (wide ? " wide" : "");
            ASSERT_EQ(used_blocks, used_one) << where;
            ASSERT_EQ(blocks, one) << where;
            ASSERT_EQ(vector.shift, scalar.shift) << where;
          }
        }
      }
    }
  }
}

// The UTF-8 bytes of code point c, also of a surrogate (which is invalid).
std::string utf8_bytes(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | c >> 6));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | c >> 12));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | c >> 18));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

// The UTF-8 vector steps give the view of the steps one character at a
// time: every character of two and three bytes at each place of a block,
// and random texts of every kind of sequence, valid or not, cut at every
// length about the blocks' edges.
TEST(Decoding, Utf8VectorStepsGiveTheSameView) {
  auto compare = [](std::string_view stored, const std::string& what) {
    const auto* p = reinterpret_cast<const uint8_t*>(stored.data());
    for (bool at_end : {true, false}) {
      DecodeState scalar{.vectors = false}, vector;
      std::string one, blocks;
      const size_t used_one = decode_to_view(Encoding::kUtf8, scalar, p, stored.size(), at_end, one);
      const size_t used_blocks = decode_to_view(Encoding::kUtf8, vector, p, stored.size(), at_end, blocks);
      ASSERT_EQ(used_blocks, used_one) << what << " at_end " << at_end;
      ASSERT_EQ(blocks, one) << what << " at_end " << at_end;
    }
  };
  std::string every;
  for (char32_t c = 0x80; c < 0x10000; ++c) every += utf8_bytes(c);
  for (size_t pad = 0; pad < 3; ++pad) {
    compare(std::string(pad, 'a') + every, "every character, after " + std::to_string(pad) + " bytes");
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Sequences broken at each place about a block's edge, whose bytes would
  // read as characters code page 932 has if the break were missed (α is
  // CE B1; the ASCII '1' is 0x31); sequences too long (± in two and three
  // bytes), a surrogate, four bytes.
  for (const char* broken : {"\xCE" "1", "\xE6\x97" "1", "\xE6" "11", "\xCE", "\xE6\x97", "\x80", "\xC1\xB1",
                             "\xE0\x82\xB1", "\xED\xA0\x80", "\xF0\x9F\x98\x80"}) {
    for (size_t at = 56; at <= 70; ++at) {
      for (const char* before : {"a", "\xCE\xB1", "\xE6\x97\xA5"}) {
        std::string stored;
        while (stored.size() < at) stored += before;
        stored = stored.substr(stored.size() - at) + broken;
        for (int k = 0; k < 30; ++k) stored += "日本語";
        compare(stored, "broken at " + std::to_string(at));
      }
    }
  }
  std::mt19937 rng(1819);
  auto any = [&rng](char32_t lo, char32_t hi) { return static_cast<char32_t>(lo + rng() % (hi - lo + 1)); };
  auto byte = [&rng](unsigned lo, unsigned hi) { return std::string(1, static_cast<char>(lo + rng() % (hi - lo + 1))); };
  for (int round = 0; round < 400; ++round) {
    std::string stored;
    const size_t len = rng() % 400;
    // Mostly plain text; in some rounds many faults.
    const unsigned faults = rng() % 4 == 0 ? 300u : 970u;
    while (stored.size() < len) {
      const auto kind = static_cast<unsigned>(rng() % 1000);
      if (kind < 200) {
        for (int k = static_cast<int>(rng() % 40); k > 0; --k) stored += utf8_bytes(any(0x20, 0x7E));
        if (rng() % 3 == 0) stored += "\r\n";
      } else if (kind < 500) {
        for (int k = static_cast<int>(rng() % 30); k > 0; --k) stored += utf8_bytes(any(0x4E00, 0x9FFF));
      } else if (kind < 700) {
        // Kana of both widths, punctuation (U+301C reads as another
        // character in code page 932), full-width forms.
        static const char32_t kFrom[] = {0x3041, 0x30A1, 0xFF61, 0x3000, 0xFF01};
        static const char32_t kTo[] = {0x3096, 0x30FA, 0xFF9F, 0x303F, 0xFFEF};
        const size_t set = rng() % std::size(kFrom);
        for (int k = static_cast<int>(rng() % 20); k > 0; --k) stored += utf8_bytes(any(kFrom[set], kTo[set]));
      } else if (kind < 800) {
        stored += utf8_bytes(any(0x80, 0x7FF));
      } else if (kind < 850) {
        stored += utf8_bytes(any(0x800, 0xFFFF));  // surrogates among them
      } else if (kind < 870) {
        stored += utf8_bytes(any(0x10000, 0x10FFFF));
      } else if (kind < faults) {
        stored += rng() % 2 ? "\xE2\x88\x92"s : "\0"s;  // U+2212, which code page 932 takes for another; NUL
      } else {
        switch (rng() % 8) {
          case 0: stored += byte(0xC0, 0xC1) + byte(0x80, 0xBF); break;  // too long, two bytes
          case 1: stored += "\xE0"s + byte(0x80, 0x9F) + byte(0x80, 0xBF); break;  // too long, three
          case 2: stored += "\xF0"s + byte(0x80, 0x8F) + byte(0x80, 0xBF) + byte(0x80, 0xBF); break;
          case 3: stored += "\xED"s + byte(0xA0, 0xBF) + byte(0x80, 0xBF); break;  // a surrogate
          case 4: stored += byte(0xF4, 0xFF) + byte(0x80, 0xBF) + byte(0x80, 0xBF); break;  // past U+10FFFF
          case 5: stored += byte(0x80, 0xBF); break;  // a continuation alone
          case 6: stored += utf8_bytes(any(0x800, 0xFFFF)).substr(0, 1 + rng() % 2); break;  // cut short
          default: stored += byte(0, 255);
        }
      }
    }
    const std::string what = "round " + std::to_string(round);
    compare(stored, what);
    // Cut at each length about the edges of the first blocks, and begun
    // one to three bytes later.
    for (size_t edge : {size_t{64}, size_t{128}, size_t{192}}) {
      for (size_t cut = edge - 4; cut <= edge + 4 && cut <= stored.size(); ++cut) {
        compare(std::string_view(stored).substr(0, cut), what + " cut at " + std::to_string(cut));
      }
    }
    for (size_t from = 1; from <= 3 && from <= stored.size(); ++from) {
      compare(std::string_view(stored).substr(from), what + " from " + std::to_string(from));
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Chunks decoded at once on several threads, cut where decoding begins
// afresh, give the view of one decoding, read on or back at any offset;
// broken text (stray bytes, runs of UTF-8 continuation bytes, lone
// surrogates) is cut as well.
TEST(Decoding, ChunksDecodedOnSeveralThreadsGiveTheSameView) {
  struct Target {
    Encoding e;
    const char* iconv_name;
  } targets[] = {{Encoding::kUtf8, "UTF-8"},
                 {Encoding::kEucJp, "EUC-JP"},
                 {Encoding::kUtf16Le, "UTF-16LE"},
                 {Encoding::kUtf16Be, "UTF-16BE"},
                 {Encoding::kIso2022Jp, "ISO-2022-JP"}};
  const char32_t alphabet[] = {'a', ' ', '\r', '\n', 0x3042, 0x30A2, 0xFF76, 0x691C, 0x7D22, 0x2460, 0x301C, 0x1F600};
  std::mt19937 rng(19);
  for (const Target& t : targets) {
    std::u32string text = U"\uFEFF";
    for (int i = 0; i < 6000; ++i) {
      char32_t c = alphabet[rng() % std::size(alphabet)];
      if (t.e == Encoding::kIso2022Jp && (c == 0x2460 || c == 0x1F600)) continue;
      text.push_back(c);
    }
    std::string stored = iconv_encode(t.iconv_name, text);
    for (size_t k = stored.size() / 40; k > 0; --k) {
      stored[rng() % stored.size()] = static_cast<char>(rng() % 2 ? 0x80 + rng() % 0x40 : rng() % 256);
    }
    const std::string whole = view_of(t.e, stored);
    for (size_t chunk : {1, 2, 3, 5, 64, 4096}) {
      for (unsigned threads : {2u, 4u}) {
        MemorySource raw(stored);
        DecodingSource source(raw, t.e);
        source.set_chunk_bytes(chunk);
        source.set_threads(threads);
        std::string got;
        std::vector<uint8_t> buf(4096);
        for (long n; (n = source.read_at(static_cast<int64_t>(got.size()), buf.data(), 1 + rng() % buf.size())) > 0;) {
          got.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
          // Now and then a look back, as a printer takes.
          if (rng() % 8 == 0) {
            size_t at = rng() % got.size();
            long back = source.read_at(static_cast<int64_t>(at), buf.data(), 64);
            ASSERT_GT(back, 0);
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(back)),
                      whole.substr(at, static_cast<size_t>(back)));
          }
        }
        ASSERT_EQ(got, whole) << t.iconv_name << " chunk " << chunk << " threads " << threads;
      }
    }
  }
}

TEST(Decoding, DetectionTellsTheEncodingsApart) {
  const std::string text = "検索の練習用に書いたメモです。ｶﾀｶﾅも少し。\r\n";
  struct Case {
    std::string sample;
    Encoding e;
  } cases[] = {
      {sjis(text), Encoding::kCp932},
      {iconv_encode("EUC-JP", U"検索の練習用に書いたメモです。\r\n"), Encoding::kEucJp},
      {iconv_encode("ISO-2022-JP", U"検索の練習用\r\n"), Encoding::kIso2022Jp},
      {text, Encoding::kUtf8},
      {"\xEF\xBB\xBF" "abc", Encoding::kUtf8},
      {iconv_encode("UTF-16LE", U"検索 abc\r\n"), Encoding::kUtf16Le},
      {iconv_encode("UTF-16BE", U"検索 abc\r\n"), Encoding::kUtf16Be},
      {"\xFF\xFE\x1C\x69", Encoding::kUtf16Le},
      {"plain ASCII\r\n", Encoding::kCp932},
      {cat({sjis(text), "\0"s, sjis(text), sjis(text)}), Encoding::kCp932},  // a stray NUL
      {iconv_encode("UTF-16BE", U"検索\r\n😀 ①\r\n"), Encoding::kUtf16Be},   // a NUL in a surrogate
      {"", Encoding::kCp932},
      // Broken sequences first, then enough whole ones (one in 16 is let
      // pass), and EUC-JP with as many faults as code page 932 finds (a tie).
      {cat({"\xFF\xFF", text, text, text}), Encoding::kUtf8},
      {cat({"\xFF\xFF\xFF", text}), Encoding::kCp932},
      {"\x80", Encoding::kCp932},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_encoding(reinterpret_cast<const uint8_t*>(c.sample.data()), c.sample.size(), true), c.e)
        << c.sample;
  }
}

TEST(Decoding, EncodingNamesAndLineEnds) {
  EXPECT_EQ(encoding_choice_named("SJIS")->encoding, Encoding::kCp932);
  EXPECT_EQ(encoding_choice_named("jis")->encoding, Encoding::kIso2022Jp);
  EXPECT_TRUE(encoding_choice_named("auto")->detect);
  EXPECT_FALSE(encoding_choice_named("latin1"));
  EXPECT_FALSE(encoding_choice_named(""));
  struct Case {
    std::string text;
    LineEnds ends;
  } cases[] = {{"a\r\nb\r\n", LineEnds::kCrLf}, {"a\nb", LineEnds::kLf}, {"a\r", LineEnds::kCr},
               {"a\r\nb\n", LineEnds::kMixed}, {"ab", LineEnds::kNone}};
  for (const Case& c : cases) {
    LineEndCount count;
    for (char ch : c.text) count.add(reinterpret_cast<const uint8_t*>(&ch), 1);
    EXPECT_EQ(count.result(), c.ends) << c.text;
  }
}

// Marks become the characters the output writes: 〓 in code page 932, the
// character itself in UTF-8; a mark split across writes waits.
TEST(Decoding, ViewOutputWritesMarks) {
  std::string view = cat({"a", foreign(0x1F600), std::string("\0\2", 2), sjis("検"), foreign(0x301C, 3),
                          "\x1B[01;31m\x81\x60\x1B[m", "\r\n"});
  for (size_t split = 0; split <= view.size(); ++split) {
    ViewOutput plain(nullptr);
    std::string out;
    plain.convert(std::string_view(view).substr(0, split), out);
    plain.convert(std::string_view(view).substr(split), out);
    plain.finish(out);
    EXPECT_EQ(out, cat({"a\x81\xAC", std::string("\0", 1), sjis("検"), "\x1B[01;31m\x81\x60\x1B[m\r\n"})) << split;
    Utf8Output u8;
    ViewOutput unicode(&u8);
    out.clear();
    unicode.convert(std::string_view(view).substr(0, split), out);
    unicode.convert(std::string_view(view).substr(split), out);
    unicode.finish(out);
    EXPECT_EQ(out, "a\xF0\x9F\x98\x80" + std::string("\0", 1) + "検\x1B[01;31m〜\x1B[m\n") << split;
  }
}

}  // namespace
}  // namespace nolk

namespace nolk {
namespace {

std::string read_view(ByteSource& source) {
  std::string view;
  uint8_t buf[4096];
  for (long got; (got = source.read_at(source.start_offset() + static_cast<int64_t>(view.size()), buf, sizeof buf)) > 0;) {
    view.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(got));
  }
  return view;
}

// Passing over: the lines that cannot hold an occurrence are a foreign mark
// and their line ends; the line of an anchor form and those its stretch
// reaches are decoded.
TEST(Decoding, PassesOverTextThatCannotHoldAnOccurrence) {
  const std::string kensaku = sjis("検索");
  auto code = [](const std::string& c, size_t i) {
    return static_cast<uint16_t>(static_cast<uint8_t>(c[i]) << 8 | static_cast<uint8_t>(c[i + 1]));
  };
  ViewSkip skip;
  for (uint16_t c : {uint16_t{0}, uint16_t{'\r'}, uint16_t{'\n'}, uint16_t{' '}, code(kensaku, 0), code(kensaku, 2)}) {
    skip.usable_codes[c >> 6] |= uint64_t{1} << (c & 63);
  }
  skip.anchor_codes = {code(kensaku, 2)};
  skip.lf_ends_lines = true;  // else the lines ended by LF alone are one, decoded
  ASSERT_TRUE(prepare_view_skip(skip));
  std::string stored, lines;
  for (int i = 0; i < 300; ++i) stored += "本日は晴天なり\r\n";
  // A stretch across a line end: the line before it is decoded too.
  stored += "日本の検\r\n 索です\r\n";
  for (int i = 0; i < 300; ++i) stored += "本日は晴天なり\n";
  for (size_t chunk : {size_t{5}, size_t{64}, DecodingSource::kChunkBytes}) {
    SCOPED_TRACE(chunk);
    MemorySource raw(stored);
    DecodingSource source(raw, Encoding::kUtf8);
    source.set_chunk_bytes(std::min(chunk, stored.size()));
    source.set_skip(&skip);
    const std::string view = read_view(source);
    std::string want;
    for (int i = 0; i < 300; ++i) want += kBad + "\r\n";
    want += sjis("日本の検\r\n 索です\r\n");
    for (int i = 0; i < 300; ++i) want += kBad + "\n";
    EXPECT_EQ(view, want);
    // Where the decoded lines are stored.
    const int64_t at = static_cast<int64_t>(300 * (kBad.size() + 2));
    EXPECT_EQ(source.stored_offset(at, true), 300 * static_cast<int64_t>(std::string("本日は晴天なり\r\n").size()));
  }
  // Where only CR ends lines, text passed over is a mark and its CRs.
  skip.lf_ends_lines = false;
  ASSERT_TRUE(prepare_view_skip(skip));
  std::string crlf;
  for (char c : stored) {
    if (c == '\n' && crlf.back() != '\r') crlf += '\r';
    crlf += c;
  }
  for (size_t chunk : {size_t{5}, DecodingSource::kChunkBytes}) {
    SCOPED_TRACE(chunk);
    MemorySource raw(crlf);
    DecodingSource source(raw, Encoding::kUtf8);
    source.set_chunk_bytes(std::min(chunk, crlf.size()));
    source.set_skip(&skip);
    const std::string view = read_view(source);
    EXPECT_EQ(std::count(view.begin(), view.end(), '\r'), 602);
    EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 2);
    EXPECT_NE(view.find(sjis("\r\n日本の検\r\n 索です\r") + kBad + "\r\r"), std::string::npos);
    if (chunk == DecodingSource::kChunkBytes) {
      EXPECT_EQ(view, kBad + std::string(300, '\r') + sjis("\n日本の検\r\n 索です\r") + kBad + std::string(300, '\r'));
    }
  }
  // Stored offsets asked in any order are those asked in rising order,
  // among many pieces in a chunk.
  stored.clear();
  for (int i = 0; i < 60; ++i) stored += i % 3 ? "本日は晴天なり\r\n" : "検索です、索引\r\n";
  for (size_t chunk : {size_t{64}, DecodingSource::kChunkBytes}) {
    SCOPED_TRACE(chunk);
    MemorySource raw(stored), again(stored);
    DecodingSource rising(raw, Encoding::kUtf8), shuffled(again, Encoding::kUtf8);
    std::vector<int64_t> offsets;
    for (DecodingSource* source : {&rising, &shuffled}) {
      source->set_chunk_bytes(std::min(chunk, stored.size()));
      source->set_skip(&skip);
      offsets.resize(read_view(*source).size());
    }
    std::iota(offsets.begin(), offsets.end(), int64_t{0});
    std::vector<int64_t> want;
    for (int64_t at : offsets) want.push_back(rising.stored_offset(at, true));
    std::mt19937 rng(7);
    std::vector<size_t> order(offsets.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k : order) ASSERT_EQ(shuffled.stored_offset(offsets[k], true), want[k]) << offsets[k];
  }
}

}  // namespace
}  // namespace nolk
