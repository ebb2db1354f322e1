/*
 * Writes the tags in front of printed lines and counts, and the listed names, straight to the
 * output stream with no state kept between calls. The tag writers are built from the name, number
 * and separator writers, each of which opens and closes its own colour, so that none runs on into
 * the text after it.
 */
#include "printers/tags.h"

#include "printers/colour.h"

namespace nolk {

// Only the low byte counts: 0x10A gives 'a', while 16 to 255 write nothing.
void write_digit(OutputStream& out, unsigned digit) {
  digit &= 0xFF;
  if (digit <= 9) {
    out.put(static_cast<uint8_t>('0' + digit));
  } else if (digit <= 15) {
    out.put(static_cast<uint8_t>('a' + digit - 10));
  }
}

void write_decimal(OutputStream& out, uint64_t value) {
  // From the last digit back, then one write: a number on every line (-n).
  char digits[20];
  // Twenty digits just hold the largest value, 18446744073709551615; no terminator is needed, as
  // the view carries the length.
  char* first = digits + sizeof digits;
  // The body runs before the test, so 0 still gives one digit.
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.write(std::string_view(first, static_cast<size_t>(digits + sizeof digits - first)));
}

void write_name(OutputStream& out, ShownName name, bool colour) {
  if (colour) out.write(sgr::kName);
  if (name.is_text) {
    out.write(name.name);
  } else {
    out.write_name(name.name);
  }
  if (colour) out.write(sgr::kEnd);
}

namespace {

void put_separator(OutputStream& out, char separator, bool colour) {
  if (colour) out.write(sgr::kSeparator);
  out.put(static_cast<uint8_t>(separator));
  if (colour) out.write(sgr::kEnd);
}

void put_number(OutputStream& out, uint64_t value, bool colour) {
  if (colour) out.write(sgr::kNumber);
  write_decimal(out, value);
  if (colour) out.write(sgr::kEnd);
}

void classic_tag(OutputStream& out, ShownName name, uint64_t line_number, char separator, bool colour) {
  write_name(out, name, colour);
  out.put(' ');
  put_number(out, line_number, colour);
  put_separator(out, separator, colour);
  out.put(' ');
}

}  // namespace

void write_line_tag(OutputStream& out, const TagForm& form, ShownName name, uint64_t line_number,
                    uint64_t column, char separator) {
  // The classic form overrides the other switches: name and number are written whatever they say,
  // the column never.
  if (form.classic) {
    classic_tag(out, name, line_number, separator, form.colour);
    return;
  }
  if (form.name) {
    write_name(out, name, form.colour);
    // The zero byte replaces the separator after the name only; number and column keep theirs.
    if (form.null_after_name) {
      out.put(0);
    } else {
      put_separator(out, separator, form.colour);
    }
  }
  if (form.number) {
    put_number(out, line_number, form.colour);
    put_separator(out, separator, form.colour);
  }
  // Columns count from 1, so 0 means there is none to show.
  if (form.column && column > 0) {
    put_number(out, column, form.colour);
    put_separator(out, separator, form.colour);
  }
}

void write_count_tag(OutputStream& out, const TagForm& form, ShownName name) {
  if (form.classic) {
    write_name(out, name, form.colour);
    out.put(' ');
  } else if (form.name) {
    write_name(out, name, form.colour);
    if (form.null_after_name) {
      out.put(0);
    } else {
      put_separator(out, kMatchSeparator, form.colour);
    }
  }
}

void end_listed_name(OutputStream& out, const TagForm& form) {
  if (form.null_after_name) {
    out.put(0);
  } else {
    out.write("\r\n");
  }
}

void write_group_separator(OutputStream& out, bool colour) {
  if (colour) out.write(sgr::kSeparator);
  out.write("--");
  if (colour) out.write(sgr::kEnd);
  out.write("\r\n");
}

}  // namespace nolk
