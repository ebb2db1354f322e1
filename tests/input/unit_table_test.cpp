#include "input/unit_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "input/fold.h"
#include "input/text_reader.h"

namespace nolk {
namespace {

// What a stream of at most four bytes delivers: each code with the stream
// position after it, END_OF_INPUT last.
struct Delivered {
  TextChar code;
  int64_t end;
  bool operator==(const Delivered&) const = default;
};

struct Deliveries {
  int count = 0;
  std::array<Delivered, 6> items{};
  void add(TextChar code, int64_t end) { items[static_cast<size_t>(count++)] = {code, end}; }
  bool operator==(const Deliveries&) const = default;
};

std::string describe(const Deliveries& got) {
  std::string s;
  char buf[32];
  for (int i = 0; i < got.count; ++i) {
    const Delivered& d = got.items[static_cast<size_t>(i)];
    std::snprintf(buf, sizeof buf, " %X@%lld", static_cast<unsigned>(d.code),
                  static_cast<long long>(d.end));
    s += buf;
  }
  return s;
}

Deliveries reader_deliveries(InputStream& in, const EquivLookup& equiv, unsigned flags) {
  Deliveries got;
  in.seek(0);
  for (;;) {
    TextChar c = next_text_char(in, equiv, flags);
    got.add(c, in.tell());
    if (c == END_OF_INPUT) return got;
  }
}

// The same bytes decoded through the table: a unit's entry where two bytes
// are left, the last byte's own entry where one is.
Deliveries table_deliveries(const UnitTable& units, const std::string& bytes) {
  Deliveries got;
  auto n = static_cast<int64_t>(bytes.size());
  auto byte = [&](int64_t p) { return static_cast<unsigned char>(bytes[static_cast<size_t>(p)]); };
  for (int64_t p = 0; p < n;) {
    if (n - p == 1) {
      if (SjisCode c = units.lone(byte(p))) got.add(c, n);
      break;
    }
    uint32_t e = units.entry(UnitTable::window(byte(p), byte(p + 1)));
    p += UnitTable::length(e);
    if (SjisCode c = UnitTable::code(e)) got.add(c, p);
  }
  got.add(END_OF_INPUT, n);
  return got;
}

EquivTable empty_table() { return EquivTable{}; }

EquivTable default_deletions() {
  EquivTable t;
  equiv_add_single(t, 0x20, 0);
  equiv_add_double(t, 0x8140, 0);
  return t;
}

// Pair and single entries of every kind, none touching 'P' or 'Q' (the tail
// the test appends).
EquivTable mixed_table() {
  EquivTable t;
  equiv_add_double(t, 0xB6DE, 0x834B);  // two one-byte characters joined
  equiv_add_double(t, 0xB6DE, 0x8341);  // shadowed by the entry before
  equiv_add_double(t, 0x4142, 0x61);    // ASCII pair to a letter the case fold changes
  equiv_add_double(t, 0x8140, 0);       // two-byte character deleted
  equiv_add_double(t, 0x8299, 0);       // lead with trail deleted
  equiv_add_double(t, 0x9F7F, 0x8341);  // lead with a byte that is no trail
  equiv_add_double(t, 0x820D, 0x8250);  // lead with carriage return
  equiv_add_double(t, 0x0D0A, 0);       // carriage return and line feed deleted
  equiv_add_double(t, 0x0D41, 0x0D);    // carriage return and a letter
  equiv_add_double(t, 0x0041, 0x42);    // pair beginning with a dropped byte
  equiv_add_single(t, 0x20, 0);         // space deleted
  equiv_add_single(t, 0x82, 'x');       // lead byte alone (its pairs above win)
  equiv_add_single(t, 0xE0, 0);         // lead byte deleted
  equiv_add_single(t, 0x0A, 0x0D);      // line feed delivered as a line end
  equiv_add_single(t, 0x0D, 'R');       // carriage return replaced
  equiv_add_single(t, 0x09, 0x20);      // replacement not looked up again
  equiv_add_single(t, 0xA0, 0xB1);      // dropped byte given a meaning
  equiv_add_single(t, 0x7F, 0x82A0);    // to a hiragana the folds change
  equiv_add_single(t, 'a', 'b');
  equiv_add_single(t, 0xB6, 0xB7);      // shadowed by the pair for 0xB6DE
  return t;
}

struct TableCase {
  const char* name;
  EquivTable (*make)();
};

// Every two-byte window, at the end of the input and followed by more text
// (the tail shows where the reader resumes after a unit that delivers
// nothing), and every byte as the last of the input: the unit table decodes
// exactly as next_text_char, under every fold combination.
TEST(UnitTable, DecodesEveryWindowAsTheReader) {
  const TableCase tables[] = {
      {"empty", empty_table}, {"defaults", default_deletions}, {"mixed", mixed_table}};
  for (const TableCase& tc : tables) {
    EquivLookup equiv(tc.make());
    std::vector<std::unique_ptr<UnitTable>> units;
    for (unsigned flags = 0; flags < 16; ++flags) {
      units.push_back(std::make_unique<UnitTable>(equiv, flags));
      // The bit set of two-byte units agrees with the entries.
      int wrong = 0;
      for (unsigned w = 0; w < 65536; ++w) {
        wrong += units.back()->is_double(w) != (UnitTable::length(units.back()->entry(w)) == 2);
      }
      EXPECT_EQ(wrong, 0) << tc.name << " folds " << flags;
    }

    int failures = 0;
    auto compare = [&](const std::string& bytes) {
      MemorySource src(bytes);
      InputStream in(src, 8);
      for (unsigned flags = 0; flags < 16 && failures < 10; ++flags) {
        Deliveries want = reader_deliveries(in, equiv, flags);
        Deliveries got = table_deliveries(*units[flags], bytes);
        if (got == want) continue;
        std::string hex;
        char buf[4];
        for (unsigned char ch : bytes) {
          std::snprintf(buf, sizeof buf, " %02X", ch);
          hex += buf;
        }
        ADD_FAILURE() << tc.name << " folds " << flags << " bytes" << hex << ": reader"
                      << describe(want) << ", table" << describe(got);
        ++failures;
      }
    };
    for (unsigned b = 0; b < 256; ++b) {
      compare(std::string(1, static_cast<char>(b)));
      for (unsigned a = 0; a < 256; ++a) {
        std::string pair{static_cast<char>(b), static_cast<char>(a)};
        compare(pair);
        compare(pair + "PQ");
      }
    }
  }
}

// A uniform row is one entry repeated, and a byte is silent exactly when
// it is a unit of its own that delivers nothing before any byte and as the
// last byte; the default table makes NUL, the line feed and the deleted
// space silent, but not the carriage return, a letter or a lead byte.
TEST(UnitTable, UniformRowsAndSilentBytesAgreeWithTheEntries) {
  const TableCase tables[] = {
      {"empty", empty_table}, {"defaults", default_deletions}, {"mixed", mixed_table}};
  for (const TableCase& tc : tables) {
    EquivLookup equiv(tc.make());
    for (unsigned flags : {0u, 15u}) {
      UnitTable units(equiv, flags);
      for (unsigned b = 0; b < 256; ++b) {
        bool same = true;
        bool nothing = units.lone(b) == 0;
        for (unsigned a = 0; a < 256; ++a) {
          uint32_t e = units.entry(UnitTable::window(b, a));
          same = same && e == units.entry(UnitTable::window(b, 0));
          nothing = nothing && e == 0;
        }
        if (units.uniform_row(b)) {
          EXPECT_TRUE(same) << tc.name << " row " << b;
        }
        EXPECT_EQ(units.silent(b), nothing) << tc.name << " folds " << flags << " byte " << b;
      }
    }
  }
  EquivLookup defaults(default_deletions());
  UnitTable units(defaults, 0);
  for (unsigned b : {0x00u, 0x0Au, 0x1Au, 0x20u, 0x7Fu, 0xFFu}) EXPECT_TRUE(units.silent(b)) << b;
  for (unsigned b : {0x0Du, 0x41u, 0x81u, 0xB6u}) EXPECT_FALSE(units.silent(b)) << b;
}

// A row's summary holds the bit of every code other than 0 and the carriage
// return that its windows deliver, under every fold and with -L too (the
// plan passes over rows by it).
TEST(UnitTable, RowSummariesHoldEveryCodeDelivered) {
  const TableCase tables[] = {
      {"empty", empty_table}, {"defaults", default_deletions}, {"mixed", mixed_table}};
  for (const TableCase& tc : tables) {
    EquivLookup equiv(tc.make());
    for (unsigned flags = 0; flags < 16; ++flags) {
      for (bool lone_lf : {false, true}) {
        UnitTable units(equiv, flags, lone_lf);
        int missing = 0;
        for (unsigned w = 0; w < 65536; ++w) {
          SjisCode c = UnitTable::code(units.entry(w));
          if (c != 0 && c != CODE_CR) missing += (units.row_codes(w >> 8) & UnitTable::code_bit(c)) == 0;
        }
        EXPECT_EQ(missing, 0) << tc.name << " folds " << flags << " lone_lf " << lone_lf;
      }
    }
  }
}

// The table of the default deletions without folds or -L comes compiled
// into the program, and holds exactly what the same table made afresh
// holds; any other table, folds or -L is made afresh.
TEST(UnitTable, TheDefaultTableIsBuiltInAndAsIfMadeAfresh) {
  EquivLookup defaults(default_deletions());
  UnitTable built_in(defaults, 0);
  UnitTable fresh(defaults, 0, false, false);
  EXPECT_TRUE(built_in.built_in());
  EXPECT_FALSE(fresh.built_in());
  int wrong = 0;
  for (unsigned w = 0; w < 65536; ++w) {
    wrong += built_in.entry(w) != fresh.entry(w) || built_in.is_double(w) != fresh.is_double(w);
  }
  EXPECT_EQ(wrong, 0);
  for (unsigned b = 0; b < 256; ++b) {
    EXPECT_EQ(built_in.uniform_row(b), fresh.uniform_row(b)) << b;
    EXPECT_EQ(built_in.lone(b), fresh.lone(b)) << b;
    EXPECT_EQ(built_in.silent(b), fresh.silent(b)) << b;
    EXPECT_EQ(built_in.row_codes(b), fresh.row_codes(b)) << b;
  }
  EXPECT_EQ(built_in.plain_line_ends(), fresh.plain_line_ends());

  EquivTable twins = default_deletions();
  twins.twins = true;
  EquivTable more = default_deletions();
  equiv_add_single(more, 0x09, 0);
  EquivTable pair_more = default_deletions();
  equiv_add_double(pair_more, 0x8141, 0);
  for (const EquivTable& t : {empty_table(), mixed_table(), twins, more, pair_more}) {
    EXPECT_FALSE(UnitTable(EquivLookup(t), 0).built_in());
  }
  EXPECT_FALSE(UnitTable(defaults, FOLD_CASE).built_in());
  EXPECT_FALSE(UnitTable(defaults, 0, true).built_in());
}

}  // namespace
}  // namespace nolk
