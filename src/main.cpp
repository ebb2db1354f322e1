// nolk: searches Shift JIS text after normalisation and prints each line on
// which an occurrence begins, as stored.
#include "driver/driver.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  nolk::SystemHost host(argc > 0 ? argv[0] : nullptr);
  return nolk::run_process(argc, argv, host);
}
