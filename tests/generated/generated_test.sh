#!/usr/bin/env bash
# Every committed generated file is what its generator writes today, byte for
# byte. The generators are the src/*/gen_*.py scripts; each names its output
# in the command line its header gives ("python3 src/... > src/...").
#   generated_test.sh <source dir>
set -uo pipefail
cd "$1" || exit 1
command -v python3 > /dev/null || { echo "python3 missing: skipped"; exit 77; }
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

status=0
ran=0
for generator in src/*/gen_*.py; do
  output=$(sed -n "s|^ *python3 $generator > \\(src/[^ ]*\\)\$|\\1|p" "$generator")
  if [ -z "$output" ] || [ "$(wc -l <<<"$output")" -ne 1 ]; then
    echo "FAIL: $generator names no single output (a line 'python3 $generator > <file>')"
    status=1
    continue
  fi
  python3 "$generator" > "$tmp"
  result=$?
  if [ $result -eq 77 ]; then
    # Its source is not on this machine (the bench corpus, say).
    echo "skipped: $output (its source is missing here)"
    continue
  fi
  ran=$((ran + 1))
  if [ $result -ne 0 ]; then
    echo "FAIL: $generator failed"
    status=1
  elif ! cmp -s "$tmp" "$output"; then
    echo "FAIL: $output is not what $generator writes; run"
    echo "    python3 $generator > $output"
    cmp "$output" "$tmp"
    status=1
  else
    echo "ok: $output"
  fi
done
[ $ran -gt 0 ] || { echo "FAIL: no generator found"; status=1; }
exit $status
