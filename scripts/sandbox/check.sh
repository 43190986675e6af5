#!/usr/bin/env bash
# Runs pavo-host with --test-host (on whatever display, tailnet and keyring the caller set up),
# prints its "Pavo check: " lines, and stops it once the self-check has answered or 60 s have
# passed. Exits 0 only when the check passed.
#
#   scripts/sandbox/check.sh build/src/pavo-host
set -euo pipefail

host=${1:?usage: $0 path-to-pavo-host}
log=$(mktemp)
"$host" --headless --test-host >"$log" 2>&1 &
pid=$!
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT

result=""
for _ in $(seq 600); do
  result=$(grep '^Pavo check: ' "$log" | grep -v '^Pavo check: Paired devices: ' | tail -n 1 || true)
  [[ -n $result ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep '^Pavo check: ' "$log" || true
if [[ -z $result ]]; then
  echo "pavo-host gave no check result:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
[[ $result == "Pavo check: Test passed"* ]]
