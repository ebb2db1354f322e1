// Block scans for the fast engine: finding the two-byte windows where a unit
// that delivers a wanted character may begin, and counting line-end bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nolk {

// A set of two-byte windows (first byte * 256 + second byte).
class WindowSet {
 public:
  WindowSet() : bits_(65536 / 64) {}
  void add(unsigned win) { bits_[win >> 6] |= uint64_t{1} << (win & 63); }
  // Adds every window that begins with `first`.
  void add_row(unsigned first) { std::fill_n(bits_.begin() + first * 4, 4, ~uint64_t{0}); }
  bool has(unsigned win) const { return (bits_[win >> 6] >> (win & 63)) & 1; }
  bool has(unsigned first, unsigned second) const { return has(first << 8 | second); }
  // The windows that begin with `first`, as four words of 64 second bytes.
  const uint64_t* row(unsigned first) const { return bits_.data() + first * 4; }

 private:
  std::vector<uint64_t> bits_;
};

// Which scan a filter runs; kAuto picks the fastest the processor has.
enum class ScanKernel { kAuto, kScalar, kVector };

// How many window tests the vector scan may make per block of 32 bytes
// before it falls back to testing byte classes. Speed only: every method
// finds the same windows (tests lower the limits to run each method).
struct ScanLimits {
  static constexpr size_t kFormSlots = 8;
  size_t max_forms = 6;     // at most kFormSlots
  size_t max_compares = 8;  // byte comparisons: 2 for a window, 1 for a first byte alone
};

// Finds windows of a WindowSet in a block of bytes. It may stop early at a
// window that is not in the set (the caller checks what it finds), but never
// passes over one that is.
class WindowFilter {
 public:
  explicit WindowFilter(const WindowSet& set, ScanKernel kernel = ScanKernel::kAuto,
                        const ScanLimits& limits = {});

  // The first i in [0, n - 1) whose window d[i], d[i + 1] may be in the set,
  // or n - 1 when there is none (n >= 1).
  size_t find(const uint8_t* d, size_t n) const;
  bool empty() const { return empty_; }
  // Whether the window d[0], d[1] is in the set itself.
  bool has(const uint8_t* d) const { return set_.has(d[0], d[1]); }

 private:
  // A window d[i] == first and, unless any_second, d[i + 1] == second.
  struct Form {
    uint8_t first;
    uint8_t second;
    bool any_second;
  };
  // How the vector scan tests a window.
  enum class Method { kForms, kClasses, kScalar };

  size_t find_scalar(const uint8_t* d, size_t from, size_t n) const;
  size_t find_forms(const uint8_t* d, size_t n) const;
  size_t find_classes(const uint8_t* d, size_t n) const;

  WindowSet set_;
  bool empty_ = true;
  Method method_ = Method::kScalar;
  std::vector<Form> forms_;
  // The forms' bytes, each repeated to fill a vector.
  alignas(32) uint8_t form_first_[ScanLimits::kFormSlots][32] = {};
  alignas(32) uint8_t form_second_[ScanLimits::kFormSlots][32] = {};
  // Byte classes for kClasses: the window's first byte in one set and its
  // second byte in another, each given as nibble tables.
  alignas(32) uint8_t first_lo_[2][32] = {};
  alignas(32) uint8_t second_lo_[2][32] = {};
};

// A set of bytes, and the scan over a stretch of them.
class ByteSet {
 public:
  explicit ByteSet(const std::array<bool, 256>& in_set, ScanKernel kernel = ScanKernel::kAuto);

  bool has(uint8_t byte) const { return in_set_[byte]; }
  // The number of bytes of the set that d[0, n) begins with.
  size_t span(const uint8_t* d, size_t n) const;

 private:
  size_t span_scalar(const uint8_t* d, size_t from, size_t n) const;
  size_t span_vector(const uint8_t* d, size_t n) const;

  std::array<bool, 256> in_set_;
  bool vector_ = false;
  alignas(32) uint8_t lo_[2][32] = {};  // nibble tables, as WindowFilter's classes
};

// Number of bytes equal to `byte` in d[0, n).
size_t count_byte(const uint8_t* d, size_t n, uint8_t byte);

}  // namespace nolk
