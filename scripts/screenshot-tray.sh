#!/usr/bin/env bash
# Screenshots of the tray icon for the README, on a light and on a dark panel
# (docs/tray-light.png, docs/tray-dark.png). Builds pavo-host, installs it into a scratch prefix
# so its symbolic icons are found by name, then runs it in the sandbox (a stand-in tailnet,
# Xvfb, a throwaway keyring; needs root) beside a standalone StatusNotifierItem panel, once on
# each Adwaita background. The item reaches the panel by icon name; this panel draws symbolic
# icons as shipped (their #bebebe) rather than in its theme's text colour, and its window takes
# no theme background, so the background is given. Installs the panel with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} != --inside ]]; then
  if ! command -v gtk-sni-tray-standalone >/dev/null; then
    apt-get install -y --no-install-recommends haskell-gtk-sni-tray-utils
  fi
  build=${PAVO_BUILD_DIR:-build}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target pavo-host
  prefix=$(mktemp -d)
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$build" --prefix "$prefix" >/dev/null
  scripts/sandbox/run.sh scripts/with-keyring.sh scripts/sandbox/desktop.sh \
    "$0" --inside "$prefix"
  exit
fi
prefix=${2:?}

scratch=$(mktemp -d)
pids=()
# Only the programs started here are ended, by their PIDs.
# shellcheck disable=SC2317  # reached through the trap
stop() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  stop
  rm -rf "$scratch"
}
trap cleanup EXIT
# shellcheck source=scripts/sandbox/grab-window.sh
source scripts/sandbox/grab-window.sh

# Both the app (asking by name) and the panel (drawing the name) look in the prefix's hicolor.
export XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

watcher_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
    grep -q 'boolean true'
}

# One panel in the bottom right corner, with its own watcher, and the host's item in it.
shoot() {
  local background=$1 out=$2 panel
  gtk-sni-tray-standalone --bottom --end --size 32 --length '1 % 20' --color "$background" \
    --watcher >"$scratch/panel.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    watcher_up && break
    sleep 0.1
  done
  watcher_up || {
    echo "screenshot-tray: the panel's watcher did not start:" >&2
    cat "$scratch/panel.log" >&2
    exit 1
  }
  "$prefix/bin/pavo-host" >"$scratch/host.log" 2>&1 &
  pids+=($!)
  panel=$(timeout 20 xdotool search --sync --onlyvisible --class gtk-sni-tray | head -n 1) || {
    echo "screenshot-tray: the panel did not show:" >&2
    cat "$scratch/panel.log" >&2
    exit 1
  }
  sleep 3  # the item registers, and the panel loads its icon
  grab_window "$panel" "$out"
  stop
}

# Adwaita's window backgrounds, light and dark.
shoot '#f6f5f4' docs/tray-light.png
shoot '#353535' docs/tray-dark.png
