// The text reader with random folds, a random equivalence table and a small
// random read buffer. Every call delivers a code 1..0xFFFF or the end, takes
// at least one byte, and the reader keeps no state of its own: reading again
// from any earlier character boundary, through a stream with another buffer
// size, gives the same codes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "input/text_reader.h"

using namespace nolk;

namespace {

struct Read {
  std::vector<TextChar> codes;
  std::vector<int64_t> ends;  // tell() after each code
};

Read read_from(ByteSource& src, size_t buffer, int64_t from, const EquivLookup& equiv, unsigned flags) {
  InputStream in(src, buffer);
  in.seek(from);
  Read r;
  for (;;) {
    int64_t before = in.tell();
    TextChar c = next_text_char(in, equiv, flags);
    if (c == END_OF_INPUT) return r;
    if (c <= 0 || c > 0xFFFF) fuzz::fail("a code is 1..0xFFFF");
    if (in.tell() <= before) fuzz::fail("every code takes at least one byte");
    r.codes.push_back(c);
    r.ends.push_back(in.tell());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  unsigned flags = p.ConsumeIntegral<uint8_t>() & 0x0F;
  size_t buffer = p.ConsumeIntegralInRange<size_t>(1, 40);
  EquivTable table;
  int entries = p.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < entries; ++i) {
    SjisCode replacement = p.ConsumeBool() ? 0 : p.ConsumeIntegral<uint16_t>();
    if (p.ConsumeBool()) {
      equiv_add_single(table, p.ConsumeIntegral<uint8_t>(), replacement);
    } else {
      equiv_add_double(table, p.ConsumeIntegralInRange<uint16_t>(0x100, 0xFFFF), replacement);
    }
  }
  uint32_t pick = p.ConsumeIntegral<uint32_t>();
  std::string text = p.ConsumeRemainingBytesAsString();
  EquivLookup equiv(table);
  MemorySource src(text);

  Read all = read_from(src, 1 << 16, 0, equiv, flags);
  Read tiny = read_from(src, buffer, 0, equiv, flags);
  if (tiny.codes != all.codes || tiny.ends != all.ends) fuzz::fail("the buffer size changes nothing");
  if (!all.codes.empty()) {
    size_t k = pick % all.codes.size();
    Read again = read_from(src, buffer, all.ends[k], equiv, flags);
    if (again.codes.size() != all.codes.size() - k - 1 ||
        !std::equal(again.codes.begin(), again.codes.end(), all.codes.begin() + static_cast<std::ptrdiff_t>(k) + 1)) {
      fuzz::fail("reading again from a character boundary gives the same codes");
    }
  }
  return 0;
}
