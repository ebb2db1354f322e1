// nolk-ref: nolk with the character-by-character engine, built only so that
// the speed measurements can time the fast engine against the definition.
#include "driver/driver.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  nolk::SystemHost host(argc > 0 ? argv[0] : nullptr);
  return nolk::run_process(argc, argv, host, nolk::RunOptions{.reference_engine = true});
}
