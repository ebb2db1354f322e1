// nolk-u8: nolk for UTF-8 terminals. The same run on the same Shift JIS
// files; the pattern, -re expressions and -K c characters are given in UTF-8,
// and everything written is UTF-8 with LF line ends.
#include "driver/driver.h"
#include "u8/utf8_host.h"

int main(int argc, char** argv) {
  nolk::u8::Utf8Host host(argc > 0 ? argv[0] : nullptr);
  return nolk::run_process(argc, argv, host);
}
