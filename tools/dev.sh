#!/usr/bin/env bash
# Sets up a Debian machine for Quelvar, builds it, and runs the program or the tests.
#
#   tools/dev.sh run     install what is missing, build, start the window program
#   tools/dev.sh test    install what is missing, build, run every test
#   tools/dev.sh build   install what is missing and build
#   tools/dev.sh bench   build and run the benchmarks (by hand, not in CI)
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
  *)
    echo "usage: tools/dev.sh run|test|build|bench" >&2
    exit 2
    ;;
esac
