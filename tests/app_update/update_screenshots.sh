#!/usr/bin/env bash
# Takes the screenshots of the window's firmware update (docs/update-*.png) under Xvfb, against
# the simulator daemon serving three Quillbox 3 keys and a test maker whose newest release has
# notes (see update_screenshots.cpp).
#   tests/app_update/update_screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
sim="$build/src/sim/quillbox-sim"
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-update-shots.XXXXXX")
socket="$runtime/sim.sock"
maker="$runtime/maker"
"$sim" maker init "$maker" >/dev/null
for tag in v1.8.3 v1.8.4; do
  notes=()
  [ "$tag" = v1.8.4 ] && notes=(--notes scenarios/release-notes/firmware-qb3-v1.8.4.md)
  "$sim" maker release "$maker" --model qb3 --version "$tag" --size 65536 "${notes[@]}" >/dev/null
done
cat > "$runtime/scenario.json" <<'JSON'
{"keys": [{"id": "one", "model": "QB3", "variant": "LPC55", "firmware": "1.8.2",
           "uuid": "1A2B3C00000000000000000000000001", "touch": "manual",
           "reboot_delay_ms": 3000},
          {"id": "two", "model": "QB3", "variant": "NRF52", "firmware": "1.8.4",
           "uuid": "5C6D7E00000000000000000000000002"},
          {"id": "stuck", "model": "QB3", "variant": "LPC55", "firmware": "1.8.2",
           "uuid": "9E8F7A00000000000000000000000003"}]}
JSON
"$sim" --socket "$socket" --scenario "$runtime/scenario.json" --maker "$maker" \
  >"$runtime/sim.log" 2>&1 &
sim_pid=$!
cleanup() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  sleep 0.05
done
[ -S "$socket" ] || { echo "the key simulator did not open $socket" >&2; cat "$runtime/sim.log" >&2; exit 1; }
QUILLBOX_SIMULATOR="$socket" QUILLBOX_SETTINGS="$maker/settings.json" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/app_update/update_screenshots" docs "$socket"
