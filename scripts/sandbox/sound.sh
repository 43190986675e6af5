#!/usr/bin/env bash
# Runs a command with a private PulseAudio daemon (user mode, its runtime directory in a scratch
# directory) carrying the Pavo Sky loopback device and a stand-in microphone "sandbox_mic",
# the default source. PULSE_SERVER names it for the command; it ends, by its PID, with it.
# When PULSE_SERVER already answers (an outer sandbox started one), the command runs on that.
#
#   scripts/sandbox/sound.sh pactl list short sources
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi
if [[ -n ${PULSE_SERVER:-} ]] && timeout 2 pactl info >/dev/null 2>&1; then
  exec "$@"
fi

scratch=$(mktemp -d)
daemon_pid=""
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  if [[ -n $daemon_pid ]]; then kill "$daemon_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -m 700 "$scratch/runtime"
socket=$scratch/native
# The device as `pavo-host --add-voice-device` makes it (src/voice/linux/loopback_setup.cpp).
voice_format="format=s16le rate=48000 channels=1 channel_map=mono"
# A desktop's daemon suspends idle devices; no session bus, so daemons side by side never meet.
env -u PULSE_SERVER HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" \
  PULSE_RUNTIME_PATH="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config" \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --log-target=stderr \
  "--load=module-native-protocol-unix auth-anonymous=1 socket=$socket" \
  "--load=module-null-sink sink_name=sandbox_speaker rate=48000 channels=1" \
  "--load=module-remap-source source_name=sandbox_mic master=sandbox_speaker.monitor" \
  "--load=module-null-sink sink_name=pavo_sky_output sink_properties='device.description=\"Pavo Sky output\"' $voice_format" \
  "--load=module-remap-source source_name=pavo_sky_input master=pavo_sky_output.monitor source_properties='device.description=\"Pavo Sky microphone\"' $voice_format master_channel_map=mono" \
  "--load=module-suspend-on-idle" \
  >"$scratch/pulseaudio.log" 2>&1 &
daemon_pid=$!
export PULSE_SERVER="unix:$socket"
ready=""
for _ in $(seq 100); do
  if pactl set-default-source sandbox_mic >/dev/null 2>&1; then
    ready=1
    break
  fi
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -z $ready ]]; then
  echo "sound: pulseaudio did not start:" >&2
  tail -n 20 "$scratch/pulseaudio.log" >&2
  exit 1
fi

set +e
"$@"
status=$?
set -e
exit "$status"
