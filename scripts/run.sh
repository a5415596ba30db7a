#!/usr/bin/env bash
# Builds everything and opens the application against virtual keys.
#   scripts/run.sh                                       one virtual Quillbox 3
#   scripts/run.sh --scenario scenarios/qb3-qbpk.json    the virtual keys of another scenario
#   QUILLBOX_REAL=1 scripts/run.sh                       the keys plugged into this machine
# Other arguments go to the application (and from there to Qt). Closing the window ends the
# key simulator.
#
# The simulator also serves firmware and application releases of a test maker kept in the user's
# cache folder (created once, see docs/simulator.md), and the window uses its settings, unless
# QUILLBOX_SETTINGS names other settings.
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

sim=./build/src/sim/quillbox-sim
maker="${XDG_CACHE_HOME:-$HOME/.cache}/quillbox/maker"
"$sim" maker init "$maker" >/dev/null
publish() {  # TAG FILE ARGUMENTS...: publishes a release unless the maker has its FILE
  local tag=$1 file=$2; shift 2
  [ -f "$maker/releases/$file" ] && return 0
  "$sim" maker release "$maker" --version "$tag" "$@" >/dev/null ||
    echo "run.sh: release $tag ($*) not published" >&2
}
publish v0.2.0 Quillbox/quillbox-app2/v0.2.0/quillbox-app2-v0.2.0-notes.txt --app
publish v1.8.2 Quillbox/quillbox-3-firmware/v1.8.2/firmware-qb3-v1.8.2.zip --model qb3
publish v1.8.3 Quillbox/quillbox-3-firmware/v1.8.3/firmware-qb3-v1.8.3.zip --model qb3
publish v1.0.0 Quillbox/quillbox-passkey-firmware/v1.0.0/firmware-qbpk-v1.0.0.zip --model qbpk
publish v1.1.0 Quillbox/quillbox-passkey-firmware/v1.1.0/firmware-qbpk-v1.1.0.zip --model qbpk
# The newest of each model, with release notes: the scenarios' keys (Quillbox 3 on v1.8.2,
# Passkey on v1.7.1) have a real update to make, shown with its notes.
publish v1.8.4 Quillbox/quillbox-3-firmware/v1.8.4/firmware-qb3-v1.8.4.zip --model qb3 \
  --notes scenarios/release-notes/firmware-qb3-v1.8.4.md
publish v1.7.2 Quillbox/quillbox-passkey-firmware/v1.7.2/firmware-qbpk-v1.7.2.zip --model qbpk \
  --notes scenarios/release-notes/firmware-qbpk-v1.7.2.md
export QUILLBOX_SETTINGS="${QUILLBOX_SETTINGS:-$maker/settings.json}"

runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-run.XXXXXX")
socket="$runtime/sim.sock"
"$sim" --socket "$socket" --scenario "$scenario" --maker "$maker" &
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
