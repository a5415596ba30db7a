#!/usr/bin/env bash
# Takes the window's screenshots (docs/window-*.png) under Xvfb, against the simulator daemon
# serving three Quillbox 3 keys: one with a credential that needs a touch (it is unplugged while
# the window waits for the touch), one whose Settings tab is shown, and one that stops answering
# while the window reads it (see window_screenshots.cpp).
#   tests/app/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-shots.XXXXXX")
socket="$runtime/sim.sock"
cat > "$runtime/scenario.json" <<'JSON'
{"keys": [{"id": "one", "model": "QB3", "uuid": "1A2B3C00000000000000000000000001",
           "touch": "manual",
           "secrets": {"credentials": [{"name": "mail", "kind": "PWS", "login": "anna",
                                        "password": "demo-password", "touch": true}]}},
          {"id": "two", "model": "QB3", "uuid": "5C6D7E00000000000000000000000002",
           "fido2": {"pin": "demo-pin", "pin_retries": 7}},
          {"id": "three", "model": "QB3", "uuid": "9E8F7A00000000000000000000000003"}]}
JSON
. scripts/simulator.sh
cleanup() {
  stop_simulator
  rm -rf "$runtime"
}
trap cleanup EXIT
start_simulator "$build/src/sim/quillbox-sim" "$runtime/scenario.json" "$socket"
QUILLBOX_SIMULATOR="$socket" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/app/window_screenshots" docs "$socket"
