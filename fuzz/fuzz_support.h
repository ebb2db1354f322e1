// Helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/equiv_table.h"

namespace nolk::fuzz {

// Stops the fuzzer with a message: a property the code must hold failed.
[[noreturn]] void fail(const char* what);

// The bytes up to the first NUL, as an exactly sized NUL-terminated heap
// buffer, so that a read past the terminator is an AddressSanitizer report.
std::vector<char> c_string(const std::string& bytes);

// Checks that each entry of the table, listed alone, reads back through the
// expression parser as the same entry in the same list, unless the listing
// cannot carry it (a lead byte standing alone where a two-byte character is
// expected).
void check_listing_reads_back(const EquivTable& table);

}  // namespace nolk::fuzz
