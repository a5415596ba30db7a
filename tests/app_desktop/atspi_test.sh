#!/usr/bin/env bash
# Runs atspi_check.py against the window on an X display (Xvfb) of its own, inside a private D-Bus
# session with the accessibility bus started, as a screen reader's desktop has it:
#   tests/app_desktop/atspi_test.sh ATSPI_WINDOW
# Exits 77 (the test is skipped) when a tool it needs is missing.
set -euo pipefail
window=$1
check="$(cd "$(dirname "$0")" && pwd)/atspi_check.py"
launcher=/usr/libexec/at-spi-bus-launcher
for tool in xvfb-run dbus-run-session dbus-send "$launcher"; do
  command -v "$tool" >/dev/null || { echo "atspi_test: $tool is missing" >&2; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "atspi_test: python3-pyatspi is missing" >&2; exit 77; }

runtime=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-atspi.XXXXXX")
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" HOME="$runtime"
# Qt's bridge to the bus is on whether or not the desktop asked for it.
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  set -euo pipefail
  "$1" --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  trap "kill $launcher 2>/dev/null || true" EXIT
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
  /usr/bin/python3 "$2" "$3"
' atspi_test "$launcher" "$check" "$window"
