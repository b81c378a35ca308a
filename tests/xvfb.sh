#!/usr/bin/env bash
# Runs a test on a fresh X server of its own (Xvfb, 1024x768, 24 bits, 96
# dpi), with the window system's tools the test reads it back with.
# Where Xvfb is missing the test is skipped (exit 77), except in CI, where it
# fails: there the set-up installs it.
set -euo pipefail
missing=()
for tool in xvfb-run Xvfb xauth xdotool xprop; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "SKIP: not installed: ${missing[*]} (tools/dev.sh installs them)" >&2
  if [ "${CI:-}" = "true" ]; then exit 1; fi
  exit 77
fi
unset WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -nolisten tcp" "$@"
