#!/usr/bin/env bash
# The example's reports and console text are what the tool makes from the
# example log into an empty directory, with the call the README shows.
set -euo pipefail
tool=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/examples" "$work/reports"
cp "$examples/logfile" "$work/examples/logfile"
status=0
(cd "$work" && "$tool" examples/logfile reports 3 > console.txt) || status=$?
[[ $status -eq 1 ]] || { echo "the tool ended with $status"; exit 1; }
cmp "$work/console.txt" "$examples/console.txt"
for n in 0 1 2; do
  cmp "$work/reports/logfile.$n" "$examples/reports/logfile.$n"
done
[[ $(ls "$work/reports" | wc -l) -eq 3 ]] || { ls "$work/reports"; exit 1; }
echo "example ok"
