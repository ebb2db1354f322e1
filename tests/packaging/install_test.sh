#!/usr/bin/env bash
# cmake --install, under a prefix and under a DESTDIR, puts both commands,
# their manual pages, the README and the sample in place; the installed
# programs look for their default table file beside themselves.
set -euo pipefail
cmake=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

check_tree() {
  local root=$1
  for f in bin/nolk bin/nolk-u8 share/man/man1/nolk.1.gz share/man/man1/nolk-u8.1.gz \
           share/doc/nolk/README.md share/doc/nolk/examples/memo.txt; do
    [ -e "$root/$f" ] || fail "$root/$f was not installed"
  done
  [ -x "$root/bin/nolk" ] && [ -x "$root/bin/nolk-u8" ] || fail "programs not executable"
  gzip -t "$root/share/man/man1/nolk.1.gz" || fail "nolk.1.gz is no gzip file"

  local bin
  bin=$(realpath "$root/bin")
  "$root/bin/nolk-u8" -h 2> "$tmp/usage" || fail "nolk-u8 -h failed"
  grep -qF -- "-rf $bin/nolk-u8.TBL と同じ" "$tmp/usage" || fail "usage does not name $bin/nolk-u8.TBL"

  # -rt reads nolk.TBL beside the program: 國 read as 国.
  printf '/\x9a\xa0/\x8d\x91/\n' > "$root/bin/nolk.TBL"
  "$root/bin/nolk" -rr -rt -rp > "$tmp/listing" || fail "nolk -rt -rp failed"
  printf '/\x9a\xa0/\x8d\x91/\r\n' | cmp -s - "$tmp/listing" || fail "-rt did not read $root/bin/nolk.TBL"

  "$root/bin/nolk-u8" -t 検索 "$root/share/doc/nolk/examples/memo.txt" > "$tmp/found" ||
    fail "nolk-u8 found nothing in the installed sample"
  grep -q '^/.*memo.txt [0-9]*: .*検' "$tmp/found" || fail "unexpected search output"
}

"$cmake" --install "$build" --prefix "$tmp/prefix" > /dev/null
check_tree "$tmp/prefix"

DESTDIR="$tmp/stage" "$cmake" --install "$build" --prefix /usr > /dev/null
check_tree "$tmp/stage/usr"
echo "installed and ran under a prefix and a DESTDIR"
