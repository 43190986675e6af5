#!/usr/bin/env bash
# Runs a command in a headless GNOME session on Wayland: PipeWire and WirePlumber, and mutter
# --headless with one 1920x1080 virtual monitor, in a fresh runtime directory. The command sees
# WAYLAND_DISPLAY and XDG_RUNTIME_DIR naming it, no DISPLAY, PAVO_GNOME_SECONDS, the time the
# session took to answer, and PAVO_MUTTER_PID. Every daemon started here ends, by its PID, with the command.
#
#   scripts/sandbox/gnome.sh [--private-bus] [--client] command [argument...]
#
# The session bus is the caller's (so a keyring on it stays in reach) unless there is none or
# --private-bus asks for one of its own, which parallel tests need. --client adds a Wayland
# window to type into (zenity --entry). With PAVO_GNOME_LOGS set, the daemons' logs are kept in
# a folder of it named for this script's PID.
set -euo pipefail

private_bus=false
client=false
while [[ $# -gt 0 ]]; do
  case $1 in
    --private-bus) private_bus=true ;;
    --client) client=true ;;
    *) break ;;
  esac
  shift
done
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--private-bus] [--client] command [argument...]" >&2
  exit 2
fi

scratch=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${PAVO_GNOME_LOGS:-} ]]; then
    mkdir -p "$PAVO_GNOME_LOGS/$$"
    cp "$scratch"/*.log "$PAVO_GNOME_LOGS/$$/" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "gnome: $1 did not start:" >&2
  tail -n 20 "$scratch/$2.log" >&2
  exit 1
}

started=$(date +%s%N)
export XDG_RUNTIME_DIR="$scratch/run" XDG_STATE_HOME="$scratch/state"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY PIPEWIRE_REMOTE

if $private_bus || [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  dbus-daemon --session --nofork --address="unix:path=$scratch/bus" --print-address=3 \
    3>"$scratch/address" 2>"$scratch/bus.log" &
  pids+=($!)
  for _ in $(seq 50); do
    [[ -s $scratch/address ]] && break
    sleep 0.05
  done
  read -r DBUS_SESSION_BUS_ADDRESS <"$scratch/address" || fail dbus-daemon bus
  export DBUS_SESSION_BUS_ADDRESS
fi

pipewire >"$scratch/pipewire.log" 2>&1 &
pids+=($!)
# WirePlumber gives up when PipeWire is not there yet, and without it no consumer is ever
# linked to a screencast stream.
for _ in $(seq 200); do
  [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break
  sleep 0.02
done
[[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] || fail pipewire pipewire
wireplumber >"$scratch/wireplumber.log" 2>&1 &
wireplumber_pid=$!
pids+=($!)
export WAYLAND_DISPLAY=wayland-pavo
mutter --headless --wayland --no-x11 --wayland-display="$WAYLAND_DISPLAY" \
  --virtual-monitor 1920x1080 >"$scratch/mutter.log" 2>&1 &
pids+=($!)
export PAVO_MUTTER_PID=$!

answers() {
  kill -0 "$wireplumber_pid" 2>/dev/null && [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] &&
    busctl --user status org.gnome.Mutter.ScreenCast >/dev/null 2>&1 &&
    busctl --user status org.gnome.Mutter.RemoteDesktop >/dev/null 2>&1
}
for _ in $(seq 200); do
  answers && break
  sleep 0.05
done
kill -0 "$wireplumber_pid" 2>/dev/null || fail wireplumber wireplumber
answers || fail mutter mutter
PAVO_GNOME_SECONDS=$(printf '%d.%03d' $((($(date +%s%N) - started) / 1000000000)) \
  $((($(date +%s%N) - started) / 1000000 % 1000)))
export PAVO_GNOME_SECONDS

if $client; then
  GDK_BACKEND=wayland zenity --entry --title="Pavo sandbox" --text="Type here" \
    >"$scratch/client.log" 2>&1 &
  pids+=($!)
fi

set +e
"$@"
status=$?
set -e
exit "$status"
