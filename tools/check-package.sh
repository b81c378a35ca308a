#!/usr/bin/env bash
# Installs the Debian package with apt, checks the installed programs, manual
# pages, desktop metadata and bash completion, and removes the package again.
#
#   tools/check-package.sh [build-package/quelvar_*.deb]
#
# Needs root (or sudo). Refuses to run when quelvar is already installed, so
# that it never removes a package it did not install.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deb="${1:-$(ls "$here"/build-package/quelvar_*.deb 2>/dev/null | head -n 1)}"
[ -n "$deb" ] && [ -f "$deb" ] || {
  echo "no package: run tools/dev.sh package first" >&2
  exit 2
}
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
apt_get() {
  # Another apt on the machine holds the lock for a while at most.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
}

if dpkg-query -W -f='${Status}' quelvar 2>/dev/null | grep -q 'install ok installed'; then
  echo "quelvar is already installed; remove it first" >&2
  exit 2
fi

# Slim container images tell dpkg to leave out manual pages and docs.
if grep -Eqs '^path-exclude[= ]+/usr/share/(man|doc)' /etc/dpkg/dpkg.cfg.d/*; then
  echo "dpkg leaves out /usr/share/man or /usr/share/doc here (see /etc/dpkg/dpkg.cfg.d);" \
    "the installed package cannot be checked on this machine" >&2
  exit 2
fi

work=$(mktemp -d)
cleanup() {
  apt_get purge -y -qq quelvar >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# 0. Debian's own package checks: errors and warnings fail.
if lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  pass "lintian"
else
  fail "lintian: $(grep -v 'root privileges' "$work/lintian.log")"
fi

# 1. Install with apt, dependencies resolved from the package.
apt_get install -y -qq "$deb" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt-get install $deb"
  exit 1
}
pass "apt-get install $(basename "$deb")"

for f in /usr/bin/quelvar /usr/bin/quelvar-cli \
  /usr/share/applications/quelvar.desktop \
  /usr/share/metainfo/io.github.quelvar.Quelvar.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/quelvar.svg \
  /usr/share/icons/hicolor/32x32/apps/quelvar.png \
  /usr/share/bash-completion/completions/quelvar-cli \
  /usr/share/doc/quelvar/copyright /usr/share/doc/quelvar/changelog.gz; do
  [ -e "$f" ] || fail "missing $f"
done
file -b /usr/share/icons/hicolor/32x32/apps/quelvar.png | grep -q 'PNG image data, 32 x 32' ||
  fail "quelvar.png is not a 32x32 PNG"
for b in /usr/bin/quelvar /usr/bin/quelvar-cli; do
  if ldd "$b" | grep 'not found'; then fail "$b: libraries not found"; fi
done

# 2. The installed quelvar-cli on a sample folder.
mapas="$work/mapas"
mkdir -p "$mapas"
cp "$here/tests/data/sample.map" "$mapas/hoja1.map"
cp "$here/tests/data/sample.map" "$mapas/hoja2.map"
: >"$mapas/hoja1.jpg"
out=$(cd "$work" && quelvar-cli mapas 2>"$work/cli.err") && rc=0 || rc=$?
expected=$'hoja1.map\thoja1.JPG\nhoja2.map\thoja2.TIF'
if [ "$rc" -eq 0 ] && [ "$out" = "$expected" ] && grep -qx 'Hecho' "$work/cli.err"; then
  pass "quelvar-cli relabels a sample folder"
else
  fail "quelvar-cli: status $rc, output: $out, messages: $(cat "$work/cli.err")"
fi
lines=$(sed -n '2,3p' "$mapas/hoja1.map")
[ "$lines" = $'hoja1.JPG\r\nhoja1.JPG\r' ] || fail "hoja1.map lines 2 and 3: $lines"
cmp -s <(sed '2,3d' "$mapas/hoja1.map") <(sed '2,3d' "$here/tests/data/sample.map") ||
  fail "hoja1.map: lines other than 2 and 3 changed"

# 3. Manual pages: found by man and free of roff warnings.
for page in quelvar quelvar-cli; do
  path=$(man -w "$page" 2>&1) || {
    fail "man -w $page: $path"
    continue
  }
  [ "$path" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page gives $path"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man "$page" 2>/dev/null | grep -q 'ESTADO DE SALIDA\|FICHERO DE AJUSTES' ||
    fail "man $page renders without its sections"
  pass "man -w $page"
done

# 4. The installed window program starts offscreen and keeps running.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
(cd "$mapas" && QT_QPA_PLATFORM=offscreen exec quelvar) >"$work/gui.out" 2>"$work/gui.err" &
gui=$!
sleep 3
if kill -0 "$gui" 2>/dev/null; then
  kill "$gui"
  wait "$gui" 2>/dev/null || true
  if grep -i 'plugin\|cannot\|could not\|error' "$work/gui.err"; then
    fail "quelvar offscreen printed errors"
  else
    pass "quelvar starts offscreen"
  fi
else
  wait "$gui" && rc=0 || rc=$?
  fail "quelvar offscreen ended with status $rc: $(cat "$work/gui.err")"
fi

# 5. Desktop entry and AppStream metadata.
desktop-file-validate /usr/share/applications/quelvar.desktop && pass "desktop-file-validate" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/io.github.quelvar.Quelvar.metainfo.xml >"$work/as.log" 2>&1 &&
  pass "appstreamcli validate --no-net" || fail "appstreamcli validate: $(cat "$work/as.log")"
# The metadata together with the desktop entry and icons it refers to.
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
appstreamcli validate-tree --no-net "$work/tree" >"$work/as.log" 2>&1 &&
  pass "appstreamcli validate-tree --no-net" || fail "appstreamcli validate-tree: $(cat "$work/as.log")"

# 6. Bash completion, loaded on demand by bash-completion as in an interactive shell.
complete_words() {
  # complete_words DIR WORD... : the completions of the last WORD, one a line.
  local dir=$1
  shift
  (cd "$dir" && bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    _completion_loader quelvar-cli
    spec=$(complete -p quelvar-cli) || exit 1
    func=${spec#*-F }; func=${func%% *}
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    "$func" quelvar-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$@")
}
comp="$work/comp"
mkdir -p "$comp/sierra" "$comp/solo"
: >"$comp/sierra.map"
printf '#!/bin/sh\n' >"$comp/sube.sh"
chmod +x "$comp/sube.sh"
: >"$comp/sin-permiso.sh"
completion_failures=$failures
got=$(complete_words "$comp" quelvar-cli --pro)
[ "$got" = "--program" ] || fail "completion of --pro: $got"
got=$(complete_words "$comp" quelvar-cli --re | sort | tr '\n' ' ')
[ "$got" = "--recursive --report " ] || fail "completion of --re: $got"
got=$(complete_words "$comp" quelvar-cli --dry-run s | sort | tr '\n' ' ')
[ "$got" = "sierra solo " ] || fail "completion of the folder: $got"
got=$(complete_words "$comp" quelvar-cli --program quelvar-c)
grep -qx 'quelvar-cli' <<<"$got" || fail "completion of --program quelvar-c: $got"
got=$(complete_words "$comp" quelvar-cli --program ./s | sort | tr '\n' ' ')
[ "$got" = "./sierra ./solo ./sube.sh " ] || fail "completion of --program ./s: $got"
[ "$failures" -eq "$completion_failures" ] && pass "bash completion"

# 7. Removal leaves nothing behind.
apt_get purge -y -qq quelvar >"$work/apt.log" 2>&1 || fail "apt-get purge quelvar: $(cat "$work/apt.log")"
for f in /usr/bin/quelvar /usr/bin/quelvar-cli /usr/share/doc/quelvar; do
  [ ! -e "$f" ] || fail "$f is still there after removal"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
