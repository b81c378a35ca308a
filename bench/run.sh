#!/usr/bin/env bash
# Runs every benchmark against the build in $1 (tools/dev.sh bench builds it).
set -euo pipefail
build="${1:?build directory}"
echo "== relabelling one folder of maps"
"$build/bench/bench_relabel"
echo "== the per-map program: /bin/true for 500 maps"
"$build/bench/bench_runner"
echo "== the image probe: the folder index against a folder read per map"
"$build/bench/bench_probe"
echo "== listing a folder of maps as the file list does"
"$build/bench/bench_listing"
echo "== quelvar-cli against the reference loop, a sed loop and a bare spawn loop"
"$(dirname "$0")/bench_cli.sh" "$build"
echo "== the batch without a program, side by side, on the disk and on a tmpfs"
"$(dirname "$0")/bench_batch.sh" "$build"
if [ "${QUELVAR_BENCH_TREE:-}" = "1" ]; then
  echo "== quelvar-cli --recursive over 100,000 maps in 5,000 folders, next to the flat batch"
  "$(dirname "$0")/bench_tree.sh" "$build"
fi
