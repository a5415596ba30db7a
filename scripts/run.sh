#!/usr/bin/env bash
# Builds everything and opens the application against virtual keys.
#   scripts/run.sh                                       one virtual Quillbox 3
#   scripts/run.sh --scenario scenarios/qb3-qbpk.json    the virtual keys of another scenario
#   QUILLBOX_REAL=1 scripts/run.sh                       the keys plugged into this machine
# Other arguments go to the application (and from there to Qt). Closing the window ends the
# key simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

scenario=scenarios/one-qb3.json
app_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --scenario) scenario="${2:?--scenario needs a file}"; shift 2 ;;
    --scenario=*) scenario="${1#*=}"; shift ;;
    *) app_args+=("$1"); shift ;;
  esac
done

./scripts/build.sh
app=./build/src/quillboxapp/quillbox-app

if [ "${QUILLBOX_REAL:-0}" = "1" ]; then
  exec "$app" "${app_args[@]}"
fi

[ -f "$scenario" ] || { echo "run.sh: no scenario file $scenario" >&2; exit 1; }
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-run.XXXXXX")
socket="$runtime/sim.sock"
./build/src/sim/quillbox-sim --socket "$socket" --scenario "$scenario" &
sim_pid=$!
cleanup() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  [ -S "$socket" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "run.sh: the key simulator did not start" >&2; exit 1; }
  sleep 0.05
done
[ -S "$socket" ] || { echo "run.sh: the key simulator did not open $socket" >&2; exit 1; }

QUILLBOX_SIMULATOR="$socket" "$app" "${app_args[@]}"
