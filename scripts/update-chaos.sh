#!/usr/bin/env bash
# A fault campaign against the firmware update: N updates of virtual keys on the key simulator,
# each with one fault chosen at random from what the simulator can inject into both bootloaders,
# the keys taking turns: a Quillbox 3 on LPC55, a Quillbox 3 on nRF52, a Quillbox Passkey.
#
#   scripts/update-chaos.sh [N] [SEED]          N runs (20), reproducible from SEED (1)
#
# Faults: the link dropped at a random byte, a power cycle in the middle of the transfer, an
# object refused or corrupted, a slow or a silent bootloader, the key unplugged while the
# update waits for it. After each update the key must run its old or its new firmware, or sit in
# its bootloader so that the next "quillbox update" finishes the update; the command must end
# within its bound, with one of its own exit statuses (no crash) and a message that says what
# happened. One line per run, then a summary; the exit status is 1 when a run broke the rule.
#
# Uses the build in $QUILLBOX_BUILD (default: build); builds nothing.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=${1:-20}
seed=${2:-1}
build=${QUILLBOX_BUILD:-build}
sim="$build/src/sim/quillbox-sim"
cli="$build/src/cli/quillbox"
bound=${QUILLBOX_CHAOS_BOUND:-150}   # seconds one command may take
image_size=32768                    # firmware bytes per image
for program in "$sim" "$cli"; do
  [ -x "$program" ] || { echo "update-chaos: $program is missing (build first)" >&2; exit 2; }
done
[[ "$runs" =~ ^[0-9]+$ && "$seed" =~ ^[0-9]+$ ]] ||
  { echo "usage: scripts/update-chaos.sh [N] [SEED]" >&2; exit 2; }
RANDOM=$seed

work=$(mktemp -d "${TMPDIR:-/tmp}/quillbox-chaos.XXXXXX")
daemon_pid=""
helper_pid=""
cleanup() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The test maker, its releases and the simulator ----------------------------------------

maker="$work/maker"
"$sim" maker init "$maker" >/dev/null || exit 2
"$sim" maker release "$maker" --model qb3 --version v1.8.3 --size "$image_size" >/dev/null || exit 2
"$sim" maker release "$maker" --model qbpk --version v1.1.0 --size "$image_size" >/dev/null || exit 2
echo '{"keys": []}' >"$work/empty.json"
socket="$work/sim.sock"
"$sim" --socket "$socket" --maker "$maker" --scenario "$work/empty.json" >"$work/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || { echo "update-chaos: the key simulator did not start" >&2; exit 2; }
export QUILLBOX_SIMULATOR="$socket" QUILLBOX_SETTINGS="$maker/settings.json"

ctl() { "$sim" ctl --socket "$socket" "$@"; }
# One member of the key's entry in the simulator's list ("mode", "firmware", "plugged", or a
# path such as "lpc55_rom.received_bytes").
state() {
  ctl list 2>/dev/null | python3 -c '
import json, sys
key, path = sys.argv[1], sys.argv[2].split(".")
for entry in json.load(sys.stdin)["keys"]:
    if entry["id"] == key:
        value = entry
        for part in path:
            value = value.get(part) if isinstance(value, dict) else None
        print("" if value is None else str(value).lower())' "$1" "$2" 2>/dev/null
}
# A whole number from 0 to $1 - 1 from the seeded generator (two draws for a wider range).
pick() { echo $(( (RANDOM * 32768 + RANDOM) % $1 )); }

# --- What a helper does while the update runs ----------------------------------------------

wait_for() {  # KEY MEMBER TEST: polls, as often as it can, until TEST (bash, on $value) holds
  local key=$1 member=$2 test=$3 until=$(( $(date +%s) + bound ))
  while [ "$(date +%s)" -lt "$until" ]; do
    value=$(state "$key" "$member")
    eval "$test" && return 0
  done
  return 1
}

power_cycle_mid_transfer() {  # KEY VARIANT BYTES
  local key=$1 variant=$2 bytes=$3
  if [ "$variant" = lpc55 ]; then
    wait_for "$key" lpc55_rom.received_bytes "[ \"\${value:-0}\" -ge $bytes ]" || return
  else
    wait_for "$key" nrf52_dfu.firmware_bytes "[ \"\${value:-0}\" -ge $bytes ]" || return
  fi
  ctl restart "$key" >/dev/null && echo done >"$acted"
}

unplug_while_waited_for() {  # KEY PHASE SECONDS
  local key=$1 phase=$2 seconds=$3
  if [ "$phase" = bootloader ]; then
    # The key has left for its bootloader: the update waits for it to show.
    wait_for "$key" mode '[ "$value" != firmware ]' || return
  else
    # Back in firmware mode after the transfer: the update waits for it to answer.
    wait_for "$key" mode '[ "$value" != firmware ]' || return
    wait_for "$key" mode '[ "$value" = firmware ]' || return
  fi
  ctl unplug "$key" >/dev/null && echo done >"$acted"
  sleep "$seconds"
  ctl plug "$key" >/dev/null
}

# --- One run ---------------------------------------------------------------------------------

# What a command said about the update: its result line, or else its last line.
result_pattern='(successfully updated to|update failed: |update aborted: )'
last_words() {
  local lines
  lines=$(cat "$@" 2>/dev/null | tr -d '\r' | grep -v '^[[:space:]]*$')
  grep -E "$result_pattern" <<<"$lines" | tail -n 1 | grep . || tail -n 1 <<<"$lines"
}
says_what_happened() { grep -Eq "$result_pattern" <<<"$1"; }

declare -A outcome_count fault_count
violations=0
longest=0
started=$(date +%s)

for ((run = 1; run <= runs; run++)); do
  case $(( (run - 1) % 3 )) in
    0) kind=lpc55; model=QB3; variant=LPC55; old=v1.8.2; new=v1.8.3 ;;
    1) kind=nrf52; model=QB3; variant=NRF52; old=v1.8.2; new=v1.8.3 ;;
    2) kind=passkey; model=QBPK; variant=NRF52; old=v1.0.0; new=v1.1.0 ;;
  esac
  bootloader=$([ "$variant" = LPC55 ] && echo lpc55 || echo nrf52)
  key="k$run"
  ctl add-key "{\"id\": \"$key\", \"model\": \"$model\", \"variant\": \"$variant\",
    \"firmware\": \"${old#v}\", \"reboot_delay_ms\": 500}" >/dev/null || exit 2

  faults=(drop power-cycle refuse corrupt slow silent unplug)
  fault=${faults[$(pick ${#faults[@]})]}
  byte=$(( 1 + $(pick $((image_size - 1))) ))
  helper=""
  case "$fault/$bootloader" in
    drop/lpc55) detail="drop-link at byte $byte"; ctl rom-fault "$key" drop-link "$byte" ;;
    drop/nrf52) detail="drop-after $byte"; ctl dfu-fault "$key" drop-after "$byte" ;;
    power-cycle/*)
      byte=$(( 1 + $(pick $((image_size / 2))) ))
      detail="restart at byte $byte"; helper="power_cycle_mid_transfer $key $bootloader $byte" ;;
    refuse/lpc55) detail="abort-data at byte $byte"; ctl rom-fault "$key" abort-data "$byte" ;;
    refuse/nrf52) detail="refuse-object"; ctl dfu-fault "$key" refuse-object ;;
    corrupt/lpc55) detail="corrupt byte $byte"; ctl rom-fault "$key" corrupt "$byte" ;;
    corrupt/nrf52) detail="wrong-crc"; ctl dfu-fault "$key" wrong-crc ;;
    slow/lpc55) ms=$(pick 2600); detail="slow ${ms} ms"; ctl rom-fault "$key" slow "$ms" ;;
    slow/nrf52) ms=$(pick 500); detail="slow ${ms} ms/byte"; ctl dfu-fault "$key" slow "$ms" ;;
    silent/lpc55) detail="silent"; ctl rom-fault "$key" silent ;;
    silent/nrf52) detail="silent"; ctl dfu-fault "$key" silent ;;
    unplug/*)
      phase=$([ "$(pick 2)" = 0 ] && echo bootloader || echo finalization)
      seconds=$(( 1 + $(pick 12) ))
      detail="unplugged ${seconds} s while waiting for the $phase"
      helper="unplug_while_waited_for $key $phase $seconds" ;;
  esac >/dev/null

  out="$work/run$run.out"; err="$work/run$run.err"; acted="$work/run$run.acted"
  begin=$(date +%s.%N)
  helper_pid=""
  if [ -n "$helper" ]; then $helper & helper_pid=$!; fi
  timeout -k 5 "$bound" "$cli" update --yes >"$out" 2>"$err"
  status=$?
  took=$(python3 -c "print(f'{$(date +%s.%N) - $begin:.1f}')")
  if [ -n "$helper_pid" ]; then
    kill "$helper_pid" 2>/dev/null; wait "$helper_pid" 2>/dev/null; helper_pid=""
    # A fault the update never came to (it ended first) is said so.
    [ -f "$acted" ] || detail="$detail, not reached"
  fi
  python3 -c "import sys; sys.exit(0 if $took <= $longest else 1)" || longest=$took
  message=$(last_words "$out" "$err")

  # The key's state, once it has settled.
  ctl plug "$key" >/dev/null
  sleep 1
  mode=$(state "$key" mode)
  firmware=$(state "$key" firmware)

  verdict=ok
  why=""
  if [ "$status" -ge 124 ]; then
    verdict=VIOLATION; why="the command did not end by itself (status $status)"
  elif [ "$status" -eq 2 ] || [ "$status" -gt 10 ]; then
    # 0 updated, 1 failed, 3 aborted, 4 to 10 a failure of a known kind (quillbox --help).
    verdict=VIOLATION; why="exit status $status"
  elif ! says_what_happened "$message"; then
    verdict=VIOLATION; why="no message that says what happened"
  elif [ "$status" -eq 0 ] && { [ "$mode" != firmware ] || [ "$firmware" != "$new" ]; }; then
    verdict=VIOLATION; why="success reported, but the key is $mode $firmware"
  fi

  end="$mode $firmware"
  if [ "$verdict" = ok ] && [ "$mode" != firmware ]; then
    # In its bootloader: the next update must finish it.
    [ "$bootloader" = lpc55 ] && ctl rom-fault "$key" none >/dev/null || ctl dfu-fault "$key" none >/dev/null
    timeout -k 5 "$bound" "$cli" update --yes --ignore-warning update-from-bootloader \
      >"$out.finish" 2>"$err.finish"
    finish_status=$?
    sleep 1
    mode=$(state "$key" mode)
    firmware=$(state "$key" firmware)
    end="bootloader, finished: $mode $firmware"
    if [ "$finish_status" -ne 0 ] || [ "$mode" != firmware ] || [ "$firmware" != "$new" ]; then
      verdict=VIOLATION
      why="the next update did not finish it (status $finish_status: $(last_words "$out.finish" "$err.finish"))"
    fi
  elif [ "$verdict" = ok ] && [ "$firmware" != "$old" ] && [ "$firmware" != "$new" ]; then
    verdict=VIOLATION; why="the key runs $firmware"
  fi

  case "$verdict/$mode/$end" in
    VIOLATION*) outcome=violation; violations=$((violations + 1)) ;;
    *"finished"*) outcome=finished-by-next-update ;;
    *) [ "$firmware" = "$new" ] && outcome=new-firmware || outcome=old-firmware ;;
  esac
  outcome_count[$outcome]=$(( ${outcome_count[$outcome]:-0} + 1 ))
  fault_count[$fault]=$(( ${fault_count[$fault]:-0} + 1 ))
  printf 'run %3d %-7s %-11s %-44s exit %d in %5ss: %s -> %s%s\n' "$run" "$kind" "$fault" \
    "($detail)" "$status" "$took" "$message" "$end" "${why:+  [$verdict: $why]}"

  ctl remove-key "$key" >/dev/null
done

elapsed=$(( $(date +%s) - started ))
echo
echo "summary: $runs runs, seed $seed, $elapsed s; longest command $longest s (bound $bound s)"
for outcome in new-firmware old-firmware finished-by-next-update violation; do
  echo "  $outcome: ${outcome_count[$outcome]:-0}"
done
printf '  faults:'
for fault in drop power-cycle refuse corrupt slow silent unplug; do
  printf ' %s %d' "$fault" "${fault_count[$fault]:-0}"
done
echo
[ "$violations" -eq 0 ]
