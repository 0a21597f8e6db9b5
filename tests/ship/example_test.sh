#!/usr/bin/env bash
# The example's reports and console text are what the tool makes from the
# example log into an empty directory, with the call the README shows, and
# the README shows that console text.
set -euo pipefail
tool=$1
examples=$2
readme=$3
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
# The README's run: the lines after its command, up to the block's end.
call='$ ./build/zuduvora examples/logfile reports 3 | iconv -f CP850 -t UTF-8'
shown=$(awk -v call="$call" '$0 == call { on = 1; next } on && /^```/ { exit }
                             on { print }' "$readme")
made=$(iconv -f CP850 -t UTF-8 "$work/console.txt" | tr -d '\r')
[[ "$shown" == "$made" ]] || { echo "the README shows another run"; exit 1; }
echo "example ok"
