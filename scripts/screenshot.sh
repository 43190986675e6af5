#!/usr/bin/env bash
# Screenshots of the host window for the README: as a user first sees it
# (docs/host-window.png) and with a pairing code live (docs/host-window-code.png). Builds
# pavo-host, then runs it in the sandbox (a stand-in tailnet, Xvfb, a throwaway keyring; needs
# root) and presses "Show pairing code" through the accessibility bus. The code shown is the
# sandbox's own: a one-off key for an address that exists only there.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} != --inside ]]; then
  build=${PAVO_BUILD_DIR:-build}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target pavo-host pavo_press_button
  exec scripts/sandbox/run.sh scripts/with-keyring.sh scripts/sandbox/desktop.sh \
    "$0" --inside "$build"
fi
build=${2:?}
# shellcheck source=scripts/sandbox/grab-window.sh
source scripts/sandbox/grab-window.sh

scratch=$(mktemp -d)
pids=()
# Only the programs started here are ended, by their PIDs.
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# A private accessibility bus, found through the throwaway session bus; Qt publishes the
# window's controls there, and the registry starts on demand.
/usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 >"$scratch/a11y.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done
unset AT_SPI_BUS_ADDRESS
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

"$build/src/pavo-host" >"$scratch/host.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Pavo Host$' | head -n 1) || {
  echo "screenshot: the window did not show:" >&2
  cat "$scratch/host.log" >&2
  exit 1
}
for _ in $(seq 200); do
  (exec 3<>/dev/tcp/100.101.102.103/46917) 2>/dev/null && break
  sleep 0.1
done

sleep 1  # the first paint after the address arrived
grab_window "$window" docs/host-window.png
"$build/tests/pavo_press_button" "Show pairing code" 10
sleep 1
grab_window "$window" docs/host-window-code.png
