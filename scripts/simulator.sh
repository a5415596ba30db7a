# Sourced by scripts that need a key simulator daemon of their own:
#   start_simulator QUILLBOX_SIM SCENARIO SOCKET [LOG]
# starts it in the background, sets SIMULATOR_PID and returns once its socket is there (exits
# the script when it does not come). The caller stops it: stop_simulator.
start_simulator() {
  local program=$1 scenario=$2 socket=$3 log=${4:-/dev/stderr}
  "$program" --socket "$socket" --scenario "$scenario" >>"$log" 2>&1 &
  SIMULATOR_PID=$!
  for _ in $(seq 100); do
    [ -S "$socket" ] && return 0
    kill -0 "$SIMULATOR_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the key simulator did not open $socket" >&2
  exit 1
}

stop_simulator() {
  [ -n "${SIMULATOR_PID:-}" ] || return 0
  kill "$SIMULATOR_PID" 2>/dev/null || true
  wait "$SIMULATOR_PID" 2>/dev/null || true
  SIMULATOR_PID=
}
