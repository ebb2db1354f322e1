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
