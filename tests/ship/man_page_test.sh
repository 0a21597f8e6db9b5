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
# It has the sections a user looks for.
rendered=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION ARGUMENTS FILES "EXIT STATUS" \
               DIAGNOSTICS ENVIRONMENT EXAMPLES NOTES "SEE ALSO"; do
  grep -q "^$section\$" <<<"$rendered" || { echo "no section $section"; exit 1; }
done
echo "man page ok"
