#!/usr/bin/env bash
# Checks the portable Windows zip (tools/dev.sh package-windows) as a user
# meets it: unpacked into a folder of its own, it holds both programs, the
# licence and LEEME.txt and nothing else; the programs need only Windows'
# own DLLs; and under Wine, in a fresh prefix on an X server of its own,
# quelvar-cli.exe answers --version with the zip's version and relabels a
# folder of maps, and quelvar.exe starts and shows its window.
#
#   tools/check-windows-zip.sh build-package-windows/quelvar-VERSION-win64.zip
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
zip=$(realpath "${1:?usage: tools/check-windows-zip.sh ZIP}")
if [ -z "${QUELVAR_WINDOWS_XVFB:-}" ]; then
  unset WAYLAND_DISPLAY
  QUELVAR_WINDOWS_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -nolisten tcp" \
    "$0" "$zip"
fi

fail() {
  echo "check-windows-zip: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-zip.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
unset LC_ALL LC_CTYPE
# shellcheck disable=SC2064
trap "wineserver -k >/dev/null 2>&1 || true; rm -rf '$work'" EXIT
wine=/usr/lib/wine/wine64

name=$(basename "$zip" .zip)
version=${name#quelvar-}
version=${version%-win64}
unzip -q "$zip" -d "$work/unpacked"
dir="$work/unpacked/$name"
[ -d "$dir" ] || fail "the zip holds no folder $name"
files=$(cd "$work/unpacked" && find . -type f | sort | tr '\n' ' ')
want="./$name/LEEME.txt ./$name/LICENSE.txt ./$name/quelvar-cli.exe ./$name/quelvar.exe "
[ "$files" = "$want" ] || fail "the zip holds $files, not $want"
[ "$(head -c 3 "$dir/LEEME.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  fail "LEEME.txt does not begin with UTF-8's mark"
for text in LEEME.txt LICENSE.txt; do
  if grep -qv $'\r$' "$dir/$text"; then
    fail "$text has lines without Windows' line end"
  fi
done
bash "$here/tests/windows_imports.sh" x86_64-w64-mingw32-objdump "$dir"/*.exe
echo "the zip's files, and the DLLs its programs need: as they should be"

wineboot --init >/dev/null 2>&1
answer=$("$wine" "$dir/quelvar-cli.exe" --version | tr -d '\r')
[ "$answer" = "quelvar-cli $version" ] || fail "quelvar-cli.exe --version says: $answer"

mkdir "$work/mapas"
cp "$here/tests/data/sample.map" "$work/mapas/hoja1.map"
: >"$work/mapas/hoja1.png"
"$wine" "$dir/quelvar-cli.exe" "$(winepath -w "$work/mapas" | tr -d '\r')" >"$work/cli.out" 2>&1 ||
  fail "quelvar-cli.exe ended with an error: $(cat "$work/cli.out")"
for line in 2 3; do
  got=$(sed -n "${line}p" "$work/mapas/hoja1.map" | tr -d '\r')
  [ "$got" = hoja1.PNG ] || fail "line $line of the relabelled map is: $got"
done
echo "quelvar-cli.exe from the zip answers --version $version and relabels a map"

# The window, started from the maps' folder as a user starts it.
(cd "$work/mapas" && exec "$wine" "$dir/quelvar.exe") >/dev/null 2>&1 &
program=$!
shown=
for _ in $(seq 1 60); do
  if xdotool search --onlyvisible --name '^Quelvar de \.MAP$' >/dev/null 2>&1; then
    shown=yes
    break
  fi
  kill -0 "$program" 2>/dev/null || break
  sleep 0.5
done
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
[ -n "$shown" ] || fail "quelvar.exe from the zip showed no window"
echo "quelvar.exe from the zip starts and shows its window"
