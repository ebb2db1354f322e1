// The tag written ahead of a reported line under -t: name, blank, 1-based
// line number, ": ".
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/output_stream.h"

namespace nolk {

// One digit character for 0..15 (0-9, then a-f); other values write nothing.
void write_digit(OutputStream& out, unsigned digit);
// A value in decimal without leading zeros.
void write_decimal(OutputStream& out, uint64_t value);
void write_tag(OutputStream& out, std::string_view name, uint64_t line_number);

}  // namespace nolk
