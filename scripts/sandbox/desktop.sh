#!/usr/bin/env bash
# Runs a command on a private X server with moving content: Xvfb at 1920x1080 whose root window
# changes colour twenty times a second, so a capture always has something new to send.
# DISPLAY names it for the command; both end with it. Sound comes from sound.sh: the sandbox's
# daemon, or one of its own. SANDBOX_X=dummy runs Xorg with the dummy driver instead (as root;
# xorg-dummy.conf: RandR outputs DUMMY0..DUMMY15 and real modes, for Match Display).
#
#   scripts/sandbox/desktop.sh xdpyinfo
#   SANDBOX_X=dummy scripts/sandbox/desktop.sh xrandr
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi

scratch=$(mktemp -d)
server_pid=""
scene_pid=""
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  if [[ -n $scene_pid ]]; then kill "$scene_pid" 2>/dev/null || true; fi
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# -displayfd picks a free display number and writes it once the server accepts clients.
# For Xorg, +xinerama keeps out its built-in modes and the VT options leave the consoles alone.
if [[ ${SANDBOX_X:-xvfb} == dummy ]]; then
  mkdir "$scratch/conf.d"
  Xorg -displayfd 3 -config "$(dirname "${BASH_SOURCE[0]}")/xorg-dummy.conf" \
    -configdir "$scratch/conf.d" -logfile "$scratch/xorg.log" -nolisten tcp -noreset \
    +xinerama -sharevts -novtswitch -keeptty -quiet 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
else
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
fi
server_pid=$!
for _ in $(seq 100); do
  [[ -s $scratch/display ]] && break
  sleep 0.1
done
read -r number <"$scratch/display" || {
  echo "desktop: the X server did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
}
export DISPLAY=":$number"

(
  colours=('#204a87' '#4e9a06' '#c4a000' '#ce5c00' '#5c3566' '#a40000')
  while :; do
    for colour in "${colours[@]}"; do
      xsetroot -solid "$colour" 2>/dev/null || exit 0
      sleep 0.05
    done
  done
) &
scene_pid=$!

set +e
"$(dirname "${BASH_SOURCE[0]}")/sound.sh" "$@"
status=$?
set -e
exit "$status"
