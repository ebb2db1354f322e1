#!/usr/bin/env bash
# The layers hold: a file of the input layer builds with the headers below it,
# and each probe (target:header, a file of one layer that includes a header
# of a layer it must not reach) fails for want of that header, not for some
# other error. The header must exist, so that a renamed one is noticed.
set -u
cmake=$1 build=$2 src=$3
shift 3
if ! "$cmake" --build "$build" --target layer_probe_down >/dev/null 2>&1; then
  echo "a downward include does not build"; exit 1
fi
status=0
for probe in "$@"; do
  target=${probe%%:*} header=${probe#*:}
  if [ ! -f "$src/$header" ]; then
    echo "$target: $header is no header of the project"; status=1; continue
  fi
  if log=$("$cmake" --build "$build" --target "$target" 2>&1); then
    echo "$target: the include of $header builds"; status=1; continue
  fi
  grep -q "$header: No such file" <<<"$log" || { echo "$target: unexpected failure:"; echo "$log"; status=1; }
done
[ $status -eq 0 ] && echo "layers hold"
exit $status
