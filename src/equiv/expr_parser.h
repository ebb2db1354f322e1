// Equivalence expressions "/<s>/[<d>]/.../": each group names a source (one
// byte, a two-byte character, or any pair of bytes) and a replacement (empty
// deletes). The pairs are appended to the table in the order written.
#pragma once

#include "input/equiv_table.h"

namespace nolk {

enum EquivExprState {
  EXPR_OPEN,
  EXPR_SOURCE_FIRST,
  EXPR_SOURCE_SECOND,
  EXPR_REPLACEMENT,
  EXPR_STORE,
  EXPR_REJECT,
  EXPR_DONE,
};

inline constexpr char EQUIV_SEPARATOR = '/';
inline constexpr char EQUIV_ESCAPE = '\\';

// Parses one NUL-terminated expression. A malformed one throws
// FatalError{ERR_BAD_EQUIV_EXPR} quoting the whole text (pairs before the
// fault stay appended); a full list throws ERR_TOO_MANY_EQUIVS.
void parse_equiv_expr(EquivTable& table, const char* text);

}  // namespace nolk
