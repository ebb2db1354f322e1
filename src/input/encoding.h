// The encodings an input may be stored in, their names, and how a sample of
// an input tells which one it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nolk {

enum class Encoding : uint8_t { kCp932, kEucJp, kIso2022Jp, kUtf8, kUtf16Le, kUtf16Be };

// What --encoding names: one encoding for every input, or the choice made
// per input from its first bytes.
struct EncodingChoice {
  bool detect = false;
  Encoding encoding = Encoding::kCp932;
};

// The choice a name stands for (the names users type, in any case:
// cp932, sjis, shift_jis, euc-jp, iso-2022-jp, jis, utf-8, utf-16le,
// utf-16be, auto), or none for a name that names none.
std::optional<EncodingChoice> encoding_choice_named(std::string_view name);

// The name --guess writes (CP932, EUC-JP, ISO-2022-JP, UTF-8, UTF-16LE,
// UTF-16BE).
std::string_view encoding_name(Encoding e);

// How many bytes from the start of an input detection looks at.
inline constexpr size_t kDetectSampleBytes = 64 * 1024;

// The encoding the first bytes of an input read as: a byte order mark; the
// NUL bytes of UTF-16 (most of them at odd offsets: little-endian, at even
// ones: big-endian); the escapes of ISO-2022-JP in text without bytes past
// 0x7F; UTF-8 that is valid and holds a sequence of several bytes; else code
// page 932 or EUC-JP, whichever reads the sample with fewer faults (code page
// 932 on a tie, and so for text of ASCII alone). `complete`: the sample is
// the whole input, so a sequence cut at its end is a fault.
Encoding detect_encoding(const uint8_t* sample, size_t n, bool complete);

// What detect_encoding decides by, given on their own for the tests.
// Whether the sample reads as UTF-8: sequences of several bytes, and at most
// one broken sequence for every 16 of them.
bool reads_as_utf8(const uint8_t* sample, size_t n, bool complete);
// The faults of the sample read as code page 932, twice over (half-width
// katakana once): bytes that begin no character, each lead byte whose pair
// is none read as one and its next byte afresh; a lead byte at the end of an
// incomplete sample is none. Counting may stop once the count reaches
// `enough`: the result is exact below it.
size_t cp932_faults(const uint8_t* sample, size_t n, bool complete, size_t enough);
// The same for EUC-JP: bytes that begin no character and pairs of JIS X 0208
// that code page 932 lacks, twice over; a character cut by the end of the
// sample ends the count (a fault when the sample is the whole input).
size_t euc_faults(const uint8_t* sample, size_t n, bool complete, size_t enough);

// The line ends an input holds, for --guess.
enum class LineEnds : uint8_t { kNone, kCrLf, kLf, kCr, kMixed };

// Counts the line ends of code page 932 view text, piece by piece.
class LineEndCount {
 public:
  void add(const uint8_t* text, size_t n);
  LineEnds result() const;

 private:
  bool after_cr_ = false;
  uint64_t crlf_ = 0, lf_ = 0, cr_ = 0;
};

std::string_view line_ends_name(LineEnds ends);

}  // namespace nolk
