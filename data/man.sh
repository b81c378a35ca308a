#!/bin/sh
# Turns a manual page's scdoc source into compressed roff: man.sh SOURCE OUTPUT.gz
# scdoc copies a line that begins with "." or "'" as it is, and roff would take
# it for a request and drop it, so such lines are refused.
set -eu
src=$1
out=$2
if grep -n "^[.']" "$src" >&2; then
  echo "$src: a line begins with . or ' (roff would drop it); reflow the paragraph" >&2
  exit 1
fi
scdoc <"$src" | gzip -9n >"$out.tmp"
mv "$out.tmp" "$out"
