/*
 * Reads an equivalence expression with a state machine that walks one cursor over the text and
 * appends each finished pair to the caller's table. The cursor rests on the separator before an
 * element when the source or replacement state begins, and each state steps over it first. Source,
 * replacement and store states repeat in a cycle until the text ends just after a separator or a
 * state rejects it.
 */
#include "equiv/expr_parser.h"

#include "core/errors.h"

namespace nolk {

// "/a/b/" runs so: 'a' becomes first, the next '/' makes it the whole source, 'b' becomes the
// replacement, the pair is stored, and the NUL after the last '/' ends the parse. "/" alone is
// accepted and adds nothing.
void parse_equiv_expr(EquivTable& table, const char* text) {
  const unsigned char* cur = reinterpret_cast<const unsigned char*>(text);
  unsigned first = 0;
  unsigned source = 0;
  unsigned replacement = 0;
  EquivExprState state = EXPR_OPEN;
  for (;;) {
    switch (state) {
      case EXPR_OPEN:
        state = *cur == EQUIV_SEPARATOR ? EXPR_SOURCE_FIRST : EXPR_REJECT;
        break;

      case EXPR_SOURCE_FIRST: {
        // The byte under the cursor separates the previous element from
        // this one; it is stepped over unexamined.
        if (*cur == '\0') {
          state = EXPR_REJECT;
          break;
        }
        ++cur;
        unsigned c = *cur;
        // The text may end only here, right after a separator; a NUL in any other element state
        // rejects the expression.
        if (c == '\0') {
          state = EXPR_DONE;
        } else if (c == EQUIV_SEPARATOR) {
          state = EXPR_REJECT;
        } else if (c == EQUIV_ESCAPE) {
          ++cur;
          if (*cur == '\0') {
            state = EXPR_REJECT;
          } else {
            first = *cur;
            state = EXPR_SOURCE_SECOND;
          }
        } else if (is_sjis_lead(c)) {
          // A NUL after the lead byte is no trail byte, so a cut character is rejected before the
          // cursor can pass the terminator.
          ++cur;
          if (is_sjis_trail(*cur)) {
            source = c * 256 + *cur;
            ++cur;
            state = EXPR_REPLACEMENT;
          } else {
            state = EXPR_REJECT;
          }
        } else {
          first = c;
          state = EXPR_SOURCE_SECOND;
        }
        break;
      }

      case EXPR_SOURCE_SECOND: {
        ++cur;
        unsigned s = *cur;
        // The cursor stays on this separator, because the replacement state steps over it itself.
        if (s == EQUIV_SEPARATOR) {
          source = first;
          state = EXPR_REPLACEMENT;
        } else if (s == EQUIV_ESCAPE) {
          ++cur;
          if (*cur == '\0') {
            state = EXPR_REJECT;
          } else {
            source = first * 256 + *cur;
            ++cur;
            state = EXPR_REPLACEMENT;
          }
        } else if (s == '\0' || is_sjis_lead(s)) {
          // A raw lead byte cannot be the second half of a pair; escaped with a backslash it is
          // taken above.
          state = EXPR_REJECT;
        } else {
          // Two single bytes make one code: 0xB6 then 0xDE gives 0xB6DE.
          source = first * 256 + s;
          ++cur;
          state = EXPR_REPLACEMENT;
        }
        break;
      }

      case EXPR_REPLACEMENT: {
        if (*cur == '\0') {
          state = EXPR_REJECT;
          break;
        }
        ++cur;
        unsigned r = *cur;
        if (r == EQUIV_SEPARATOR) {
          // An empty replacement is stored as 0, which stands for deletion. The cursor is left on
          // the closing separator.
          replacement = 0;
          state = EXPR_STORE;
        } else if (r == EQUIV_ESCAPE) {
          ++cur;
          if (*cur == '\0') {
            state = EXPR_REJECT;
          } else {
            replacement = *cur;
            ++cur;
            state = EXPR_STORE;
          }
        } else if (r == '\0') {
          state = EXPR_REJECT;
        } else if (is_sjis_lead(r)) {
          ++cur;
          if (is_sjis_trail(*cur)) {
            replacement = r * 256 + *cur;
            ++cur;
            state = EXPR_STORE;
          } else {
            state = EXPR_REJECT;
          }
        } else {
          replacement = r;
          ++cur;
          state = EXPR_STORE;
        }
        break;
      }

      case EXPR_STORE:
        // The value alone tells the two kinds apart: the first byte is never NUL, so a pair is at
        // least 256.
        if (source < 256) {
          equiv_add_single(table, static_cast<uint8_t>(source), static_cast<SjisCode>(replacement));
        } else {
          equiv_add_double(table, static_cast<SjisCode>(source), static_cast<SjisCode>(replacement));
        }
        state = EXPR_SOURCE_FIRST;
        break;

      case EXPR_REJECT:
        throw FatalError{ERR_BAD_EQUIV_EXPR, text};

      case EXPR_DONE:
        return;
    }
  }
}

}  // namespace nolk
