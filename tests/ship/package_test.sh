#!/usr/bin/env bash
# The Debian package builds, and holds the binary and the man page.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/zuduvora_0.2_*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q ' ./usr/bin/zuduvora$' <<<"$contents" || { echo "$contents"; exit 1; }
grep -q ' ./usr/share/man/man1/zuduvora.1.gz$' <<<"$contents" || { echo "$contents"; exit 1; }
fields=$(dpkg-deb -f "$deb" Package Version Maintainer Depends)
grep -q '^Version: 0.2$' <<<"$fields" || { echo "$fields"; exit 1; }
grep -q '^Depends: .*libc6' <<<"$fields" || { echo "$fields"; exit 1; }
echo "package ok: $(basename "$deb")"
