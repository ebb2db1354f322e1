#include "printers/tags.h"

namespace nolk {

void write_digit(OutputStream& out, unsigned digit) {
  digit &= 0xFF;
  if (digit <= 9) {
    out.put(static_cast<uint8_t>('0' + digit));
  } else if (digit <= 15) {
    out.put(static_cast<uint8_t>('a' + digit - 10));
  }
}

void write_decimal(OutputStream& out, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>(value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) write_digit(out, static_cast<unsigned>(digits[--n]));
}

void write_tag(OutputStream& out, std::string_view name, uint64_t line_number) {
  out.write_name(name);
  out.put(' ');
  write_decimal(out, line_number);
  out.write(": ");
}

}  // namespace nolk
