#!/bin/bash
# Runs a command inside a private network namespace that looks like a machine on a tailnet:
# loopback up and a tun device tailscale0 carrying the host's address 100.101.102.103, the test
# viewers' 100.101.102.104-107 and 100.128.0.1, which is not a tailnet address. The namespace
# has no route out of the machine and vanishes with the command. PAVO_TAILSCALE names the
# stand-in client unless it is already set, and PAVO_SANDBOX says the tests are inside. A
# private PulseAudio daemon with the voice loopback device serves it (sound.sh, PULSE_SERVER).
#
#   scripts/sandbox/run.sh ./build/tests/pavo_transport_tests --gtest_filter='Tailnet*'
#
# Needs root (CAP_NET_ADMIN for the namespace and the tun device).
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "$0: needs root to create the network namespace" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export PAVO_TAILSCALE="${PAVO_TAILSCALE:-$here/tailscale}"
# Tests that would skip for want of something the sandbox provides fail here instead.
export PAVO_SANDBOX=1

# The setup text is fixed; the command and its arguments reach it only as "$@".
# shellcheck disable=SC2016 # expanded by the inner shell, on purpose
exec unshare --net -- /bin/bash -euc '
  ip link set lo up
  ip tuntap add dev tailscale0 mode tun
  for host in 103 104 105 106 107; do
    ip addr add "100.101.102.$host/32" dev tailscale0
  done
  # Outside 100.64.0.0/10: a source the listener must turn away.
  ip addr add 100.128.0.1/32 dev tailscale0
  ip link set tailscale0 up
  exec "$@"
' pavo-sandbox "$here/sound.sh" "$@"
