#!/usr/bin/env bash
# cmake --install puts the binary and the man page under the prefix, and the
# installed binary runs.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/zuduvora" || { echo "no bin/zuduvora"; exit 1; }
test -f "$prefix/share/man/man1/zuduvora.1.gz" || { echo "no man page"; exit 1; }
gzip -t "$prefix/share/man/man1/zuduvora.1.gz"
status=0
out=$("$prefix/bin/zuduvora" only-one) || status=$?
# A wrong call ends with 3.
[[ $status -eq 3 ]] || { echo "installed binary ended with $status"; exit 1; }
grep -q "Anzahl der Parameter stimmt nicht!" <<<"$out" || { echo "$out"; exit 1; }
echo "install ok"
