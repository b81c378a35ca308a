#!/usr/bin/env bash
# quelvar-cli --recursive over a tree of maps next to the flat batch over the
# same number of maps in one folder: wall-clock time and peak memory, with
# each batch's undo record written to a state folder of its own.
#
#   bench/bench_tree.sh BUILD_DIR     (tools/dev.sh bench builds BUILD_DIR;
#                                      run.sh runs this with QUELVAR_BENCH_TREE=1)
#
# The tree has QUELVAR_BENCH_TREE_REGIONS regions (50) of
# QUELVAR_BENCH_TREE_SHEETS folders (100) of QUELVAR_BENCH_TREE_MAPS realistic
# maps (20): 5,000 folders and 100,000 maps by default. It goes to $TMPDIR
# (or /tmp) and needs about 1 GB there. Round 1 relabels every map (and keeps
# each old map for undo); round 2 runs over maps relabelled already.
set -euo pipefail

build="${1:?usage: bench/bench_tree.sh BUILD_DIR}"
cli="$build/cli/quelvar-cli"
helpers="$build/bench"
regions="${QUELVAR_BENCH_TREE_REGIONS:-50}"
sheets="${QUELVAR_BENCH_TREE_SHEETS:-100}"
perFolder="${QUELVAR_BENCH_TREE_MAPS:-20}"
for tool in "$cli" "$helpers"/bench_{make_maps,measure}; do
  [ -x "$tool" ] || { echo "missing $tool: build $build first" >&2; exit 2; }
done

work=$(mktemp -d)
template=
flat=
cleanup() { rm -rf "$work" "$template" "$flat"; }
trap cleanup EXIT

folders=$((regions * sheets))
maps=$((folders * perFolder))
echo "making a tree of $folders folders and a flat folder, $maps maps each"
template=$("$helpers/bench_make_maps" "$perFolder")
tree="$work/arbol"
for ((r = 1; r <= regions; r++)); do
  region=$(printf "%s/region%03d" "$tree" "$r")
  mkdir -p "$region"
  for ((s = 1; s <= sheets; s++)); do
    cp -r "$template" "$(printf "%s/serie%03d" "$region" "$s")"
  done
done
flat=$("$helpers/bench_make_maps" "$maps")

# "seconds kib" of one run, with a state folder of its own.
measure() {
  local state="$work/estado-$1"
  shift
  XDG_STATE_HOME="$state" "$helpers/bench_measure" "$@"
}
perMap() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s * 1e6 / n }'; }

row='%6s  %-22s  %10s  %10s  %10s\n'
printf "$row" round batch seconds "us per map" "peak KiB"
for round in 1 2; do
  read -r secs kib < <(measure "tree$round" "$cli" --recursive "$tree")
  printf "$row" "$round" "--recursive (tree)" "$secs" "$(perMap "$secs" "$maps")" "$kib"
  read -r secs kib < <(measure "flat$round" "$cli" "$flat")
  printf "$row" "$round" "flat (one folder)" "$secs" "$(perMap "$secs" "$maps")" "$kib"
done
echo "undo records of round 1: $(du -sh "$work/estado-tree1" | cut -f1) (tree)," \
  "$(du -sh "$work/estado-flat1" | cut -f1) (flat)"
echo "goal: the tree's peak no more than the flat batch's, which holds one listing of $maps names"
