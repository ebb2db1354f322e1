// nolk-u8 on Windows: the command line arrives in UTF-16 and is taken as
// UTF-8; everything written is UTF-8 (to a console, as its characters).
#include "driver/driver.h"
#include "u8/utf8_host.h"

int wmain(int argc, wchar_t** argv) {
  nolk::WideArguments args(argc, argv);
  nolk::u8::Utf8Host host(args.program());
  return nolk::run_process(args.count(), args.words(), host);
}
