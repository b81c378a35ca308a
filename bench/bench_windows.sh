#!/usr/bin/env bash
# The Windows build's batch under Wine, side by side with the plain Win32
# loop that does the same work, on folders of realistic maps made as bench/'s
# other benchmarks make them (40-line CR LF maps of about 3 KB, an image
# beside most):
#
#   quelvar-cli.exe    the tool, with its default number of jobs, and with
#                      --jobs 1
#   loop               bench_win32_reference_loop.exe: per map, the image
#                      probe (GetFileAttributesW of each image extension up
#                      to the first found), the read, a new file written,
#                      FlushFileBuffers, MoveFileExW(MOVEFILE_REPLACE_EXISTING
#                      | MOVEFILE_WRITE_THROUGH)
#   no-flush loop      the same without the flush and the write-through
#   window             quelvar.exe's batch with the switch off, driven with
#                      xdotool from its start key to its end message (the
#                      program's start and the window's creation left out),
#                      on folders of at most QUELVAR_BENCH_WINDOW_MAX maps
#
#   bench/bench_windows.sh BUILD_DIR_WINDOWS [BUILD_DIR_LINUX]
#
# BUILD_DIR_WINDOWS is a build of the windows preset (cmake --preset windows
# && cmake --build --preset windows); BUILD_DIR_LINUX one of the bench preset
# (build/bench by default), whose bench_make_maps makes the folders,
# bench_measure times the runs and bench_reference_loop --no-flush gives the
# maps other lines 2 and 3 before each run of quelvar-cli.exe and the window
# (untimed), so that both change every map and keep its undo record.
#
# Everything runs in a Wine prefix of its own, made for the run and removed
# at the end, under one persistent wineserver (wineserver -p), so that no
# program pays the server's start; what each program still pays for Wine's
# start is the median time of the loop on an empty folder, taken in every
# round and subtracted. The Windows build keeps its undo records in
# %LOCALAPPDATA%\quelvar\lotes, which Wine takes from the prefix whatever
# the environment says: they sit in the prefix, on the file system of
# QUELVAR_BENCH_DISK when the prefix is there too (the default). Rounds take
# turns so that a change in the machine's load hits every contender; the
# tables show medians in milliseconds per map, and the ratios to the loop.
#
# Then the Win32 calls per map of quelvar-cli.exe and of the loop, from
# WINEDEBUG=+relay on two small folders (the difference of their counts,
# divided by the difference of their sizes: what each further map costs):
# the calls the program makes itself into the system's DLLs, and the ntdll
# Nt* calls made by anything, which are what reaches the system (or Wine's
# server).
#
#   QUELVAR_BENCH_SIZES       map counts ("1000 10000")
#   QUELVAR_BENCH_ROUNDS      rounds (3)
#   QUELVAR_BENCH_JOBS        the --jobs values of the jobs table ("1 2 4 16";
#                             empty: no table), on QUELVAR_BENCH_JOBS_MAPS
#                             maps (1000)
#   QUELVAR_BENCH_WINDOW      0: no window row (it needs xdotool, and an X
#                             server: without DISPLAY the script runs itself
#                             under xvfb-run)
#   QUELVAR_BENCH_WINDOW_MAX  the window runs on at most this many maps (1000)
#   QUELVAR_BENCH_RELAY       the two folder sizes of the call counts
#                             ("50 100"; empty: none)
#   QUELVAR_BENCH_RELAY_LOGS  a folder to keep the relay logs in
#   QUELVAR_BENCH_DISK        where the folders and the prefix go
#                             (${TMPDIR:-/tmp})
# shellcheck disable=SC2059  # the tables' row formats
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: bench/bench_windows.sh BUILD_DIR_WINDOWS [BUILD_DIR_LINUX]"
winBuild=$(cd "${1:?$usage}" && pwd)
linuxBuild=$(cd "${2:-$here/build/bench}" && pwd)
sizes="${QUELVAR_BENCH_SIZES:-1000 10000}"
rounds="${QUELVAR_BENCH_ROUNDS:-3}"
jobsList="${QUELVAR_BENCH_JOBS-1 2 4 16}"
jobsMaps="${QUELVAR_BENCH_JOBS_MAPS:-1000}"
windowMax="${QUELVAR_BENCH_WINDOW_MAX:-1000}"
relaySizes="${QUELVAR_BENCH_RELAY-50 100}"
disk="${QUELVAR_BENCH_DISK:-${TMPDIR:-/tmp}}"

cli="$winBuild/cli/quelvar-cli.exe"
loop="$winBuild/bench/bench_win32_reference_loop.exe"
window="$winBuild/src/quelvar.exe"
helpers="$linuxBuild/bench"
for tool in "$cli" "$loop"; do
  [ -f "$tool" ] || { echo "missing $tool: build $winBuild (preset windows) first" >&2; exit 2; }
done
for tool in "$helpers"/bench_{make_maps,reference_loop,measure}; do
  [ -x "$tool" ] || {
    echo "missing $tool: cmake --preset bench && cmake --build --preset bench -j4" >&2
    exit 2
  }
done
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

haveWindow=0
if [ "${QUELVAR_BENCH_WINDOW:-1}" != 0 ] && [ -f "$window" ] && command -v xdotool > /dev/null; then
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
    unset WAYLAND_DISPLAY
    exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -nolisten tcp" "$0" "$winBuild" "$linuxBuild"
  fi
  [ -n "${DISPLAY:-}" ] && haveWindow=1
fi

# Wine turns Windows names into Linux ones by the locale's character set.
export LANG=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset LC_ALL LC_CTYPE
work=$(mktemp -d "$disk/quelvar-winbench.XXXXXX")
export WINEPREFIX="$work/prefix"
cleanup() {
  wineserver -k > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
wineboot --init > /dev/null 2>&1
wineserver -k > /dev/null 2>&1 || true
wineserver -p
state="$(readlink -f "$(winepath -u "$("$wine" cmd /c 'echo %LOCALAPPDATA%' 2> /dev/null | tr -d '\r')")")"
echo "Wine prefix $WINEPREFIX ($(df -T "$work" | awk 'NR == 2 { print $2 }')), $("$wine" --version 2> /dev/null || wine --version)"
echo "undo records: ${state%/}/quelvar/lotes"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Milliseconds per map of a median time of $1 seconds over $2 maps, Wine's
# start ($start) taken off.
# With $3, that is what is taken off instead.
perMap() { awk -v s="$1" -v w="${3:-$start}" -v n="$2" 'BEGIN { printf "%.2f", (s - w) * 1e3 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.2f", a / b }'; }
seconds() { "$helpers/bench_measure" "$@" | cut -d' ' -f1; }
winPath() { winepath -w "$1" 2> /dev/null; }
# Lines 2 and 3 of every map of the folder set to something else, untimed.
dirty() { "$helpers/bench_reference_loop" --no-flush "$1"; }

empty="$work/empty"
mkdir -p "$empty"
emptyWin=$(winPath "$empty")
startTimes="$work/start"
: > "$startTimes"
timeStart() { seconds "$wine" "$loop" "$emptyWin" >> "$startTimes"; }

# A folder of $1 maps, named "mapas" alone in its parent, where the window
# starts: its path.
makeFolder() {
  local made parent
  made=$(TMPDIR="$work" "$helpers/bench_make_maps" "$1")
  parent="$work/maps-$1"
  mkdir -p "$parent"
  mv "$made" "$parent/mapas"
  echo "$parent/mapas"
}

# --- The window -----------------------------------------------------------------

if ((haveWindow)); then
  appdata=$("$wine" cmd /c 'echo %APPDATA%' 2> /dev/null | tr -d '\r')
  # The switch off: the batch runs without a per-map program.
  printf '[Programa]\r\nPrograma=\r\nParametros=\r\nActivo=0\r\n' \
    > "$(winepath -u "$appdata" 2> /dev/null)/Vadelfo.ini"
fi
# The X window of process $1 whose title matches $2, once it is shown;
# nothing after $3 seconds.
windowOf() {
  local deadline=$((SECONDS + $3)) found
  while [ "$SECONDS" -lt "$deadline" ]; do
    found=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2> /dev/null | head -n 1) || true
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    kill -0 "$1" 2> /dev/null || return 1
    sleep 0.01
  done
  return 1
}
# The seconds from the start key to the end message of the window's batch on
# the folder $1 (which must be "mapas", alone in its parent); then the
# message is answered and the window closed. "-" when it did not get there.
timeWindow() {
  local pid form box t0 t1
  (cd "$(dirname "$1")" && exec "$wine" "$window") > /dev/null 2>&1 &
  pid=$!
  if ! form=$(windowOf "$pid" '^Quelvar de \.MAP$' 60); then
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    echo -
    return
  fi
  # The folder list (after the drive and filter lists) opens "mapas", the
  # entry below the current one, with Enter; Alt+E is the start button's key.
  xdotool windowfocus --sync "$form" key Tab Tab Down Return
  t0=$EPOCHREALTIME
  xdotool key alt+e
  box=$(windowOf "$pid" '^Fin$' 600) || box=
  t1=$EPOCHREALTIME
  if [ -n "$box" ]; then
    xdotool windowfocus --sync "$box" key Return
    form=$(windowOf "$pid" '^Quelvar de \.MAP$' 10) || form=
    [ -z "$form" ] || xdotool windowfocus --sync "$form" key alt+s
  fi
  local deadline=$((SECONDS + 30))
  while kill -0 "$pid" 2> /dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  kill -9 "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  if [ -n "$box" ]; then
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
  else
    echo -
  fi
}

# --- The main table ---------------------------------------------------------------

echo
echo "== medians of $rounds rounds, ms per map (Wine's start taken off)"
row='%7s  %8s  %9s  %9s  %9s  %9s  %9s  %9s  %9s  %9s  %9s\n'
printf "$row" maps "start ms" "cli" "cli -j1" loop no-flush window cli/loop j1/loop \
  cli/nofl win/loop
for n in $sizes; do
  dir=$(makeFolder "$n")
  dirWin=$(winPath "$dir")
  withWindow=$((haveWindow && n <= windowMax))
  for f in cli j1 loop nofl win; do : > "$work/$f"; done
  for ((r = 1; r <= rounds; r++)); do
    timeStart
    dirty "$dir"
    seconds "$wine" "$cli" "$dirWin" >> "$work/cli"
    dirty "$dir"
    seconds "$wine" "$cli" --jobs 1 "$dirWin" >> "$work/j1"
    seconds "$wine" "$loop" "$dirWin" >> "$work/loop"
    seconds "$wine" "$loop" --no-flush "$dirWin" >> "$work/nofl"
    if ((withWindow)); then
      dirty "$dir"
      timeWindow "$dir" >> "$work/win"
    fi
  done
  start=$(median < "$startTimes")
  ours=$(perMap "$(median < "$work/cli")" "$n")
  j1=$(perMap "$(median < "$work/j1")" "$n")
  ref=$(perMap "$(median < "$work/loop")" "$n")
  nofl=$(perMap "$(median < "$work/nofl")" "$n")
  win=-
  if ((withWindow)) && ! grep -q -- - "$work/win"; then
    # Timed from the start key: no start to take off.
    win=$(perMap "$(median < "$work/win")" "$n" 0)
  fi
  printf "$row" "$n" "$(awk -v s="$start" 'BEGIN { printf "%.0f", s * 1e3 }')" "$ours" "$j1" \
    "$ref" "$nofl" "$win" "$(ratio "$ours" "$ref")" "$(ratio "$j1" "$ref")" \
    "$(ratio "$ours" "$nofl")" "$(ratio "$win" "$ref")"
  rm -rf "$(dirname "$dir")"
done
((haveWindow)) || echo "(no window row: it needs quelvar.exe, xdotool and an X server or xvfb-run)"

# --- quelvar-cli.exe by its number of jobs ------------------------------------------

if [ -n "$jobsList" ]; then
  echo
  echo "== quelvar-cli.exe --jobs N on $jobsMaps maps, medians of $rounds rounds, ms per map"
  dir=$(makeFolder "$jobsMaps")
  dirWin=$(winPath "$dir")
  for j in $jobsList; do : > "$work/jobs-$j"; done
  for ((r = 1; r <= rounds; r++)); do
    timeStart
    for j in $jobsList; do
      dirty "$dir"
      seconds "$wine" "$cli" --jobs "$j" "$dirWin" >> "$work/jobs-$j"
    done
  done
  start=$(median < "$startTimes")
  line=""
  for j in $jobsList; do
    line+="  --jobs $j: $(perMap "$(median < "$work/jobs-$j")" "$jobsMaps")"
  done
  echo "$line"
  rm -rf "$(dirname "$dir")"
fi

# --- Win32 calls per map --------------------------------------------------------------

# The relay log of one run of a program on the folder $2 into $1.
relay() {
  local log=$1 dir=$2
  shift 2
  WINEDEBUG=+relay "$wine" "$@" "$(winPath "$dir")" > /dev/null 2> "$log" || true
}
# Counts per function, "count module.function", of the relay log $1: with
# $2 = own, the calls the program makes itself (a return address in its
# image, at 0x140000000 as MinGW-w64 links it) into the system's DLLs
# (kernel32, kernelbase, ntdll, and advapi32 and bcrypt for the files'
# security and the digests), the C library's (msvcrt: memcpy, malloc, ...)
# counted as one; with $2 = nt, every call of an ntdll Nt* function.
countCalls() {
  awk -v what="$2" '
    match($0, /:Call [^(]+/) {
      split(substr($0, RSTART + 6, RLENGTH - 6), part, "."); mod = tolower(part[1])
      if (what == "nt") { if (mod == "ntdll" && part[2] ~ /^Nt/) n[mod "." part[2]]++; next }
      if (!match($0, / ret=[0-9a-f]+/)) next
      ret = substr($0, RSTART + 5, RLENGTH - 5)
      if (length(ret) != 9 || substr(ret, 1, 2) != "14") next
      if (mod == "msvcrt") n["msvcrt.(all)"]++
      else n[mod "." part[2]]++
    }
    END { for (f in n) print n[f], f }' "$1"
}
# Calls per further map: the counts of the larger run less those of the
# smaller, divided by the difference of sizes; the top $5 and the total.
perMapCalls() {
  local small=$1 large=$2 what=$3 maps=$4 top=$5
  join -1 2 -2 2 -a 2 -e 0 -o 0,1.1,2.1 <(countCalls "$small" "$what" | sort -k2) \
    <(countCalls "$large" "$what" | sort -k2) |
    awk -v m="$maps" '{ d = ($3 - $2) / m; t += d; if (d >= 0.05) printf "%.2f %s\n", d, $1 }
                      END { printf "%.2f total\n", t }' |
    sort -gr | head -n "$((top + 1))"
}

if [ -n "$relaySizes" ]; then
  read -r small large <<< "$relaySizes"
  echo
  echo "== Win32 calls per map (WINEDEBUG=+relay, $large maps less $small)"
  for n in "$small" "$large"; do
    dir=$(makeFolder "$n")
    dirty "$dir"
    relay "$work/relay-cli-$n" "$dir" "$cli"
    dirty "$dir"
    relay "$work/relay-j1-$n" "$dir" "$cli" --jobs 1
    relay "$work/relay-loop-$n" "$dir" "$loop"
    rm -rf "$(dirname "$dir")"
  done
  if [ -n "${QUELVAR_BENCH_RELAY_LOGS:-}" ]; then
    mkdir -p "$QUELVAR_BENCH_RELAY_LOGS"
    cp "$work"/relay-* "$QUELVAR_BENCH_RELAY_LOGS/"
  fi
  for who in cli j1 loop; do
    case $who in
      cli) title="quelvar-cli.exe" ;;
      j1) title="quelvar-cli.exe --jobs 1" ;;
      loop) title="the loop" ;;
    esac
    echo "-- $title: its own calls into the system's DLLs"
    perMapCalls "$work/relay-$who-$small" "$work/relay-$who-$large" own "$((large - small))" 20 |
      awk '{ printf "  %7s  %s\n", $1, $2 }'
    echo "-- $title: ntdll Nt* calls, by anything"
    perMapCalls "$work/relay-$who-$small" "$work/relay-$who-$large" nt "$((large - small))" 12 |
      awk '{ printf "  %7s  %s\n", $1, $2 }'
  done
fi
