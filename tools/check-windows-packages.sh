#!/usr/bin/env bash
# Checks the Windows packages (tools/dev.sh package-windows) as a user meets
# them, under Wine, in a fresh prefix on an X server of its own:
# - the portable zip, unpacked into a folder of its own, holds both programs,
#   the licence and LEEME.txt and nothing else, and the programs need only
#   Windows' own DLLs;
# - the installer installs silently for the user alone (/S, with /PATH), makes
#   the Start menu's entry and the uninstall key, installs again over itself
#   (an upgrade), and uninstalls silently, keeping the settings and the undo
#   records, or, with /PURGE, removing them too;
# - from either, quelvar-cli.exe answers --version with the version and
#   relabels a folder of maps, and quelvar.exe starts and shows its window.
#
#   tools/check-windows-packages.sh build-package-windows/quelvar-VERSION-win64.zip \
#     build-package-windows/quelvar-VERSION-setup.exe
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
zip=$(realpath "${1:?usage: tools/check-windows-packages.sh ZIP SETUP}")
setup=$(realpath "${2:?usage: tools/check-windows-packages.sh ZIP SETUP}")
if [ -z "${QUELVAR_WINDOWS_XVFB:-}" ]; then
  unset WAYLAND_DISPLAY
  QUELVAR_WINDOWS_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -nolisten tcp" \
    "$0" "$zip" "$setup"
fi

fail() {
  echo "check-windows-packages: $*" >&2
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

# What a user does first with the programs in `dir`: asks the version,
# relabels a folder of maps, opens the window.
try_programs() {
  local dir=$1 from=$2 maps answer got program shown
  answer=$("$wine" "$dir/quelvar-cli.exe" --version | tr -d '\r')
  [ "$answer" = "quelvar-cli $version" ] || fail "quelvar-cli.exe $from: --version says: $answer"
  maps=$(mktemp -d "$work/mapas.XXXXXX")
  cp "$here/tests/data/sample.map" "$maps/hoja1.map"
  : >"$maps/hoja1.png"
  "$wine" "$dir/quelvar-cli.exe" "$(winepath -w "$maps" | tr -d '\r')" >"$work/cli.out" 2>&1 ||
    fail "quelvar-cli.exe $from ended with an error: $(cat "$work/cli.out")"
  for line in 2 3; do
    got=$(sed -n "${line}p" "$maps/hoja1.map" | tr -d '\r')
    [ "$got" = hoja1.PNG ] || fail "line $line of the map relabelled $from is: $got"
  done
  # The window, started from the maps' folder as a user starts it.
  (cd "$maps" && exec "$wine" "$dir/quelvar.exe") >/dev/null 2>&1 &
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
  [ -n "$shown" ] || fail "quelvar.exe $from showed no window"
  timeout 60 wineserver -w || true
  echo "$from: quelvar-cli.exe answers --version $version and relabels a map; quelvar.exe shows its window"
}

try_programs "$dir" "from the zip"

# The installer. The user's settings and undo records, as a user of an
# earlier version has them.
windows_dir() { winepath -u "$("$wine" cmd /c echo "%$1%" | tr -d '\r')" | tr -d '\r'; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelvar'
local_dir=$(windows_dir LOCALAPPDATA)
app_dir=$(windows_dir APPDATA)
installed="$local_dir/Programs/Quelvar"
shortcut="$app_dir/Microsoft/Windows/Start Menu/Programs/Quelvar de ficheros .map de OziExplorer.lnk"
user_path() { "$wine" reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ *//p'; }
install() {
  "$wine" "$setup" /S "$@" || fail "the installer ended with an error"
  timeout 60 wineserver -w || true
}
uninstall() {
  # The uninstaller starts a copy of itself and ends: wait for the copy.
  "$wine" "$installed/Desinstalar.exe" /S "$@" || fail "the uninstaller ended with an error"
  timeout 60 wineserver -w || true
}
make_user_data() {
  printf '[Programa]\r\nPrograma=C:\\zip\\zip.exe\r\n' >"$app_dir/Vadelfo.ini"
  mkdir -p "$local_dir/quelvar/lotes"
  : >"$local_dir/quelvar/lotes/lote-000001.deshacer"
}

make_user_data
install /PATH
for file in quelvar.exe quelvar-cli.exe LICENSE.txt LEEME.txt Desinstalar.exe; do
  [ -f "$installed/$file" ] || fail "the installer put no $file in $installed"
done
[ -f "$shortcut" ] || fail "the installer made no Start menu entry"
entry=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r') || fail "no uninstall key $key"
for value in "DisplayName *REG_SZ *Quelvar de ficheros .map de OziExplorer" \
  "DisplayVersion *REG_SZ *$version" "Publisher" "EstimatedSize" "DisplayIcon" \
  "UninstallString" "QuietUninstallString"; do
  grep -q "$value" <<<"$entry" || fail "the uninstall key has no $value: $entry"
done
instdir_windows=$("$wine" reg query "$key" /v InstallLocation | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
[ "$(user_path)" = "$instdir_windows" ] || fail "the user's PATH is $(user_path), not $instdir_windows"
try_programs "$installed" "installed"

# Again over it: an upgrade in place, the PATH entry not doubled.
install /PATH
[ -f "$installed/quelvar.exe" ] || fail "the second install left no quelvar.exe"
[ "$(user_path)" = "$instdir_windows" ] || fail "after the upgrade the user's PATH is $(user_path)"
echo "the installer installs for the user, with the Start menu's entry, the uninstall key and the PATH, and upgrades in place"

uninstall
for _ in $(seq 1 40); do
  [ -e "$installed/quelvar.exe" ] || break
  sleep 0.5
done
[ ! -e "$installed/quelvar.exe" ] && [ ! -e "$installed/quelvar-cli.exe" ] ||
  fail "the uninstaller left the programs"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start menu entry"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the uninstall key"
[ -z "$(user_path)" ] || fail "the uninstaller left the user's PATH as $(user_path)"
[ -f "$app_dir/Vadelfo.ini" ] && [ -f "$local_dir/quelvar/lotes/lote-000001.deshacer" ] ||
  fail "the uninstaller removed the settings or the undo records"

install
uninstall /PURGE
for _ in $(seq 1 40); do
  [ -e "$app_dir/Vadelfo.ini" ] || break
  sleep 0.5
done
[ ! -e "$app_dir/Vadelfo.ini" ] && [ ! -e "$local_dir/quelvar" ] ||
  fail "the uninstaller with /PURGE kept the settings or the undo records"
echo "the uninstaller removes the programs, the entry, the key and the PATH, and keeps the settings and undo records unless /PURGE"
