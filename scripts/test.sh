#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every tier: the plain build's tests, the
# same tests under ASan+UBSan, short fuzzing runs, and a smoke run of the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${PAVO_FUZZ_SECONDS:-20}

build() {  # dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build (RelWithDebInfo)"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 120

echo "== build (ASan+UBSan)"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DPAVO_SANITIZE=ON -DPAVO_BENCH=OFF
echo "== tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 240

echo "== build (TSan)"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DPAVO_TSAN=ON -DPAVO_BENCH=OFF
echo "== transport and runtime tests under TSan"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  --timeout 240 -R '^(Link|Tls|MainLoop|WorkQueue|Transport)'

echo "== fuzzing (${fuzz_seconds} s each)"
build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVO_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DPAVO_BENCH=OFF
for fuzzer in build-fuzz/tests/fuzz_*; do
  [[ -x $fuzzer ]] || continue
  name=$(basename "$fuzzer")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  seeds=()
  [[ -d $corpus ]] && seeds=("$corpus")
  echo "-- $name"
  "$fuzzer" -max_total_time="$fuzz_seconds" -max_len=20000 -print_final_stats=1 \
    "$work" "${seeds[@]}" 2>&1 | tail -n 3
  rm -rf "$work"
done

echo "== benchmark smoke run"
scripts/bench.sh --quick

ctest --test-dir build -N | tail -n 1
