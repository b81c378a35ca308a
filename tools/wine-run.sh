#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest and its test discovery.
#
# Wine has been seen to end a program before it started: a failure status
# after a few milliseconds, with nothing at all printed (once in a CI run of
# the Windows tests, never in over a thousand runs of the same test by hand).
# Such a start, and only such a start, is tried again, at most twice. A
# program that printed anything keeps its status, whatever it is. Every
# retry is said on standard error and added to $QUELVAR_WINE_RETRIES when
# that is set, so that the run can list them at its end.
set -uo pipefail
wine=/usr/lib/wine/wine64
out=$(mktemp "${TMPDIR:-/tmp}/quelvar-wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/quelvar-wine-run.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2 3; do
  # Standard output as it comes (a test that hangs still shows how far it
  # got), standard error once the program has ended.
  "$wine" "$@" 2>"$err" | tee "$out"
  rc=${PIPESTATUS[0]}
  cat "$err" >&2
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" -eq 3 ]; then
    exit "$rc"
  fi
  note="wine-run: $* ended with status $rc before printing anything (try $try); started again"
  echo "$note" >&2
  [ -n "${QUELVAR_WINE_RETRIES:-}" ] && echo "$note" >>"$QUELVAR_WINE_RETRIES"
done
