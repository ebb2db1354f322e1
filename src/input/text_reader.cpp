#include "input/text_reader.h"

#include "input/unit_rule.h"

namespace nolk {

// Unit by unit until one delivers a code. A unit of one byte leaves the byte
// after it unread: pushed back when it delivers, the next unit's first byte
// when it does not.
namespace {

// The same where a line feed after no carriage return ends a line (-L): the
// reader sees such a line feed as a carriage return, whether a unit begins
// with it or a lead byte before it takes it.
TextChar read_text_char_lone_lf(InputStream& in, const EquivLookup& equiv) {
  int before = in.byte_before();
  int b = in.get();
  if (b < 0) return END_OF_INPUT;
  for (;;) {
    const unsigned first = b == '\n' && before != '\r' ? '\r' : static_cast<unsigned>(b);
    int a = in.get();
    if (a < 0) {
      int32_t c = last_byte_code(equiv, first);
      return c != 0 ? c : END_OF_INPUT;
    }
    const unsigned second = a == '\n' && b != '\r' ? '\r' : static_cast<unsigned>(a);
    TextUnit u = unit_at(equiv, first, second);
    if (u.code != 0) {
      if (u.length == 1) in.unget();
      return u.code;
    }
    if (u.length == 1) {
      before = b;
      b = a;
    } else {
      before = a;
      b = in.get();
      if (b < 0) return END_OF_INPUT;
    }
  }
}

}  // namespace

TextChar read_text_char(InputStream& in, const EquivLookup& equiv) {
  if (in.line_ends() == LineEndRule::kCrOrLoneLf) return read_text_char_lone_lf(in, equiv);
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

bool lone_lf_reads_as_cr(const EquivLookup& equiv) {
  return equiv.plain_line_ends() && equiv.single('\n') == EquivLookup::kNone && !equiv.pairs_begin_with('\n');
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
