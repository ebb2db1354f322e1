#!/usr/bin/env bash
# The layers hold: a file of the input layer builds with the headers below it
# and fails on a header of the driver, for want of the header, not for some
# other error.
set -u
cmake=$1 build=$2
if ! "$cmake" --build "$build" --target layer_probe_down >/dev/null 2>&1; then
  echo "a downward include does not build"; exit 1
fi
log=$("$cmake" --build "$build" --target layer_probe_up 2>&1)
if [ $? -eq 0 ]; then echo "an upward include builds"; exit 1; fi
grep -q "driver/driver.h: No such file" <<<"$log" || { echo "unexpected failure:"; echo "$log"; exit 1; }
echo "layers hold"
