#!/usr/bin/env bash
# quelvar-cli against the least that does the same work, on folders of
# realistic maps (40-line CR LF maps of about 3 KB, an image beside most):
#
#   - the minimal reference loop (read, write a new file, flush, rename) and a
#     `sed -i` shell loop doing the same edit of lines 2 and 3, at 1,000 and
#     10,000 maps; peak memory of quelvar-cli at both sizes;
#   - 500 maps with /bin/true as the per-map program against a bare loop that
#     spawns /bin/true 500 times;
#   - 1,000 maps with the Windows build, quelvar-cli.exe, under Wine, next to
#     the Linux build (when build/windows has it: tools/dev.sh test-windows;
#     QUELVAR_BENCH_WINDOWS_CLI names another).
#
#   bench/bench_cli.sh BUILD_DIR      (tools/dev.sh bench builds BUILD_DIR)
#
# The folders go to $TMPDIR (or /tmp); point TMPDIR at another file system to
# measure there. Rounds take turns so that a change in the machine's load hits
# every contender; the table shows medians.
#   QUELVAR_BENCH_SIZES       map counts of the first table ("1000 10000")
#   QUELVAR_BENCH_ROUNDS      rounds of the quick contenders (5)
#   QUELVAR_BENCH_SED_ROUNDS  rounds of the sed loop (3)
set -euo pipefail

build="${1:?usage: bench/bench_cli.sh BUILD_DIR}"
cli="$build/cli/quelvar-cli"
helpers="$build/bench"
sizes="${QUELVAR_BENCH_SIZES:-1000 10000}"
rounds="${QUELVAR_BENCH_ROUNDS:-5}"
sedRounds="${QUELVAR_BENCH_SED_ROUNDS:-3}"
for tool in "$cli" "$helpers"/bench_{make_maps,reference_loop,spawn_loop,measure}; do
  [ -x "$tool" ] || { echo "missing $tool: build $build first" >&2; exit 2; }
done

folders=()
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  for f in "${folders[@]}"; do rm -rf "$f"; done
}
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "seconds kib" of one run of the command, its output thrown away.
measure() { "$helpers/bench_measure" "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
perMap() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s * 1e6 / n }'; }

# The sed loop: what a user would type, given each map's new name (worked
# out beforehand, for free, from quelvar-cli --dry-run).
sedLoop="$work/sed-loop.sh"
cat > "$sedLoop" <<'EOF'
cd "$1"
declare -A name
while IFS=$'\t' read -r f n _; do name[$f]=$n; done < "$2"
for f in *.map; do
  n=${name[$f]}
  sed -i "2s/.*/$n\r/;3s/.*/$n\r/" "$f"
done
EOF

echo "maps in $(df -T "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $2 }') under ${TMPDIR:-/tmp}; times per map"
row='%7s  %12s  %10s  %10s  %8s  %8s  %12s  %12s\n'
printf "$row" maps "reference us" "cli us" "sed us" cli/ref sed/cli "cli peak KiB" "dry-run KiB"
for n in $sizes; do
  dir=$("$helpers/bench_make_maps" "$n")
  folders+=("$dir")
  "$cli" --dry-run "$dir" > "$work/names" 2> /dev/null
  : > "$work/ref"; : > "$work/cli"; : > "$work/sed"; : > "$work/dry"
  for ((r = 1; r <= rounds; r++)); do
    measure "$helpers/bench_reference_loop" "$dir" >> "$work/ref"
    measure "$cli" "$dir" >> "$work/cli"
    measure "$cli" --dry-run "$dir" >> "$work/dry"
    if ((r <= sedRounds)); then
      measure bash "$sedLoop" "$dir" "$work/names" >> "$work/sed"
      if ((r == 1)); then
        # The sed loop and quelvar-cli write the same bytes.
        before=$(cat "$dir"/*.map | md5sum)
        "$cli" "$dir" > /dev/null 2>&1
        [ "$before" = "$(cat "$dir"/*.map | md5sum)" ] || { echo "sed loop differs" >&2; exit 1; }
      fi
    fi
  done
  ref=$(cut -d' ' -f1 "$work/ref" | median)
  ours=$(cut -d' ' -f1 "$work/cli" | median)
  sed=$(cut -d' ' -f1 "$work/sed" | median)
  rss=$(cut -d' ' -f2 "$work/cli" | median)
  dry=$(cut -d' ' -f2 "$work/dry" | median)
  printf "$row" "$n" "$(perMap "$ref" "$n")" "$(perMap "$ours" "$n")" "$(perMap "$sed" "$n")" \
    "$(ratio "$ours" "$ref")" "$(ratio "$sed" "$ours")" "$rss" "$dry"
  rm -rf "$dir"
done
echo "goals at 10,000 maps: cli/ref at most 1.30, sed/cli at least 5; the same peak at every size"
echo "(dry-run KiB: the peak of listing the folder and probing the images, without relabelling)"

echo
n=500
dir=$("$helpers/bench_make_maps" "$n")
folders+=("$dir")
: > "$work/bare"; : > "$work/batch"; : > "$work/prog"; : > "$work/alone"
for ((r = 1; r <= rounds; r++)); do
  measure "$helpers/bench_spawn_loop" "$n" /bin/true >> "$work/bare"
  measure "$cli" --program /bin/true "$dir" >> "$work/prog"
  measure "$helpers/bench_reference_loop" "$dir" /bin/true >> "$work/batch"
  measure "$cli" "$dir" >> "$work/alone"
done
bare=$(cut -d' ' -f1 "$work/bare" | median)
batch=$(cut -d' ' -f1 "$work/batch" | median)
prog=$(cut -d' ' -f1 "$work/prog" | median)
alone=$(cut -d' ' -f1 "$work/alone" | median)
row='%5s  %10s  %14s  %17s  %13s  %9s  %15s\n'
printf "$row" maps "spawn us" "ref+spawn us" "cli --program us" "cli alone us" cli/spawn \
  cli/ref+spawn
printf "$row" "$n" "$(perMap "$bare" "$n")" "$(perMap "$batch" "$n")" "$(perMap "$prog" "$n")" \
  "$(perMap "$alone" "$n")" "$(ratio "$prog" "$bare")" "$(ratio "$prog" "$batch")"
echo "goal: cli --program /bin/true at most 1.20 times the bare spawn loop"
echo "(ref+spawn: the reference loop starting /bin/true after each map; cli alone: no program)"

# quelvar-cli.exe (tools/dev.sh test-windows builds it) under Wine next to the
# Linux build, on the same 1,000 maps; skipped when it is not built. Wine gets
# a prefix of its own, started before the timing and stopped at the end.
exe="${QUELVAR_BENCH_WINDOWS_CLI:-$(dirname "$build")/windows/cli/quelvar-cli.exe}"
if [ -f "$exe" ] && [ -x /usr/lib/wine/wine64 ]; then
  echo
  WINEPREFIX="$work/wineprefix"
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot --init > /dev/null 2>&1
  n=1000
  dir=$("$helpers/bench_make_maps" "$n")
  folders+=("$dir")
  : > "$work/linux"; : > "$work/wine"
  for ((r = 1; r <= rounds; r++)); do
    measure "$cli" "$dir" >> "$work/linux"
    measure /usr/lib/wine/wine64 "$exe" "Z:$dir" >> "$work/wine"
  done
  wineserver -k > /dev/null 2>&1 || true
  linux=$(cut -d' ' -f1 "$work/linux" | median)
  wine=$(cut -d' ' -f1 "$work/wine" | median)
  row='%5s  %14s  %19s  %11s\n'
  printf "$row" maps "linux cli us" "windows cli (Wine) us" wine/linux
  printf "$row" "$n" "$(perMap "$linux" "$n")" "$(perMap "$wine" "$n")" "$(ratio "$wine" "$linux")"
  echo "(Wine's start-up, about a second, is inside the Windows figure)"
fi
