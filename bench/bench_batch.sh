#!/usr/bin/env bash
# The batch without a per-map program, side by side with what else could do
# the same edit of lines 2 and 3, on folders of realistic maps (40-line CR LF
# maps of about 3 KB, an image beside most), on the disk and on a tmpfs:
#
#   flush loop     the sequential loop: read, write a new file, flush it,
#                  rename it over the map (bench_reference_loop)
#   no-flush loop  the same without the flush: nothing durable, the floor of
#                  a simple loop (bench_reference_loop --no-flush)
#   quelvar-cli    the tool, with its default number of jobs
#   window         the window's batch with the switch off, offscreen
#                  (bench_window_batch; the window's creation left out)
#   sed -i         a shell loop of `sed -i`, one map at a time
#   perl -i        `xargs -P2 -n500 perl -i -pe ...` (flushes nothing)
#
#   bench/bench_batch.sh BUILD_DIR
#
# Every round runs each contender once, in turn, so that a change of the
# disk's state hits them all; before quelvar-cli and the window's batch the
# maps get other lines 2 and 3 (untimed), so that both really change every
# map and keep its undo record, which lives on the same file system as the
# maps ($XDG_STATE_HOME is set to a folder there); before each round a
# write of 4 KiB and its flush are timed and printed ("probe"), which shows
# that state (a slow flush takes milliseconds). The tables show medians, in microseconds per
# map, and the ratios to quelvar-cli (above 1: quelvar-cli is faster).
#   QUELVAR_BENCH_SIZES      map counts ("1000 10000 50000")
#   QUELVAR_BENCH_ROUNDS     rounds (3)
#   QUELVAR_BENCH_SLOW_MAX   the flush loop and the sed loop run on a folder
#                            of at most this many maps (2000), since each
#                            takes milliseconds per map on a slow disk; their
#                            time per map stays the same at any size
#   QUELVAR_BENCH_DISK       the folder on the disk (${TMPDIR:-/tmp})
#   QUELVAR_BENCH_TMPFS      a folder on a tmpfs; as root, without it, one is
#                            mounted at /tmp/qvtmpfs for the run
set -euo pipefail

build="${1:?usage: bench/bench_batch.sh BUILD_DIR}"
cli="$build/cli/quelvar-cli"
helpers="$build/bench"
window="$helpers/bench_window_batch"
sizes="${QUELVAR_BENCH_SIZES:-1000 10000 50000}"
rounds="${QUELVAR_BENCH_ROUNDS:-3}"
slowMax="${QUELVAR_BENCH_SLOW_MAX:-2000}"
disk="${QUELVAR_BENCH_DISK:-${TMPDIR:-/tmp}}"
for tool in "$cli" "$helpers"/bench_{make_maps,reference_loop,measure,flush_probe}; do
  [ -x "$tool" ] || { echo "missing $tool: build $build first" >&2; exit 2; }
done
haveWindow=0
[ -x "$window" ] && haveWindow=1
havePerl=0
command -v perl > /dev/null && havePerl=1
haveStrace=0
command -v strace > /dev/null && haveStrace=1

work=$(mktemp -d)
folders=()
mounted=""
cleanup() {
  for f in "${folders[@]}"; do rm -rf "$f"; done
  rm -rf "$work"
  if [ -n "$mounted" ]; then umount "$mounted" || true; fi
}
trap cleanup EXIT

tmpfs="${QUELVAR_BENCH_TMPFS:-}"
if [ -z "$tmpfs" ] && [ "$(id -u)" = 0 ]; then
  tmpfs=/tmp/qvtmpfs
  mkdir -p "$tmpfs"
  if ! mountpoint -q "$tmpfs"; then
    mount -t tmpfs -o size=4g tmpfs "$tmpfs"
    mounted="$tmpfs"
  fi
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
perMap() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s * 1e6 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.2f", a / b }'; }
seconds() { "$helpers/bench_measure" "$@" | cut -d' ' -f1; }

# The sed loop, given each map's new lines 2 and 3 (from quelvar-cli
# --dry-run, worked out beforehand for free).
sedLoop="$work/sed-loop.sh"
cat > "$sedLoop" << 'SCRIPT'
cd "$1"
declare -A title image
while IFS=$'\t' read -r f t i _; do title[$f]=$t; image[$f]=$i; done < "$2"
for f in *.map; do
  sed -i "2s/.*/${title[$f]}\r/;3s/.*/${image[$f]}\r/" "$f"
done
SCRIPT
# The same edit with perl, 500 maps per run, two runs at a time.
perlLoop="$work/perl-loop.sh"
cat > "$perlLoop" << 'SCRIPT'
cd "$1"
export NAMES="$2"
printf '%s\0' *.map | xargs -0 -P2 -n500 perl -i -pe '
  BEGIN { open my $f, "<", $ENV{NAMES} or die;
          while (<$f>) { chomp; my ($m, $t, $i) = split /\t/; $t{$m} = $t; $i{$m} = $i } }
  $_ = "$t{$ARGV}\r\n" if $. == 2; $_ = "$i{$ARGV}\r\n" if $. == 3; close ARGV if eof'
SCRIPT

# System calls per map of a command over `n` maps: counted by the kernel's
# tracepoint with perf where it can be read (strace slows every call down,
# which changes how often threads wait for each other), else from strace -c.
havePerf=0
if command -v perf > /dev/null &&
  LC_ALL=C perf stat -x, -e raw_syscalls:sys_enter true > /dev/null 2>&1; then
  havePerf=1
fi
syscalls() {
  local n=$1
  shift
  if ((havePerf)); then
    LC_ALL=C perf stat -x, -o "$work/perf" -e raw_syscalls:sys_enter "$@" > /dev/null 2>&1 || true
    awk -F, -v n="$n" '$3 == "raw_syscalls:sys_enter" { printf "%.1f", $1 / n }' "$work/perf"
    return
  fi
  strace -f -c -o "$work/strace" "$@" > /dev/null 2>&1 || true
  awk -v n="$n" '$NF == "total" { printf "%.1f", $(NF - 2) / n }' "$work/strace"
}

# Lines 2 and 3 of every map of the folder set to something else, untimed.
dirty() { "$helpers/bench_reference_loop" --no-flush "$1"; }

run() {
  local where=$1 base=$2
  local state
  state=$(mktemp -d "$base/quelvar-bench-state.XXXXXX")
  folders+=("$state")
  export XDG_STATE_HOME="$state"
  echo
  echo "== $where: $base ($(df -T "$base" | awk 'NR == 2 { print $2 }')), medians of $rounds rounds, us per map"
  local row='%7s  %9s  %9s  %9s  %9s  %9s  %9s  %9s  %9s  %9s  %9s  %9s\n'
  printf "$row" maps "flush" "no-flush" "cli" "window" "sed -i" "perl -i" \
    flush/cli nofl/cli perl/cli win/cli "cli KiB"
  for n in $sizes; do
    local dir small
    dir=$(TMPDIR="$base" "$helpers/bench_make_maps" "$n")
    folders+=("$dir")
    small=$dir
    if ((n > slowMax)); then
      small=$(TMPDIR="$base" "$helpers/bench_make_maps" "$slowMax")
      folders+=("$small")
    fi
    local m=$((n > slowMax ? slowMax : n))
    "$cli" --dry-run "$dir" > "$work/names" 2> /dev/null || true
    "$cli" --dry-run "$small" > "$work/names-small" 2> /dev/null || true
    : > "$work/flush"; : > "$work/nofl"; : > "$work/cli"; : > "$work/win"; : > "$work/sed"
    : > "$work/perl"; : > "$work/kib"
    local probes=""
    for ((r = 1; r <= rounds; r++)); do
      probes+=" $("$helpers/bench_flush_probe" "$base")"
      seconds "$helpers/bench_reference_loop" "$small" >> "$work/flush"
      seconds "$helpers/bench_reference_loop" --no-flush "$dir" >> "$work/nofl"
      dirty "$dir"
      "$helpers/bench_measure" "$cli" "$dir" > "$work/one"
      cut -d' ' -f1 "$work/one" >> "$work/cli"
      cut -d' ' -f2 "$work/one" >> "$work/kib"
      if ((haveWindow)); then
        dirty "$dir"
        XDG_CONFIG_HOME="$work" "$window" "$dir" >> "$work/win" 2> /dev/null
      fi
      seconds bash "$sedLoop" "$small" "$work/names-small" >> "$work/sed"
      if ((havePerl)); then
        seconds bash "$perlLoop" "$dir" "$work/names" >> "$work/perl"
      fi
    done
    local flush nofl ours win sed perl kib
    flush=$(perMap "$(median < "$work/flush")" "$m")
    nofl=$(perMap "$(median < "$work/nofl")" "$n")
    ours=$(perMap "$(median < "$work/cli")" "$n")
    win=-
    ((haveWindow)) && win=$(perMap "$(median < "$work/win")" "$n")
    sed=$(perMap "$(median < "$work/sed")" "$m")
    perl=-
    ((havePerl)) && perl=$(perMap "$(median < "$work/perl")" "$n")
    kib=$(median < "$work/kib")
    echo "  probe (4 KiB write + flush, us):$probes"
    printf "$row" "$n" "$flush" "$nofl" "$ours" "$win" "$sed" "$perl" "$(ratio "$flush" "$ours")" \
      "$(ratio "$nofl" "$ours")" "$(ratio "$perl" "$ours")" "$(ratio "$win" "$ours")" "$kib"
    if [ "$where" = tmpfs ] && ((haveStrace || havePerf)); then
      dirty "$dir"
      echo "  system calls per map: quelvar-cli $(syscalls "$n" "$cli" "$dir")," \
        "flush loop $(syscalls "$n" "$helpers/bench_reference_loop" "$dir")"
    fi
    rm -rf "$dir" "$small"
  done
}

run disk "$disk"
if [ -n "$tmpfs" ]; then
  run tmpfs "$tmpfs"
else
  echo "no tmpfs (set QUELVAR_BENCH_TMPFS, or run as root)"
fi
echo
echo "(flush and sed -i: measured on at most $slowMax maps; nofl: the no-flush loop)"
echo "goals: on the disk flush/cli >= 3 (fast state; >= 5 slow), nofl/cli > 1, perl/cli > 1;"
echo "on tmpfs cli at most 1.1 x the flush loop, system calls per map within 2 of it;"
echo "win/cli <= 1.2; time per map flat from 1,000 to 50,000 maps"
