// nolk-ref: nolk with the character-by-character engine, built only so that
// the speed measurements can time the fast engine against the definition.
#include "driver/driver.h"
#include "platform/host.h"
#include "search/match_engine.h"

int main(int argc, char** argv) {
  nolk::select_reference_engine(true);
  nolk::SystemHost host(argc > 0 ? argv[0] : nullptr);
  return nolk::run_process(argc, argv, host);
}
