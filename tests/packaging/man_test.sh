#!/usr/bin/env bash
# The manual pages render without a single warning, in groff and in mandoc
# (whichever of the two is installed; .ci/run installs both).
set -uo pipefail
status=0
ran=0
for page in "$@"; do
  if command -v groff > /dev/null; then
    ran=1
    out=$(groff -k -Tutf8 -ww -z -man "$page" 2>&1)
    [ $? -eq 0 ] && [ -z "$out" ] || { echo "groff: $page"; echo "$out"; status=1; }
  fi
  if command -v mandoc > /dev/null; then
    ran=1
    out=$(mandoc -Tlint -W warning "$page" 2>&1)
    [ $? -eq 0 ] && [ -z "$out" ] || { echo "mandoc: $page"; echo "$out"; status=1; }
  fi
done
[ $ran -eq 1 ] || { echo "neither groff nor mandoc: skipped"; exit 77; }
exit $status
