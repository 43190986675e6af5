#!/usr/bin/env bash
# Builds pavo-host and runs it: on this desktop when there is one and Tailscale is up, else in
# the sandbox (a private network namespace with a stand-in tailnet, Xvfb with moving content,
# a throwaway keyring), where it runs its self-check and prints the "Pavo check: " lines.
# SANDBOX_DESKTOP=gnome puts a headless GNOME session on Wayland there instead of Xvfb,
# SANDBOX_DESKTOP=sway a headless sway (wlroots).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pavo-host

on_desktop() {
  [[ -n ${DISPLAY:-} ]] || return 1
  local client
  for client in "${PAVO_TAILSCALE:-}" /usr/bin/tailscale /usr/local/bin/tailscale; do
    [[ -n $client && -x $client ]] && TAILSCALE_BE_CLI=1 timeout 2 "$client" ip -4 >/dev/null 2>&1 &&
      return 0
  done
  return 1
}

if on_desktop; then
  exec build/src/pavo-host "$@"
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "No desktop with Tailscale here; the sandbox needs root (sudo $0)." >&2
  exit 2
fi
echo "No desktop with Tailscale here: running the host in the sandbox."
desktop=(scripts/sandbox/desktop.sh)
if [[ ${SANDBOX_DESKTOP:-x11} == gnome ]]; then desktop=(scripts/sandbox/gnome.sh --client); fi
if [[ ${SANDBOX_DESKTOP:-x11} == sway ]]; then desktop=(scripts/sandbox/sway.sh); fi
exec scripts/sandbox/run.sh scripts/with-keyring.sh "${desktop[@]}" \
  scripts/sandbox/check.sh build/src/pavo-host
