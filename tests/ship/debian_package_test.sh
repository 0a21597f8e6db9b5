#!/usr/bin/env bash
# The Debian package, built as a packager builds it from the committed source:
#   - two builds, in different directories, time zones and umasks, one running
#     the tests and one with nocheck (-DBUILD_TESTING=OFF), give the same bytes,
#     with every file dated no later than the changelog (SOURCE_DATE_EPOCH);
#   - every source is compiled with the fortify flag from dpkg-buildflags;
#   - lintian --pedantic -E -I has nothing to say about it or its .changes;
#   - it holds the binary, the man page, copyright, changelog, README and the
#     example (its code page 850 files gzip'ed), and depends on the C and C++
#     runtime;
#   - installed with dpkg -i, /usr/bin/zuduvora makes the example's console
#     text and reports from the installed example log; then it is purged.
# Usage: debian_package_test.sh [revision, default HEAD].  Installing needs
# root; the build runs on every core unless ZUDUVORA_JOBS says how many, and
# ZUDUVORA_KEEP=1 keeps the work directory for a look at the builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
rev=${1:-HEAD}
jobs=${ZUDUVORA_JOBS:-$(nproc)}
work=$(mktemp -d)
# The tests run the tool as another user too, from inside the build.
chmod 755 "$work"
[[ -n ${ZUDUVORA_KEEP:-} ]] || trap 'rm -rf "$work"' EXIT

# build DIR UMASK ENV...: dpkg-buildpackage in a fresh copy of the revision.
build() {
  local dir=$1 mask=$2
  shift 2
  mkdir -p "$dir/zuduvora"
  git archive "$rev" | tar -x -C "$dir/zuduvora"
  if ! (umask "$mask" && cd "$dir/zuduvora" &&
        env -u SOURCE_DATE_EPOCH "$@" dpkg-buildpackage -us -uc -b) \
        >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log"
    echo "dpkg-buildpackage failed in $dir"
    exit 1
  fi
}

echo "building the package twice from $(git rev-parse --short "$rev")"
build "$work/one" 022 TZ=UTC LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="parallel=$jobs"
build "$work/second/place" 002 TZ=Asia/Tokyo LC_ALL=C \
  DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck
grep -q '100% tests passed' "$work/one/build.log" ||
  { echo "the first build ran no tests"; exit 1; }

packages=$(cd "$work/one" && ls -- *.deb)
[[ $packages == *zuduvora_0.2_*.deb* ]] || { echo "no package: $packages"; exit 1; }
[[ $(cd "$work/second/place" && ls -- *.deb) == "$packages" ]] ||
  { echo "the builds made different files"; exit 1; }
for p in $packages; do
  cmp "$work/one/$p" "$work/second/place/$p" ||
    { echo "$p differs between the builds"; exit 1; }
done
echo "identical: $(echo $packages)"

deb=$(ls "$work"/one/zuduvora_0.2_*.deb)
epoch=$(dpkg-parsechangelog -l "$work/one/zuduvora/debian/changelog" -STimestamp)
mkdir "$work/files"
dpkg-deb -x "$deb" "$work/files"
newest=$(find "$work/files" -mindepth 1 -printf '%T@\n' | sort -n | tail -n 1)
[[ ${newest%.*} -eq $epoch ]] ||
  { echo "newest file dated ${newest%.*}, the changelog $epoch"; exit 1; }

# The fortify override stands only while every compile has the flag.
compiles=$(grep -E '^/usr/bin/c\+\+ .* -c [^ ]*/src/[^ ]*\.cc$' "$work/one/build.log")
[[ -n $compiles ]] || { echo "no compile lines in the build log"; exit 1; }
if grep -v -e '-D_FORTIFY_SOURCE=2 ' <<<"$compiles"; then
  echo "compiled without -D_FORTIFY_SOURCE=2"
  exit 1
fi

# Lintian warns about running as root on stderr; any tag is a failure.
lint=$(lintian --pedantic -E -I --tag-display-limit 0 \
         "$work"/one/zuduvora_0.2_*.changes 2>"$work/lintian.err") ||
  { echo "$lint"; cat "$work/lintian.err"; echo "lintian failed"; exit 1; }
[[ -z $lint ]] || { echo "$lint"; echo "lintian has tags"; exit 1; }
echo "lintian --pedantic -E -I: nothing"

contents=$(dpkg-deb -c "$deb")
for f in usr/bin/zuduvora usr/share/man/man1/zuduvora.1.gz \
         usr/share/doc/zuduvora/copyright usr/share/doc/zuduvora/changelog.gz \
         usr/share/doc/zuduvora/README.md.gz \
         usr/share/doc/zuduvora/examples/logfile \
         usr/share/doc/zuduvora/examples/console.txt.gz \
         usr/share/doc/zuduvora/examples/reports/logfile.{0,1,2}.gz; do
  grep -q " \./$f\$" <<<"$contents" || { echo "$contents"; echo "no $f"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] ||
  { echo "Depends: $depends"; exit 1; }

# A package removed but not purged still answers dpkg -s: only "installed"
# counts as somebody else's.
status=$(dpkg-query -W -f='${db:Status-Status}' zuduvora 2>/dev/null || true)
if [[ $status == installed ]]; then
  echo "zuduvora is installed already; not touching it"
  exit 1
fi
trap 'dpkg --purge zuduvora >/dev/null 2>&1; [[ -n ${ZUDUVORA_KEEP:-} ]] || rm -rf "$work"' EXIT
dpkg -i "$deb" >/dev/null
doc=/usr/share/doc/zuduvora/examples
mkdir -p "$work/run/examples" "$work/run/reports"
cp "$doc/logfile" "$work/run/examples/logfile"
status=0
(cd "$work/run" && /usr/bin/zuduvora examples/logfile reports 3 >console.txt) ||
  status=$?
[[ $status -eq 1 ]] || { echo "the installed tool ended with $status"; exit 1; }
zcat "$doc/console.txt.gz" | cmp "$work/run/console.txt" -
for n in 0 1 2; do
  zcat "$doc/reports/logfile.$n.gz" | cmp "$work/run/reports/logfile.$n" -
done
echo "package ok: $(basename "$deb") installs, runs the example and is purged"
