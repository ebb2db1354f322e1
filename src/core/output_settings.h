// How found lines become output: the choices of -c, -l, -A/-B/-C and
// --color, written by the option scan, and the form of tags the driver
// works out from them once the operands are counted. Separate from the
// search settings: none of them changes what the search finds.
#pragma once

#include <cstdint>

namespace nolk {

enum class ColourChoice : uint8_t { kNever, kAuto, kAlways };

// How the tags name an input and a line: the classic form of -t
// ("name 12: ", "name 12- "), or grep's ("name:12:7:", "name-12-", each part
// only when asked for), or none.
struct TagForm {
  bool classic = false;          // -t
  bool name = false;             // grep's form: the name (-H, -R, several inputs with -c)
  bool number = false;           // grep's form: the line number (-n)
  bool column = false;           // grep's form: the column of the first occurrence (--column)
  bool null_after_name = false;  // --null: a NUL byte instead of what follows a name
  bool colour = false;           // --color, as decided for standard output

  bool any() const { return classic || name || number || column; }
  bool numbers() const { return classic || number; }
};

struct OutputSettings {
  // -t: the tags of the classic form; `tag_name`, the word -t took when
  // standard input is redirected: the name tags show for standard input.
  bool tags = false;
  const char* tag_name = nullptr;
  // Standard input is not a terminal: a run without file names reads it,
  // and -t takes the next word as its name.
  bool stdin_redirected = false;
  // -rp: the equivalences in effect are listed instead of a search.
  bool list_equivs = false;
  bool count = false;  // -c: one count per input instead of the lines
  bool list = false;   // -l: the names of the inputs with a line to write
  // -A, -B, -C: lines after and before each written line; -A and -B win
  // over -C whatever their order. "Given" also for 0: any of them turns
  // on the group separator.
  bool after_given = false, before_given = false, around_given = false;
  uint64_t after = 0, before = 0, around = 0;
  ColourChoice colour = ColourChoice::kNever;
  // --line-buffered: each written line goes out at once, as it does anyway
  // when standard output is a terminal.
  bool line_buffered = false;
  // grep's tag form: -H / --no-filename (unset: names when -R, or -c with
  // several inputs), -n, --column, --null.
  enum class Names : uint8_t { kDefault, kShow, kHide } names = Names::kDefault;
  bool line_numbers = false;
  bool column = false;
  bool null_after_name = false;
  // grep's selection: -v, -o, -q, -m<n>.
  bool invert = false;
  bool only = false;
  bool quiet = false;
  bool max_given = false;
  uint64_t max_count = 0;
  // What every printer's tags show, worked out once from the choices above,
  // the number of inputs named and the terminal (the driver's tag_form).
  TagForm tag_form;

  bool context() const { return after_given || before_given || around_given; }
  uint64_t lines_after() const { return after_given ? after : around; }
  uint64_t lines_before() const { return before_given ? before : around; }
};

}  // namespace nolk
