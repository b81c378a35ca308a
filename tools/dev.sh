#!/usr/bin/env bash
# Sets up a Debian machine for Quelvar, builds it, and runs the program or the tests.
#
#   tools/dev.sh run     install what is missing, build, start the window program
#   tools/dev.sh test    install what is missing, check the formatting, build, run
#                        every test (further arguments go to ctest: -R NAME, -E NAME)
#   tools/dev.sh build   install what is missing and build
#   tools/dev.sh test-windows
#                        install MinGW-w64 and Wine, build the core, quelvar-cli and
#                        their tests as Windows programs (preset windows) and run the
#                        tests under Wine, in a fresh Wine prefix removed at the end
#                        (further arguments go to ctest)
#   tools/dev.sh bench   build and run the benchmarks (by hand, not in CI)
#   tools/dev.sh package install what is missing, build in release mode and make
#                        the Debian package build-package/quelvar_*.deb
#                        (QUELVAR_PACKAGE_DIR chooses another build dir)
#   tools/dev.sh package-windows
#                        build the Windows programs (preset windows) and make the
#                        portable zip build-package-windows/quelvar-VERSION-win64.zip
#                        and the installer quelvar-VERSION-setup.exe beside it
#                        (QUELVAR_PACKAGE_WINDOWS_DIR chooses another folder)
#
# build, run and test use the CMake preset in QUELVAR_PRESET (CMakePresets.json):
# dev by default, ci when CI=true; each preset builds in build/<preset>.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "${CI:-}" = "true" ]; then
  preset="${QUELVAR_PRESET:-ci}"
else
  preset="${QUELVAR_PRESET:-dev}"
fi
build="$here/build/$preset"

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev
  nlohmann-json3-dev nettle-dev zlib1g-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-qpa-plugins libqt6svg6 qt6-translations-l10n fonts-liberation2
  xvfb xauth xdotool x11-utils
  clang-format
  scdoc librsvg2-bin dpkg-dev fakeroot file
  desktop-file-utils appstream man-db bash-completion lintian
  gdal-bin zip unzip
  acl attr util-linux passwd xfsprogs btrfs-progs
  strace
)
# The Windows build and Wine to run it (tools/dev.sh test-windows): the
# compilers, Wine, zlib, Python for the window's design table and icotool for
# its icons (rsvg-convert and Xvfb are in the list above).
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine libz-mingw-w64-dev
  python3 icoutils locales)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

setup() {
  local missing=()
  for p in "${packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# The helper users of the tests that need other users (qva and qvb, both in
# the group qvg); made only when running as root, as CI does. Tests that need
# them are skipped elsewhere.
test_users() {
  [ "$(id -u)" -eq 0 ] || return 0
  getent group qvg >/dev/null || groupadd qvg
  for u in qva qvb; do
    id "$u" >/dev/null 2>&1 || useradd --no-create-home --shell /usr/sbin/nologin -G qvg "$u"
    id -nG "$u" | grep -qw qvg || usermod -a -G qvg "$u"
  done
}

# The Russian locale, for the Windows tests' Cyrillic code page (1251):
# Wine takes a prefix's system locale from the Unix one.
russian_locale() {
  locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$' && return 0
  as_root sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  as_root locale-gen >/dev/null
}

configure_and_build() {
  (cd "$here" && cmake --preset "$preset" && cmake --build --preset "$preset")
}

# Formatting is part of the build's rules: clang-format with the repository's .clang-format.
check_format() {
  git -C "$here" ls-files -z '*.cpp' '*.h' | (cd "$here" && xargs -0 clang-format --dry-run --Werror)
}

cmd="${1:-}"
case "$cmd" in
  build)
    setup
    configure_and_build
    ;;
  run)
    setup
    configure_and_build
    shift
    exec "$build/src/quelvar" "$@"
    ;;
  test)
    setup
    check_format
    configure_and_build
    test_users
    shift
    cd "$here"
    ctest --preset "$preset" "$@"
    ;;
  test-windows)
    shift
    # The window's tests need an X server, for Wine to draw on: one of its
    # own, around everything Wine starts here, its prefix's set-up included.
    if [ -z "${QUELVAR_WINDOWS_XVFB:-}" ]; then
      setup "${windows_packages[@]}"
      russian_locale
      check_format
      unset WAYLAND_DISPLAY
      QUELVAR_WINDOWS_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -nolisten tcp" \
        "$here/tools/dev.sh" test-windows "$@"
    fi
    # A Wine prefix of its own, with its own wineserver, stopped and removed
    # at the end whatever happens. No Mono or Gecko: nothing here needs them.
    # Wine takes its system locale from the Unix one: a UTF-8 one, or Wine
    # mangles names beyond ASCII; C.UTF-8 gives the system code page 1252.
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-wine.XXXXXX")
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
    unset LC_ALL LC_CTYPE
    prefixes=("$WINEPREFIX")
    # shellcheck disable=SC2064
    trap 'for p in "${prefixes[@]}"; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true; rm -rf "$p"; done' EXIT
    wineboot --init >/dev/null 2>&1
    # Programs that Wine ended before they started, and were started again.
    QUELVAR_WINE_RETRIES="$WINEPREFIX/retries.log"
    export QUELVAR_WINE_RETRIES
    (cd "$here" && cmake --preset windows && cmake --build --preset windows)
    cd "$here"
    rc=0
    ctest --preset windows "$@" || rc=$?
    # Then the code page's tests once more on a Cyrillic system (code page
    # 1251), in a prefix of its own, when no tests were picked by hand.
    if [ "$#" -eq 0 ]; then
      cyrillic=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-wine-1251.XXXXXX")
      prefixes+=("$cyrillic")
      (
        export WINEPREFIX=$cyrillic LANG=ru_RU.UTF-8
        wineboot --init >/dev/null 2>&1
        acp=$(/usr/lib/wine/wine64 build/windows/tests/support/quelvar_test_ansi_reader.exe --acp |
          tr -d '\r')
        if [ "$acp" != 1251 ]; then
          echo "the Cyrillic Wine prefix gives an ANSI program code page ${acp:-none}, not 1251" >&2
          exit 1
        fi
        echo "Code page $acp:"
        ctest --preset windows -R 'CodePage\.|AnAnsiProgram|Settings\.'
      ) || rc=1
    fi
    # And the window's tests on a screen of 144 DPI (150 %), in a prefix of
    # its own: Wine takes the screen's DPI from the registry's LogPixels.
    if [ "$#" -eq 0 ]; then
      large=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-wine-144.XXXXXX")
      prefixes+=("$large")
      (
        export WINEPREFIX=$large
        wineboot --init >/dev/null 2>&1
        for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
          /usr/lib/wine/wine64 reg add "$key" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
        done
        wineserver -w
        echo "At 144 DPI:"
        QUELVAR_EXPECTED_DPI=144 ctest --preset windows -R 'WindowWin32\.|SharedWindow\.'
      ) || rc=1
    fi
    if [ -s "$QUELVAR_WINE_RETRIES" ]; then
      echo "Started again after Wine ended them before they printed anything:"
      cat "$QUELVAR_WINE_RETRIES"
    fi
    exit "$rc"
    ;;
  bench)
    setup
    preset=bench
    build="$here/build/bench"
    configure_and_build
    shift
    "$here/bench/run.sh" "$build" "$@"
    ;;
  package)
    setup
    # Its own build dir outside the presets': release mode, no tests, no benchmarks.
    pkgbuild="${QUELVAR_PACKAGE_DIR:-$here/build-package}"
    werror=OFF
    [ "${CI:-}" = "true" ] && werror=ON
    cmake -S "$here" -B "$pkgbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELVAR_TESTS=OFF \
      -DQUELVAR_BENCH=OFF -DQUELVAR_WERROR="$werror" ${QUELVAR_CMAKE_ARGS:-}
    cmake --build "$pkgbuild" -j 2
    rm -f "$pkgbuild"/quelvar_*.deb
    (cd "$pkgbuild" && cpack -G DEB)
    ls "$pkgbuild"/quelvar_*.deb
    ;;
  package-windows)
    # The portable zip for Windows: both programs of the windows preset's
    # build, stripped of their debugging data, the licence and LEEME.txt,
    # with Windows' line ends (and LEEME.txt's UTF-8 marked as such); and the
    # installer of the same files (NSIS, tools/quelvar.nsi).
    setup "${windows_packages[@]}" zip nsis
    (cd "$here" && cmake --preset windows && cmake --build --preset windows --target quelvar quelvar-cli)
    version=$(sed -n 's/^project(Quelvar VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
    out="${QUELVAR_PACKAGE_WINDOWS_DIR:-$here/build-package-windows}"
    name="quelvar-$version-win64"
    rm -rf "${out:?}/$name" "$out/$name.zip"
    mkdir -p "$out/$name"
    for exe in "$here/build/windows/src/quelvar.exe" "$here/build/windows/cli/quelvar-cli.exe"; do
      x86_64-w64-mingw32-strip -o "$out/$name/$(basename "$exe")" "$exe"
    done
    sed 's/$/\r/' "$here/LICENSE" >"$out/$name/LICENSE.txt"
    { printf '\xef\xbb\xbf'; sed 's/$/\r/' "$here/data/LEEME.txt"; } >"$out/$name/LEEME.txt"
    (cd "$out" && TZ=UTC zip -q -X -r "$name.zip" "$name")
    rm -f "$out/quelvar-$version-setup.exe"
    makensis -V2 -DVERSION="$version" -DFILES="$out/$name" \
      -DICON="$here/build/windows/src/design/picture1.ico" \
      -DOUTFILE="$out/quelvar-$version-setup.exe" "$here/tools/quelvar.nsi"
    ls "$out/$name.zip" "$out/quelvar-$version-setup.exe"
    ;;
  *)
    echo "usage: tools/dev.sh run|test|test-windows|build|bench|package|package-windows" >&2
    exit 2
    ;;
esac
