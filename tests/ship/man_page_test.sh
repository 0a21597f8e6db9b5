#!/usr/bin/env bash
# The man page renders with every groff warning on, and says nothing.
set -euo pipefail
page=$1
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [[ -n "$warnings" ]]; then
  echo "groff warns about $page:"
  echo "$warnings"
  exit 1
fi
# It has the sections a user looks for, in the order of man-pages(7); the
# page's own (DIAGNOSTICS, RELIABILITY) may stand between them.
rendered=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
expected="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES NOTES"
expected+=" BUGS EXAMPLES SEE_ALSO"
found=$(grep -E '^[A-Z][A-Z ]+$' <<<"$rendered" | tr ' ' '_' |
        grep -xE "${expected// /|}" | tr '\n' ' ')
if [[ "$found" != "$expected " ]]; then
  echo "sections: $found"
  echo "expected: $expected"
  exit 1
fi
echo "man page ok"
