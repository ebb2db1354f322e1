#include "input/text_reader.h"

namespace nolk {

// The last byte of the stream, with nothing after it to pair with: it goes
// through the single-byte list and the byte classes alone; a lead byte alone
// is dropped.
static TextChar lone_byte(unsigned b, const EquivLookup& equiv) {
  int32_t r = equiv.single(b);
  if (r != EquivLookup::kNone) return r != 0 ? r : END_OF_INPUT;
  if (!is_sjis_lead(b) && is_single_text(b)) return static_cast<TextChar>(b);
  return END_OF_INPUT;
}

TextChar read_text_char(InputStream& in, const EquivLookup& equiv) {
  int b = in.get();
  if (b < 0) return END_OF_INPUT;
  int a = in.get();
  for (;;) {
    if (a < 0) return lone_byte(static_cast<unsigned>(b), equiv);
    // Pair lookup, whatever the two bytes are.
    int32_t r = equiv.pair(static_cast<unsigned>(b), static_cast<unsigned>(a));
    if (r != EquivLookup::kNone) {
      if (r != 0) return r;
      b = in.get();
      if (b < 0) return END_OF_INPUT;
      a = in.get();
      continue;
    }
    r = equiv.single(static_cast<unsigned>(b));
    if (r != EquivLookup::kNone) {
      if (r != 0) {
        in.unget();
        return r;
      }
      b = a;
      a = in.get();
      continue;
    }
    if (is_sjis_lead(static_cast<unsigned>(b))) {
      if (is_sjis_trail(static_cast<unsigned>(a))) return b * 256 + a;
      if (a == 0x0D) return CODE_CR;
      b = in.get();
      if (b < 0) return END_OF_INPUT;
      a = in.get();
      continue;
    }
    if (is_single_text(static_cast<unsigned>(b))) {
      in.unget();
      return b;
    }
    b = a;
    a = in.get();
  }
}

}  // namespace nolk
