#include "input/text_reader.h"

#include "input/unit_rule.h"

namespace nolk {

// Unit by unit until one delivers a code. A unit of one byte leaves the byte
// after it unread: pushed back when it delivers, the next unit's first byte
// when it does not.
TextChar read_text_char(InputStream& in, const EquivLookup& equiv) {
  int b = in.get();
  if (b < 0) return END_OF_INPUT;
  for (;;) {
    int a = in.get();
    if (a < 0) {
      int32_t c = last_byte_code(equiv, static_cast<unsigned>(b));
      return c != 0 ? c : END_OF_INPUT;
    }
    TextUnit u = unit_at(equiv, static_cast<unsigned>(b), static_cast<unsigned>(a));
    if (u.code != 0) {
      if (u.length == 1) in.unget();
      return u.code;
    }
    if (u.length == 1) {
      b = a;
    } else {
      b = in.get();
      if (b < 0) return END_OF_INPUT;
    }
  }
}

}  // namespace nolk
