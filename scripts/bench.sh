#!/usr/bin/env bash
# Builds and runs the benchmarks in release mode. --quick is the short form CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=${1:-}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
benches=()
for source in bench/*.cpp; do benches+=("$(basename "$source" .cpp)"); done
cmake --build build-bench -j "$(nproc)" --target "${benches[@]}"
min_time=1
[[ $quick == --quick ]] && min_time=0.05
for bench in build-bench/bench/bench_*; do
  [[ -x $bench ]] || continue
  echo "-- $(basename "$bench")"
  # The harnesses take --quick; the Google Benchmark programs a minimum time.
  if [[ $(basename "$bench") == bench_link || $(basename "$bench") == bench_video ||
        $(basename "$bench") == bench_input || $(basename "$bench") == bench_voice ||
        $(basename "$bench") == bench_latency || $(basename "$bench") == bench_drift ]]; then
    "$bench" $quick
  elif [[ $(basename "$bench") == bench_session || $(basename "$bench") == bench_startup ||
          $(basename "$bench") == bench_video_gnome ]]; then
    # The whole host needs the sandbox's tailnet addresses and a throwaway keyring (without
    # root it only says it was skipped); the GNOME figures run in the sandbox like it.
    if [[ $(id -u) -eq 0 ]]; then
      scripts/sandbox/run.sh scripts/with-keyring.sh "$bench" $quick
    else
      "$bench" $quick
    fi
  else
    "$bench" --benchmark_min_time="$min_time"
  fi
done
