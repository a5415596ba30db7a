#!/usr/bin/env bash
# Takes the Settings tab's screenshots (docs/settings-*.png) under Xvfb, against the simulator
# daemon serving one Quillbox 3 whose FIDO2 and Passwords PINs are set, with three passkeys. The window changes the
# FIDO2 PIN on the way; the companion then proves that the key took it.
#   tests/app_settings/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-shots.XXXXXX")
socket="$runtime/sim.sock"
cat > "$runtime/scenario.json" <<'JSON'
{"keys": [{"id": "qb3", "model": "QB3", "variant": "LPC55",
           "uuid": "51423300000000000000000000000001", "firmware": "1.8.2",
           "fido2": {"pin": "demo-pin", "pin_retries": 7,
                     "credentials": [
                       {"rp_id": "github.com", "user_name": "ada-l", "display_name": "Ada Lovelace"},
                       {"rp_id": "accounts.example.com", "user_name": "ada@example.com",
                        "display_name": "Ada"},
                       {"rp_id": "accounts.example.com", "user_name": "analyst@example.com",
                        "display_name": "Analytical Engine"}]},
           "secrets": {"pin": "demo-pw", "serial": "5142330a"}}]}
JSON
"$build/src/sim/quillbox-sim" --socket "$socket" --scenario "$runtime/scenario.json" &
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
[ -S "$socket" ] || { echo "screenshots.sh: the key simulator did not open $socket" >&2; exit 1; }
QUILLBOX_SIMULATOR="$socket" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/app_settings/settings_screenshots" docs
printf 'new-demo\ndemo-pin\n' |
  QUILLBOX_SIMULATOR="$socket" "$build/src/cli/quillbox" fido2 change-pin
