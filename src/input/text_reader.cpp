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

std::string read_as_text(std::string_view text, const EquivLookup& equiv, unsigned fold_flags) {
  MemorySource source{std::string(text)};
  InputStream in(source, text.size() + 1);
  std::string out;
  for (TextChar c; (c = next_text_char(in, equiv, fold_flags)) != END_OF_INPUT;) {
    if (c == CODE_CR) continue;
    if (c > 0xFF) out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

}  // namespace nolk
