#!/usr/bin/env bash
# Runs a command on a headless sway (wlroots) session on Wayland: one 1920x1080 output
# (HEADLESS-1) at 0,0, software rendering, no input devices and no XWayland. sway refuses to run
# as root, so it runs as nobody (65534) in a runtime directory of its own (0700, owned by
# nobody), which root clients still reach. The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
# SWAYSOCK naming it, no DISPLAY, PAVO_SWAY_SECONDS (the time sway took to answer) and
# PAVO_SWAY_PID. sway ends, by its PID, with the command.
#
#   scripts/sandbox/sway.sh [--painter PROGRAM] command [argument...]
#
# --painter starts PROGRAM (a Wayland client) once sway answers, as a window to look at and
# type into. With PAVO_SWAY_LOGS set, sway's log is kept in a folder of it named for this
# script's PID.
set -euo pipefail

painter=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --painter) painter=$2; shift ;;
    *) break ;;
  esac
  shift
done
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--painter PROGRAM] command [argument...]" >&2
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "sway: this script runs sway as nobody and needs root" >&2
  exit 2
fi

scratch=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${PAVO_SWAY_LOGS:-} ]]; then
    mkdir -p "$PAVO_SWAY_LOGS/$$"
    cp "$scratch"/*.log "$PAVO_SWAY_LOGS/$$/" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

started=$(date +%s%N)
chmod 755 "$scratch"
runtime="$scratch/run"
mkdir -m 700 "$runtime"
chown 65534:65534 "$runtime"
cat >"$scratch/config" <<'CONF'
output HEADLESS-1 mode 1920x1080 position 0 0
xwayland disable
default_border none
CONF
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 XDG_RUNTIME_DIR="$runtime" \
  env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK \
  setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$scratch/config" \
  >"$scratch/sway.log" 2>&1 &
pids+=($!)
export PAVO_SWAY_PID=$!

socket=""
for _ in $(seq 200); do
  socket=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*.sock' -print -quit 2>/dev/null || true)
  [[ -n $socket && -S $runtime/wayland-1 ]] && break
  kill -0 "$PAVO_SWAY_PID" 2>/dev/null || break
  sleep 0.02
done
if [[ -z $socket || ! -S $runtime/wayland-1 ]]; then
  echo "sway: sway did not start:" >&2
  tail -n 20 "$scratch/sway.log" >&2
  exit 1
fi
export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-1 SWAYSOCK="$socket"
unset DISPLAY
PAVO_SWAY_SECONDS=$(printf '%d.%03d' $((($(date +%s%N) - started) / 1000000000)) \
  $((($(date +%s%N) - started) / 1000000 % 1000)))
export PAVO_SWAY_SECONDS

if [[ -n $painter ]]; then
  "$painter" >"$scratch/painter.log" 2>&1 &
  pids+=($!)
fi

set +e
"$@"
status=$?
set -e
exit "$status"
