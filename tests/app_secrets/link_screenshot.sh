#!/usr/bin/env bash
# Takes docs/passwords-add-from-link.png under Xvfb: the add form filled from a pasted otpauth
# link (a demonstration secret), against the simulator daemon serving one Quillbox 3.
#   tests/app_secrets/link_screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-shots.XXXXXX")
cat > "$runtime/scenario.json" <<'JSON'
{"keys": [{"id": "qb3", "model": "QB3", "uuid": "1A2B3C00000000000000000000000001",
           "secrets": {"credentials": [{"name": "mail", "kind": "PWS", "login": "anna",
                                        "password": "demo-password"}]}}]}
JSON
. scripts/simulator.sh
cleanup() {
  stop_simulator
  rm -rf "$runtime"
}
trap cleanup EXIT
start_simulator "$build/src/sim/quillbox-sim" "$runtime/scenario.json" "$runtime/sim.sock"
QUILLBOX_SIMULATOR="$runtime/sim.sock" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/app_secrets/link_screenshot" docs/passwords-add-from-link.png
