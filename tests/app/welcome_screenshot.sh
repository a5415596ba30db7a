#!/usr/bin/env bash
# Takes docs/app-welcome-update.png under Xvfb: a test maker that has published a newer release
# of the application, the simulator daemon serving it, and the window's release check.
#   tests/app/welcome_screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-shots.XXXXXX")
sim="$build/src/sim/quillbox-sim"
"$sim" maker init "$runtime/maker" >/dev/null
"$sim" maker release "$runtime/maker" --app --version v0.2.0 >/dev/null
# No key plugged in, so that the window stays on its welcome page.
echo '{"keys": [{"id": "qb3", "plugged": false}]}' > "$runtime/scenario.json"
"$sim" --socket "$runtime/sim.sock" --scenario "$runtime/scenario.json" --maker "$runtime/maker" &
sim_pid=$!
cleanup() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -S "$runtime/sim.sock" ] && break
  sleep 0.05
done
QUILLBOX_SIMULATOR="$runtime/sim.sock" QUILLBOX_SETTINGS="$runtime/maker/settings.json" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/app/welcome_screenshot" docs/app-welcome-update.png
