#!/usr/bin/env bash
# Runs a command against a throwaway, unlocked gnome-keyring on a private D-Bus session bus, so
# tests of the secret store never touch the user's own keyring. Works headless and as root.
# Usage: scripts/with-keyring.sh command [arguments...]
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi

scratch=$(mktemp -d)
bus_pid=""
keyring_pid=""

# Only the two daemons started here are ended, by their PIDs.
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A minimal bus without service activation: nothing but the keyring below can own names.
cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# In the foreground of a background job, so this script is its parent and reaps it.
dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address=3 \
  3>"$scratch/address" 2>"$scratch/bus.log" &
bus_pid=$!
for _ in $(seq 50); do
  [ -s "$scratch/address" ] && break
  sleep 0.1
done
read -r DBUS_SESSION_BUS_ADDRESS <"$scratch/address" || {
  echo "with-keyring: dbus-daemon did not start:" >&2
  cat "$scratch/bus.log" >&2
  exit 1
}
export DBUS_SESSION_BUS_ADDRESS
unset DISPLAY WAYLAND_DISPLAY

# --unlock reads the new login keyring's password from standard input.
printf 'throwaway' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$scratch/keyring.log" 2>&1 &
keyring_pid=$!

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
for _ in $(seq 50); do
  owned && break
  sleep 0.1
done
if ! owned; then
  echo "with-keyring: gnome-keyring-daemon did not come up:" >&2
  cat "$scratch/keyring.log" >&2
  exit 1
fi

export PAVO_TEST_KEYRING=1
set +e
"$@"
status=$?
set -e
exit "$status"
