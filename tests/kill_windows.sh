#!/usr/bin/env bash
# Kill campaigns for the Windows programs under Wine. A batch over a folder
# of 300 maps is timed once; then, again and again, a batch is started and
# the program's own Unix process is killed with SIGKILL at a moment picked at
# random within the first half of that time (for the window, counted from its
# start key). After every kill each map must be there and hold exactly its
# old or its new bytes, and the folder may hold nothing else but hidden
# .quelvar-*.tmp files. The maps then get their old bytes back (what the kill
# left stays), so that every kill meets a whole batch; every tenth kill, and
# the last, is followed by a run to the end, which must relabel every map and
# leave nothing else in the folder. Most kills must come before the batch's
# end, and some while its maps are being replaced.
#
#   tests/kill_windows.sh cli PROGRAM SAMPLE_MAP     quelvar-cli.exe FOLDER
#   tests/kill_windows.sh window PROGRAM SAMPLE_MAP  quelvar.exe, the start
#                                                    button with the switch off
#
# CTest runs it in the windows preset (KillWindows.*), inside tools/dev.sh
# test-windows, whose Wine prefix, X server and Wine settings it inherits.
# The window is driven with xdotool on that X server; without one it is
# skipped (exit 77), except in CI.
#
# Wine gives a program started from Linux the APPDATA and LOCALAPPDATA of its
# prefix, whatever the environment says: the runs' undo records go to the
# prefix's %LOCALAPPDATA%\quelvar, and the window's settings file is the
# prefix's %APPDATA%\Vadelfo.ini (put back as it was at the end). So it needs
# WINEPREFIX set, to a prefix made for the tests.
set -euo pipefail

usage() {
  echo "usage: $0 cli|window PROGRAM SAMPLE_MAP" >&2
  exit 2
}
[ "$#" -eq 3 ] || usage
mode=$1
program=$2
sample=$3
case "$mode" in
  cli) kills=50 ;;
  window) kills=20 ;;
  *) usage ;;
esac
maps_total=300
recover_every=10

wine=/usr/lib/wine/wine64
# Wine turns Windows names and texts into Linux ones by the locale's
# character set: UTF-8, whatever the caller's locale.
export LANG=C.UTF-8

if [ -z "${WINEPREFIX:-}" ]; then
  echo "WINEPREFIX is not set: run this through tools/dev.sh test-windows" >&2
  exit 2
fi
if [ "$mode" = window ]; then
  if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null 2>&1; then
    echo "SKIP: the window needs an X server and xdotool (tools/dev.sh test-windows)" >&2
    if [ "${CI:-}" = "true" ]; then exit 1; fi
    exit 77
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-kill.XXXXXX")
# Every run carries this in its environment, so that what is left of it can
# be told from any other process.
tag=$(basename "$work")
export QUELVAR_KILL_TAG=$tag
pid=
settings=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ -n "$settings" ]; then
    if [ -f "$work/Vadelfo.ini.before" ]; then
      cp -- "$work/Vadelfo.ini.before" "$settings"
    else
      rm -f -- "$settings"
    fi
  fi
  rm -rf -- "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The program's name as Linux shows it once Wine runs it (15 bytes at most).
comm=$(basename "$program")
comm=${comm:0:15}

# --- The maps ---------------------------------------------------------------

# hoja000.map ... hoja299.map: the sample map with "Hoja vieja N" and
# "viejo.bmp" in lines 2 and 3, with no image beside it, so that a run
# changes both lines of every map (to hojaNNN.TIF).
names=()
mkdir -p "$work/old"
first=$(head -n 1 -- "$sample")
tail -n +4 -- "$sample" >"$work/rest"
for ((i = 0; i < maps_total; i++)); do
  printf -v name 'hoja%03d.map' "$i"
  names+=("$name")
  {
    printf '%s\nHoja vieja %d\r\nviejo.bmp\r\n' "$first" "$i"
    cat -- "$work/rest"
  } >"$work/old/$name"
done

declare -A old_sum new_sum cur_sum
# Reads "hash  name" lines into the associative array named $1.
# shellcheck disable=SC2034  # into is a reference to the caller's array
load_sums() {
  local -n into=$1
  local hash file
  into=()
  while read -r hash file; do
    into["$file"]=$hash
  done
}
sums_of() {
  (
    shopt -s nullglob
    cd -- "$1"
    files=(*.map)
    [ "${#files[@]}" -eq 0 ] || sha1sum -- "${files[@]}"
  )
}
load_sums old_sum < <(sums_of "$work/old")

# The folder the runs work on ("mapas", alone in its parent, which is where
# the window starts), put back to the old maps.
top=$work/run
maps=$top/mapas
mkdir -p "$maps"
reset_maps() {
  local name stale=()
  for name in "${names[@]}"; do
    [ "${cur_sum[$name]:-}" = "${old_sum[$name]}" ] || stale+=("$work/old/$name")
  done
  [ "${#stale[@]}" -eq 0 ] || cp -- "${stale[@]}" "$maps/"
}
cp -- "$work"/old/*.map "$maps/"

# --- Starting, driving and ending the program ---------------------------------

# Whether process $1 has ended (a zombie not yet waited for has).
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# The processes of this campaign that run the program.
running_programs() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "$comm" ] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "QUELVAR_KILL_TAG=$tag" || continue
    echo "${p#/proc/}"
  done
}

# Starts the program on the folder in $1 (in its parent, for the window) in
# the background: $pid. A simple command run with & is the process that the
# shell forks and that then executes wine64, whose loader executes its
# preloader and then the program in that same process; so $pid is the
# program's own process (checked once, by check_identity).
declare -A winpaths
start() {
  local folder=$1
  if [ "$mode" = cli ]; then
    "$wine" "$program" "${winpaths[$folder]}" >"$work/out" 2>"$work/err" &
    pid=$!
  else
    (cd -- "$(dirname "$folder")" && exec "$wine" "$program") >"$work/out" 2>"$work/err" &
    pid=$!
  fi
}

# The X window of process $pid whose title matches $1, once it is shown;
# nothing after $2 seconds.
window_of() {
  local pattern=$1 deadline=$((SECONDS + $2)) found
  while [ "$SECONDS" -lt "$deadline" ]; do
    found=$(xdotool search --all --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null | head -n 1) || true
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    ended "$pid" && return 1
    sleep 0.02
  done
  return 1
}

# In the window just started: the folder list opens "mapas" (the only
# subfolder of the one it starts in, so the entry below the current one)
# with Enter, as a user does, which lists the maps and turns the start
# button on; then Alt+E, the start button's access key ("&Empezar").
# The batch starts when the window takes that key.
start_batch() {
  local form
  form=$(window_of '^Quelvar de \.MAP$' 60) || return 1
  xdotool windowfocus --sync "$form"
  # The tab order: the drive list, the filter list, the folder list.
  xdotool key Tab Tab Down Return alt+e
}

# Waits for $pid to end, $1 seconds at most (then it is killed): $status.
wait_for_end() {
  local deadline=$((SECONDS + $1))
  while ! ended "$pid"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      kill -9 "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.02
  done
  status=0
  wait "$pid" || status=$?
  pid=
}

# Wine has been seen to end a program before it started: a failure status
# with nothing at all printed (see tools/wine-run.sh). Such a start, and only
# such a start, is tried again, at most twice; each retry is said on standard
# error, and added to $QUELVAR_WINE_RETRIES when that is set. $1 is the try;
# returns whether to start again.
start_again() {
  local note
  if [ "$status" -eq 0 ] || [ "$status" -eq 137 ] || [ -s "$work/out" ] || [ -s "$work/err" ] ||
    [ "$1" -ge 3 ]; then
    return 1
  fi
  note="kill_windows: $comm ended with status $status before printing anything (try $1); started again"
  echo "$note" >&2
  if [ -n "${QUELVAR_WINE_RETRIES:-}" ]; then
    echo "$note" >>"$QUELVAR_WINE_RETRIES"
  fi
}

# A run to the end on the folder in $1: $status, and $elapsed_us from the
# start of the batch to its end (for the window, from its start key to its
# end message, which is then answered; the window is then closed). With $2,
# also which process runs the program (check_identity).
run_to_end() {
  local try
  for try in 1 2 3; do
    run_once "$@"
    start_again "$try" || return 0
  done
}
run_once() {
  local folder=$1 t0 t1 box form
  elapsed_us=0
  trouble=
  if [ "$mode" = cli ]; then
    t0=${EPOCHREALTIME/./}
    start "$folder"
    [ -z "${2:-}" ] || check_identity
    wait_for_end 120
    t1=${EPOCHREALTIME/./}
  else
    start "$folder"
    [ -z "${2:-}" ] || check_identity
    if ! start_batch; then
      trouble="the window never showed itself"
      wait_for_end 0
      return
    fi
    t0=${EPOCHREALTIME/./}
    if ! box=$(window_of '^Fin$' 120); then
      trouble="the window's batch never ended with its message (\"Fin\")"
      wait_for_end 0
      return
    fi
    t1=${EPOCHREALTIME/./}
    xdotool windowfocus --sync "$box" key Return
    form=$(window_of '^Quelvar de \.MAP$' 10) || true
    # "&Salir" closes the window, which saves the settings and ends the program.
    [ -z "$form" ] || xdotool windowfocus --sync "$form" key alt+s
    wait_for_end 60
  fi
  elapsed_us=$((t1 - t0))
}

# --- Checks ---------------------------------------------------------------------

entries_of() {
  (
    shopt -s nullglob dotglob
    cd -- "$1"
    for entry in *; do echo "$entry"; done
  )
}

# The files in the folder that are not maps, each reported once, where it
# is first seen: $1 names the moment, $2 says which may stay ("tmp": the
# hidden .quelvar-*.tmp files a kill may leave). Fills leftover_sum.
declare -A is_map reported leftover_sum
for name in "${names[@]}"; do
  is_map[$name]=1
done
check_others() {
  local when=$1 allowed=$2 entry what
  leftover_sum=()
  while read -r entry; do
    [ -z "${is_map[$entry]:-}" ] || continue
    leftover_sum[$entry]=$(sha1sum <"$maps/$entry" | cut -d' ' -f1)
    if [ "$allowed" = tmp ] && [[ "$entry" == .quelvar-*.tmp ]]; then
      continue
    fi
    [ -z "${reported[$entry]:-}" ] || continue
    reported[$entry]=1
    what=$(what_holds "${leftover_sum[$entry]}")
    fail "$when: $entry was left in the folder${what:+ ($what)}"
  done < <(entries_of "$maps")
}
# Whose bytes the hash $1 is, if any map's.
empty_sum=$(sha1sum </dev/null | cut -d' ' -f1)
what_holds() {
  local name
  if [ "$1" = "$empty_sum" ]; then
    echo empty
    return
  fi
  for name in "${names[@]}"; do
    if [ "$1" = "${old_sum[$name]}" ]; then
      echo "$name's old bytes"
      return
    elif [ "$1" = "${new_sum[$name]}" ]; then
      echo "$name's new bytes"
      return
    fi
  done
}

# What the folder holds before a run, so that what the run left can be told
# from what earlier ones did.
declare -A there_before
note_entries() {
  local entry
  there_before=()
  while read -r entry; do
    there_before[$entry]=1
  done < <(entries_of "$maps")
}

# After the kill in $1 (a text naming it): every map there with its old or
# its new bytes, nothing else but hidden .quelvar-*.tmp files, and every line
# the killed run printed naming a map it had relabelled, in list order.
# Sets $relabelled and $unchanged.
check_after_kill() {
  local when=$1 name entry hash where line i
  load_sums cur_sum < <(sums_of "$maps")
  check_others "$when" tmp
  relabelled=0
  unchanged=0
  for name in "${names[@]}"; do
    hash=${cur_sum[$name]:-}
    if [ "$hash" = "${old_sum[$name]}" ]; then
      unchanged=$((unchanged + 1))
    elif [ "$hash" = "${new_sum[$name]}" ]; then
      relabelled=$((relabelled + 1))
    elif [ -z "$hash" ]; then
      where=
      for entry in "${!leftover_sum[@]}"; do
        if [ -n "${there_before[$entry]:-}" ]; then
          continue
        elif [ "${leftover_sum[$entry]}" = "${old_sum[$name]}" ]; then
          where+=", its old bytes only in $entry"
        elif [ "${leftover_sum[$entry]}" = "${new_sum[$name]}" ]; then
          where+=", its new bytes only in $entry"
        fi
      done
      fail "$when: $name is missing${where}"
    else
      fail "$when: $name is torn: neither its old nor its new bytes"
    fi
  done
  if [ "$mode" = cli ]; then
    # An unfinished last line is left out.
    mapfile -t lines < <(tr -d '\r' <"$work/out")
    if [ -s "$work/out" ] && [ "$(tail -c 1 "$work/out" | od -An -tx1 | tr -d ' ')" != 0a ]; then
      unset 'lines[-1]'
    fi
    for i in "${!lines[@]}"; do
      line=${lines[$i]}
      name=${names[$i]:-}
      if [ "$line" != "$name	${name%.map}.TIF" ]; then
        fail "$when: line $((i + 1)) of the output is \"$line\", not $name's"
      elif [ "${cur_sum[$name]:-}" != "${new_sum[$name]}" ]; then
        fail "$when: $name was printed, but it does not hold its new bytes"
      fi
    done
  fi
}

# After a run to the end ($1 names it): status 0, every map relabelled,
# nothing else in the folder.
check_full_run() {
  local when=$1 name
  [ -z "$trouble" ] || fail "$when: $trouble"
  [ "$status" -eq 0 ] || fail "$when: status $status; standard error: $(cat "$work/err")"
  load_sums cur_sum < <(sums_of "$maps")
  for name in "${names[@]}"; do
    if [ -z "${cur_sum[$name]:-}" ]; then
      fail "$when: $name is missing"
    elif [ "${cur_sum[$name]}" != "${new_sum[$name]}" ]; then
      fail "$when: $name does not hold its new bytes"
    fi
  done
  check_others "$when" none
}

# --- The campaign ----------------------------------------------------------------

# The process that the shell started runs the program: its name becomes the
# program's, and no other process of this campaign has that name. $identity
# says what was found.
identity=
check_identity() {
  local deadline=$((SECONDS + 30)) others
  while [ "$SECONDS" -lt "$deadline" ] && ! ended "$pid"; do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$comm" ]; then
      others=$(running_programs | grep -vx "$pid" || true)
      if [ -n "$others" ]; then
        identity="$comm runs also as ${others//$'\n'/ }, beside the started process $pid"
      else
        identity=ok
      fi
      return
    fi
    sleep 0.01
  done
  identity="the started process $pid never became $comm"
}

mkdir -p "$work/ref/mapas"
cp -- "$work"/old/*.map "$work/ref/mapas/"
for folder in "$maps" "$work/ref/mapas"; do
  winpaths[$folder]=$(winepath -w "$folder" 2>/dev/null)
done

# The window reads its switch from the settings file: off, so that its batch
# runs without a per-map program.
if [ "$mode" = window ]; then
  appdata=$("$wine" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
  settings="$(winepath -u "$appdata" 2>/dev/null)/Vadelfo.ini"
  if [ -f "$settings" ]; then
    cp -- "$settings" "$work/Vadelfo.ini.before"
  fi
  printf '[Programa]\r\nPrograma=\r\nParametros=\r\nActivo=0\r\n' >"$settings"
fi

# The new bytes, from a run to the end on a copy of the folder. Each map
# changes: lines 2 and 3 both become hojaNNN.TIF.
run_to_end "$work/ref/mapas"
[ -z "$trouble" ] || fail "the first run: $trouble"
[ "$status" -eq 0 ] || fail "the first run: status $status; standard error: $(cat "$work/err")"
load_sums new_sum < <(sums_of "$work/ref/mapas")
for name in "${names[@]}"; do
  if [ -z "${new_sum[$name]:-}" ] || [ "${new_sum[$name]}" = "${old_sum[$name]}" ]; then
    fail "the first run did not relabel $name"
  elif [ "$(sed -n '2p;3p' "$work/ref/mapas/$name" | tr -d '\r' | sort -u)" != "${name%.map}.TIF" ]; then
    fail "the first run gave $name other lines 2 and 3 than ${name%.map}.TIF"
  fi
done
if [ "$failures" -gt 0 ]; then
  echo "$mode: no campaign without the relabelled maps"
  exit 1
fi

# A whole batch, timed: the kills go within its first half. Its start also
# shows which process runs the program.
run_to_end "$maps" check
if [ "$identity" != ok ]; then
  fail "the kills would miss the program: $identity"
  exit 1
fi
check_full_run "the timed run"
[ "$failures" -eq 0 ] || exit 1
batch_us=$elapsed_us
window_us=$((batch_us / 2))
printf '%s: a whole batch of %d maps takes %d.%03d s; %d kills within its first %d.%03d s\n' \
  "$mode" "$maps_total" $((batch_us / 1000000)) $((batch_us / 1000 % 1000)) "$kills" \
  $((window_us / 1000000)) $((window_us / 1000 % 1000))
reset_maps

# Kills before the batch ended (as the kill campaigns of quelvar_cli_tests
# count them), and among them those that came while the maps were being
# replaced: some relabelled, some not yet.
killed_midway=0
killed_replacing=0
started=$SECONDS
try=1
for ((k = 1; k <= kills; k++)); do
  delay_us=$((SRANDOM % (window_us + 1)))
  delay=$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))
  when="kill $k (after $delay s)"
  note_entries
  start "$maps"
  shown=yes
  if [ "$mode" = cli ] || start_batch; then
    sleep "$delay"
  else
    shown=
  fi
  killed_pid=$pid
  # The shell says "Killed" on standard error when it sees a job killed:
  # not here, where that is the point.
  {
    kill -9 "$pid" 2>/dev/null || true
    wait_for_end 30
  } 2>/dev/null
  # SIGKILL ends a process at once: nothing of the program may run on.
  survivors=$(running_programs)
  if [ -n "$survivors" ]; then
    fail "$when: $comm still runs as ${survivors//$'\n'/ } after pid $killed_pid was killed"
    for p in $survivors; do kill -9 "$p" 2>/dev/null || true; done
  fi
  check_after_kill "$when"
  if [ "$relabelled" -eq 0 ] && start_again "$try"; then
    try=$((try + 1))
    k=$((k - 1))
    reset_maps
    continue
  fi
  try=1
  [ -n "$shown" ] || fail "$when: the window never showed itself"
  if [ "$status" -ne 137 ] && [ "$status" -ne 0 ]; then
    fail "$when: the program ended with status $status before the kill: $(cat "$work/err")"
  fi
  outcome="ended before the kill"
  if [ "$status" -eq 137 ]; then
    outcome="killed with $relabelled of $maps_total maps relabelled"
    if [ "$relabelled" -lt "$maps_total" ]; then
      killed_midway=$((killed_midway + 1))
    fi
    if [ "$relabelled" -gt 0 ] && [ "$unchanged" -gt 0 ]; then
      killed_replacing=$((killed_replacing + 1))
    fi
  fi
  echo "$when: $outcome"
  if [ $((k % recover_every)) -eq 0 ] || [ "$k" -eq "$kills" ]; then
    # The next run takes nothing a killed one left for a map, removes it,
    # and relabels every map.
    run_to_end "$maps"
    check_full_run "the run to the end after $when"
  fi
  reset_maps
done

echo "$mode: $killed_midway of $kills kills landed mid-batch, $killed_replacing of them while" \
  "the maps were being replaced, in $((SECONDS - started)) s; $failures failures"
if [ "$killed_midway" -lt $((kills / 2)) ]; then
  fail "most kills should land mid-batch: $killed_midway of $kills did"
fi
# The window of time is the batch's first half, which holds its start too:
# a good part of the kills, though not most, find maps being replaced.
if [ "$killed_replacing" -lt $((kills / 10)) ]; then
  fail "too few kills came while the maps were being replaced: $killed_replacing of $kills"
fi
[ "$failures" -eq 0 ]
