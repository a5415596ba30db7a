#!/usr/bin/env bash
# Takes a screenshot of every tab of the window (docs/window-*.png) under Xvfb against the
# simulator daemon serving one Quillbox 3 with a few credentials: once in Qt's own light palette,
# and once in a dark palette that the desktop hands to Qt through a platform theme (qt6ct with its
# "darker" colour scheme), as a user's dark desktop does (docs/window-*-dark.png); then the focus
# ring on a few controls, reached with Tab (docs/focus-*.png).
#   tests/app_desktop/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-shots.XXXXXX")
socket="$runtime/sim.sock"
cat > "$runtime/scenario.json" <<'JSON'
{"keys": [{"id": "qb3", "model": "QB3", "uuid": "3F1C2B00000000000000000000000001",
           "fido2": {"pin": "demo-pin", "pin_retries": 8},
           "secrets": {"credentials": [
             {"name": "mail", "kind": "TOTP", "secret": "3132333435363738393031323334353637383930"},
             {"name": "bank", "kind": "PWS", "login": "anna", "password": "demo-password"},
             {"name": "vpn", "kind": "HOTP", "secret": "3132333435363738393031323334353637383930"}]}}]}
JSON
mkdir -p "$runtime/config/qt6ct"
cat > "$runtime/config/qt6ct/qt6ct.conf" <<'CONF'
[Appearance]
color_scheme_path=/usr/share/qt6ct/colors/darker.conf
custom_palette=true
style=Fusion
CONF
. scripts/simulator.sh
cleanup() {
  stop_simulator
  rm -rf "$runtime"
}
trap cleanup EXIT
start_simulator "$build/src/sim/quillbox-sim" "$runtime/scenario.json" "$socket"
shots="$build/tests/app_desktop/desktop_screenshots"
QUILLBOX_SIMULATOR="$socket" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= \
  xvfb-run -a -s "-screen 0 1280x800x24" "$shots" docs ""
QUILLBOX_SIMULATOR="$socket" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=qt6ct \
  XDG_CONFIG_HOME="$runtime/config" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$shots" docs "-dark"
QUILLBOX_SIMULATOR="$socket" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= \
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/app_desktop/focus_screenshots" docs
