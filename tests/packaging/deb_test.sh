#!/usr/bin/env bash
# cpack builds a Debian package with sensible control fields and the
# installed tree; unpacked, both programs run. (Installing it with dpkg -i
# is left to .ci/run, as root, so that tests never change the system.)
set -euo pipefail
cpack=$1 build=$2
command -v dpkg-deb > /dev/null || { echo "dpkg-deb missing: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && "$cpack" -G DEB -B "$tmp/out" > "$tmp/cpack.log") || { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$(ls "$tmp"/out/nolk_*.deb)

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nolk ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.21a ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
# Fields are read whole before grep looks at them: with pipefail, a grep -q
# that stops early would fail the pipe whenever dpkg-deb was still writing.
maintainer=$(field Maintainer) description=$(field Description)
grep -q '<.*@.*>' <<<"$maintainer" || fail "Maintainer: $maintainer"
grep -q 'Shift JIS' <<<"$description" || fail "Description: $description"
if command -v dpkg-shlibdeps > /dev/null; then
  depends=$(field Depends)
  grep -q 'libc6' <<<"$depends" || fail "Depends: $depends"
fi

dpkg-deb -c "$deb" | awk '{print $6}' > "$tmp/contents"
for f in ./usr/bin/nolk ./usr/bin/nolk-u8 ./usr/share/man/man1/nolk.1.gz \
         ./usr/share/man/man1/nolk-u8.1.gz ./usr/share/doc/nolk/README.md; do
  grep -qxF "$f" "$tmp/contents" || fail "$f is not in the package"
done

dpkg-deb -x "$deb" "$tmp/root"
bin=$(realpath "$tmp/root/usr/bin")
"$bin/nolk" -h 2> "$tmp/usage" || fail "nolk -h failed"
usage=$(iconv -f CP932 "$tmp/usage")
grep -qF -- "-rf $bin/nolk.TBL と同じ" <<<"$usage" || fail "usage does not name $bin/nolk.TBL"
"$bin/nolk-u8" 検索 "$tmp/root/usr/share/doc/nolk/examples/memo.txt" > /dev/null || fail "nolk-u8 found nothing"
echo "package $(basename "$deb") built and ran"
