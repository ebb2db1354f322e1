/*
 * Turns a broken property into an abort and checks the equivalence listing against the expression
 * parser. The table check picks the entries whose codes the text form can carry, then passes each
 * one alone through a fresh table, the listing and the parser, so that no entry can mask another.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "equiv/expr_parser.h"
#include "equiv/listing.h"
#include "platform/output_stream.h"

namespace nolk::fuzz {

void fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

std::vector<char> c_string(const std::string& bytes) {
  size_t n = bytes.find('\0');
  if (n == std::string::npos) n = bytes.size();
  std::vector<char> s(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  s.push_back('\0');
  // push_back may leave spare capacity after the NUL, where a read past the end would go
  // unnoticed.
  s.shrink_to_fit();
  return s;
}

namespace {

// A two-byte code that the expression syntax reads back as itself.
bool pair_reads_back(SjisCode code) {
  unsigned high = code >> 8, low = code & 0xFF;
  if (is_sjis_lead(high)) return is_sjis_trail(low);
  // 0x4181 is refused: 0x41 is no lead byte, but 0x81 is and would stand without its trail.
  return !is_sjis_lead(low);
}

bool replacement_reads_back(SjisCode code) {
  if (code == 0) return true;
  if (code < 0x100) return !is_sjis_lead(code);
  // Stricter than for a source: 0x4142 passes there but not here, as 0x41 is no lead byte.
  return is_sjis_lead(code >> 8) && is_sjis_trail(code & 0xFF);
}

void read_back(bool single, SjisCode source, SjisCode replacement) {
  EquivTable one;
  if (single) {
    equiv_add_single(one, static_cast<uint8_t>(source), replacement);
  } else {
    equiv_add_double(one, source, replacement);
  }
  StringSink sink;
  {
    // The block destroys the stream before sink.bytes is read, so no text is still held back.
    OutputStream out(sink);
    print_equivalences(one, out);
  }
  std::string line = sink.bytes;
  if (line.empty() || line.back() != '\n') fail("a listing line ends in a line feed");
  line.pop_back();
  EquivTable back;
  try {
    parse_equiv_expr(back, c_string(line).data());
  } catch (const FatalError&) {
    fail("a listed entry reads back");
  }
  // The counts catch an entry that lands in the other list or splits in two.
  bool same = single ? back.single_count == 1 && back.double_count == 0 &&
                           back.single_sources[0] == source &&
                           back.single_replacements[0] == replacement
                     : back.double_count == 1 && back.single_count == 0 &&
                           back.double_sources[0] == source &&
                           back.double_replacements[0] == replacement;
  if (!same) fail("a listed entry reads back as itself");
}

}  // namespace

void check_listing_reads_back(const EquivTable& table) {
  for (int i = 0; i < table.single_count; ++i) {
    SjisCode r = table.single_replacements[i];
    if (!is_sjis_lead(table.single_sources[i]) && replacement_reads_back(r)) {
      read_back(true, table.single_sources[i], r);
    }
  }
  for (int i = 0; i < table.double_count; ++i) {
    SjisCode s = table.double_sources[i], r = table.double_replacements[i];
    if (pair_reads_back(s) && replacement_reads_back(r)) read_back(false, s, r);
  }
}

}  // namespace nolk::fuzz
