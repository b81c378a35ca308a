#!/bin/sh
# Turns a manual page's scdoc source into compressed roff: man.sh SOURCE OUTPUT.gz
# scdoc copies a line that begins with "." or "'" as it is, and roff would take
# it for a request and drop it, so such lines are refused. Hyphenation is
# turned off: roff would break Spanish words by English rules.
set -eu
src=$1
out=$2
if grep -n "^[.']" "$src" >&2; then
  echo "$src: a line begins with . or ' (roff would drop it); reflow the paragraph" >&2
  exit 1
fi
scdoc <"$src" >"$out.roff"
sed '/^\.TH /a .nr HY 0\n.nh' "$out.roff" | gzip -9n >"$out.tmp"
rm "$out.roff"
mv "$out.tmp" "$out"
