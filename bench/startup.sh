#!/usr/bin/env bash
# Start-up benchmark: how long quillbox-app takes from process start to its first mapped window,
# against a bare Qt window of the same size with two tabs (bench/startup/bare_window.cpp), and
# the resident memory of both after start.
#
# Both run under a private Xvfb, N times each, interleaved (bare, app, bare, app...), so that
# both see the same machine load. The application runs against the key simulator, once with no
# key and once with one virtual Quillbox 3. The time is taken by bench/startup/startup_timer,
# which waits for the X server's MapNotify (no polling).
#
#   bench/startup.sh [--runs N] [--build DIR] [--settle MS] [--app PROGRAM] [--nice N]
#
# --nice runs both programs (and the X server) at that niceness, for example -10 as root on a
# machine that others keep busy: both then wait less for a CPU, which steadies the wall times.
# --app times another build of the application (an older one, to compare) against the same
# bare window.
#
# Prints, for each case, both medians, the ratio of the medians, and the same for the memory and
# for the CPU time the main thread spent until the map (steadier than the wall time on a busy
# machine).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=12
build=build
app=
niceness=0
settle=500
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="${2:?--runs needs a number}"; shift 2 ;;
    --build) build="${2:?--build needs a folder}"; shift 2 ;;
    --settle) settle="${2:?--settle needs milliseconds}"; shift 2 ;;
    --app) app="${2:?--app needs a program}"; shift 2 ;;
    --nice) niceness="${2:?--nice needs a number}"; shift 2 ;;
    *) echo "startup.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

cmake --build "$build" --target quillbox-app quillbox-sim bare_window startup_timer >/dev/null
app="${app:-$build/src/quillboxapp/quillbox-app}"
bare="$build/bench/startup/bare_window"
timer_program="$build/bench/startup/startup_timer"
timer() { nice -n "$niceness" "$timer_program" "$@"; }
sim="$build/src/sim/quillbox-sim"

. scripts/simulator.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-startup.XXXXXX")
pids=()
simulators=()
cleanup() {
  for pid in "${simulators[@]}" "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server; it tells its display number through a pipe.
mkfifo "$work/display"
nice -n "$niceness" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" \
  2>"$work/xvfb.log" &
pids+=($!)
display=":$(head -n1 "$work/display")"
export DISPLAY="$display"
export QT_QPA_PLATFORM=xcb
# The application's log files go here, not into the shared temporary folder.
export TMPDIR="$work"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo '{"keys": []}' >"$work/none.json"
echo '{"keys": [{"id": "qb3", "model": "QB3"}]}' >"$work/one.json"

printf '%-10s %5s %9s %9s %6s %9s %9s %6s %9s %9s %6s\n' case runs "bare ms" "app ms" ratio \
  "bare MiB" "app MiB" ratio "bare cpu" "app cpu" ratio
for keys in none one; do
  socket="$work/$keys.sock"
  start_simulator "$sim" "$work/$keys.json" "$socket" "$work/sim.log"
  simulators+=("$SIMULATOR_PID")
  : >"$work/bare.txt"
  : >"$work/app.txt"
  # One warm-up of each, not counted: the first start after a build reads everything from disk.
  timer --settle 0 "$bare" >/dev/null
  QUILLBOX_SIMULATOR="$socket" timer --settle 0 "$app" >/dev/null
  for _ in $(seq "$runs"); do
    timer --settle "$settle" "$bare" >>"$work/bare.txt"
    QUILLBOX_SIMULATOR="$socket" timer --settle "$settle" "$app" >>"$work/app.txt"
  done
  bare_ms=$(cut -d' ' -f1 "$work/bare.txt" | median)
  app_ms=$(cut -d' ' -f1 "$work/app.txt" | median)
  if [ -n "${STARTUP_VERBOSE:-}" ]; then
    echo "  bare: $(cut -d' ' -f1 "$work/bare.txt" | tr '\n' ' ')" >&2
    echo "  app:  $(cut -d' ' -f1 "$work/app.txt" | tr '\n' ' ')" >&2
  fi
  bare_kib=$(cut -d' ' -f2 "$work/bare.txt" | median)
  app_kib=$(cut -d' ' -f2 "$work/app.txt" | median)
  bare_cpu=$(cut -d' ' -f3 "$work/bare.txt" | median)
  app_cpu=$(cut -d' ' -f3 "$work/app.txt" | median)
  awk -v c="$keys" -v n="$runs" -v bm="$bare_ms" -v am="$app_ms" -v bk="$bare_kib" \
    -v ak="$app_kib" -v bc="$bare_cpu" -v ac="$app_cpu" 'BEGIN {
      printf "%-10s %5d %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f\n",
        c " key" (c == "one" ? "" : "s"), n, bm, am, am / bm, bk / 1024, ak / 1024, ak / bk,
        bc, ac, ac / bc }'
done
