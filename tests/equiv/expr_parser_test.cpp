#include "equiv/expr_parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "test_support.h"

namespace nolk {
namespace {

using nolk::testing::sjis;
using Entries = std::vector<std::pair<unsigned, unsigned>>;

Entries singles(const EquivTable& t) {
  Entries e;
  for (int i = 0; i < t.single_count; ++i) e.emplace_back(t.single_sources[i], t.single_replacements[i]);
  return e;
}

Entries doubles(const EquivTable& t) {
  Entries e;
  for (int i = 0; i < t.double_count; ++i) e.emplace_back(t.double_sources[i], t.double_replacements[i]);
  return e;
}

struct Accepted {
  std::string expr;  // code page 932 bytes
  Entries single;
  Entries pair;
};

void PrintTo(const Accepted& a, std::ostream* os) { *os << nolk::testing::utf8(a.expr); }

class ParserAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(ParserAccepts, AppendsTheEntriesInOrder) {
  const Accepted& a = GetParam();
  EquivTable t;
  parse_equiv_expr(t, a.expr.c_str());
  EXPECT_EQ(singles(t), a.single);
  EXPECT_EQ(doubles(t), a.pair);
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, ParserAccepts,
    ::testing::Values(
        Accepted{"/", {}, {}},
        Accepted{"/a//", {{'a', 0}}, {}},
        Accepted{"/a/b/c/d/", {{'a', 'b'}, {'c', 'd'}}, {}},
        Accepted{"/a/a/", {{'a', 'a'}}, {}},
        Accepted{"/a/b/a/c/", {{'a', 'b'}, {'a', 'c'}}, {}},
        // Two single bytes make a pair source, in the double-byte list.
        Accepted{"/ab/x/", {}, {{0x6162, 'x'}}},
        Accepted{sjis("/ｶﾞ/ガ/"), {}, {{0xB6DE, 0x834B}}},
        // The list follows the source alone.
        Accepted{sjis("/a/あ/"), {{'a', 0x82A0}}, {}},
        Accepted{sjis("/あ/a/"), {}, {{0x82A0, 'a'}}},
        Accepted{sjis("/あ//"), {}, {{0x82A0, 0}}},
        // A trail byte 0x5C is no escape: ― is one character.
        Accepted{sjis("/―/ー/"), {}, {{0x815C, 0x815B}}},
        Accepted{sjis("/ー/―/"), {}, {{0x815B, 0x815C}}},
        // Escapes.
        Accepted{"/\\//x/", {{'/', 'x'}}, {}},
        Accepted{"/\\\\/x/", {{'\\', 'x'}}, {}},
        Accepted{"/x/\\//", {{'x', '/'}}, {}},
        Accepted{"/x/\\\\/", {{'x', '\\'}}, {}},
        Accepted{"/\\a/b/", {{'a', 'b'}}, {}},
        Accepted{"/a\\//x/", {}, {{0x612F, 'x'}}},
        Accepted{"/\\/\\//x/", {}, {{0x2F2F, 'x'}}},
        Accepted{"/\\x\\y/z/", {}, {{0x7879, 'z'}}},
        // An escaped lead byte: alone before a slash, or with its trail byte.
        Accepted{"/\\\x82/x/", {{0x82, 'x'}}, {}},
        Accepted{"/\\\x82\xA0/x/", {}, {{0x82A0, 'x'}}},
        Accepted{"/x/\\\x82/", {{'x', 0x82}}, {}},
        // After an escaped lead byte a 0x5C is an escape again, not the
        // trail byte of ―: the slash it escapes is the second source byte.
        Accepted{"/\\\x81\\//x/", {}, {{0x812F, 'x'}}},
        // Here x then serves as the separator and the replacement is empty.
        Accepted{"/\\\x81\x5C/x/", {}, {{0x812F, 0}}},
        // Any byte serves as the separator after a two-byte source or a
        // non-empty replacement.
        Accepted{"/a/bX", {{'a', 'b'}}, {}},
        Accepted{"/a/bXc/d/", {{'a', 'b'}, {'c', 'd'}}, {}},
        Accepted{"/abXy/", {}, {{0x6162, 'y'}}},
        Accepted{sjis("/あXy/"), {}, {{0x82A0, 'y'}}},
        // Bytes outside the text classes are taken as they are.
        Accepted{"/\t/ /", {{'\t', ' '}}, {}},
        Accepted{"/\xA0\xFD/\xFF/", {}, {{0xA0FD, 0xFF}}}));

struct Rejected {
  std::string expr;
  size_t appended;  // entries appended before the fault
};

void PrintTo(const Rejected& r, std::ostream* os) { *os << nolk::testing::utf8(r.expr); }

class ParserRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(ParserRejects, QuotesTheWholeExpression) {
  const Rejected& r = GetParam();
  EquivTable t;
  try {
    parse_equiv_expr(t, r.expr.c_str());
    ADD_FAILURE() << "accepted";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, ERR_BAD_EQUIV_EXPR);
    EXPECT_EQ(e.subject, r.expr);
  }
  EXPECT_EQ(static_cast<size_t>(t.single_count + t.double_count), r.appended);
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, ParserRejects,
    ::testing::Values(
        // The first byte is not a slash.
        Rejected{"", 0}, Rejected{" /a/b/", 0}, Rejected{"a/b/", 0}, Rejected{"\\/a/b/", 0},
        // An empty source.
        Rejected{"//x/", 0}, Rejected{"/a/b//", 1}, Rejected{"/a///", 1},
        // The text ends inside a group.
        Rejected{"/a", 0}, Rejected{"/a/", 0}, Rejected{"/a/b", 1}, Rejected{"/ab", 0},
        Rejected{"/ab/", 0}, Rejected{sjis("/あ"), 0}, Rejected{sjis("/あ/"), 0},
        Rejected{sjis("/a/あ"), 1}, Rejected{"/a/b/ ", 1}, Rejected{"/a/b/c", 1},
        // Pair sources that run on into the next groups.
        Rejected{"/abc/x/", 1}, Rejected{"/x/ab/", 1},
        // A lead byte without a trail byte.
        Rejected{"/\x82/x/", 0}, Rejected{"/\x82", 0}, Rejected{"/x/\x82/", 0},
        Rejected{"/x/\x82", 0}, Rejected{"/x/\x82 /", 0},
        // A single byte followed by an unescaped lead byte.
        Rejected{sjis("/aあ/x/"), 0}, Rejected{"/\\a\x82\xA0/x/", 0},
        // An escaped lead byte whose next byte is itself a lead-byte value.
        Rejected{"/\\\x88\x9F/x/", 0},
        // A backslash as the last byte.
        Rejected{"/\\", 0}, Rejected{"/a\\", 0}, Rejected{"/a/\\", 0}, Rejected{"/a/b/\\", 1}));

TEST(Parser, AFullListEndsTheExpressionWithTheEntriesBeforeIt) {
  EquivTable t;
  for (int i = 0; i < EQUIV_CAPACITY - 1; ++i) equiv_add_single(t, 'q', 0);
  try {
    parse_equiv_expr(t, "/a/b/c/d/ab/x/");
    ADD_FAILURE() << "accepted";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, ERR_TOO_MANY_EQUIVS);
  }
  EXPECT_EQ(t.single_count, EQUIV_CAPACITY);
  EXPECT_EQ(t.single_sources[EQUIV_CAPACITY - 1], 'a');
  EXPECT_EQ(t.double_count, 0);
}

}  // namespace
}  // namespace nolk
