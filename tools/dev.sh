#!/usr/bin/env bash
# Sets up a Debian machine for Quelvar, builds it, and runs the program or the tests.
#
#   tools/dev.sh run     install what is missing, build, start the window program
#   tools/dev.sh test    install what is missing, build, run every test
#   tools/dev.sh build   install what is missing and build
#   tools/dev.sh bench   build and run the benchmarks (by hand, not in CI)
#   tools/dev.sh package install what is missing, build in release mode and make
#                        the Debian package build-package/quelvar_*.deb
#                        (QUELVAR_PACKAGE_DIR chooses another build dir)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${QUELVAR_BUILD_DIR:-$here/build}"

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  qt6-qpa-plugins libqt6svg6 qt6-translations-l10n fonts-liberation2
  xvfb xauth xdotool x11-utils
  clang-format
  scdoc librsvg2-bin dpkg-dev fakeroot file
  desktop-file-utils appstream man-db bash-completion lintian
  gdal-bin zip unzip
  acl attr util-linux passwd
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

setup() {
  local missing=()
  for p in "${packages[@]}"; do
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

configure_and_build() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$here" -B "$build" -G Ninja -DQUELVAR_WERROR="$werror" ${QUELVAR_CMAKE_ARGS:-}
  cmake --build "$build" -j "$(nproc)"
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
    if [ "${CI:-}" = "true" ]; then
      # Formatting is part of the build's rules.
      git -C "$here" ls-files -z '*.cpp' '*.h' | (cd "$here" && xargs -0 clang-format --dry-run --Werror)
    fi
    configure_and_build
    test_users
    cd "$build"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2 --timeout 300
    ;;
  bench)
    setup
    QUELVAR_BUILD_DIR="${QUELVAR_BUILD_DIR:-$here/build-bench}" QUELVAR_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release" \
      "$0" build
    shift
    "$here/bench/run.sh" "${QUELVAR_BUILD_DIR:-$here/build-bench}" "$@"
    ;;
  package)
    setup
    pkgbuild="${QUELVAR_PACKAGE_DIR:-$here/build-package}"
    QUELVAR_BUILD_DIR="$pkgbuild" \
      QUELVAR_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DQUELVAR_TESTS=OFF -DQUELVAR_BENCH=OFF ${QUELVAR_CMAKE_ARGS:-}" \
      "$0" build
    rm -f "$pkgbuild"/quelvar_*.deb
    (cd "$pkgbuild" && cpack -G DEB)
    ls "$pkgbuild"/quelvar_*.deb
    ;;
  *)
    echo "usage: tools/dev.sh run|test|build|bench|package" >&2
    exit 2
    ;;
esac
