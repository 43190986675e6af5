#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every tier: the tests under ASan+UBSan, the
# threaded ones under TSan, short fuzzing runs, a smoke run of the benchmarks, and the tests
# of the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-layers.py
scripts/check-format.sh
df -h . | tail -n 1

jobs=$(nproc)
fuzz_seconds=${PAVO_FUZZ_SECONDS:-15}

# Tests run inside the network sandbox (tailscale0 with 100.x addresses, the stand-in
# Tailscale client) and with a throwaway keyring on a private D-Bus session.
in_sandbox() {
  scripts/sandbox/run.sh scripts/with-keyring.sh "$@"
}

# A build tree is dropped once its tier has run, so that the disk holds one at a time
# (PAVO_KEEP_BUILDS=1 keeps them for a rerun).
discard() {
  [[ ${PAVO_KEEP_BUILDS:-} == 1 ]] || rm -rf "$1"
}

build() {  # dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DPAVO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build (ASan+UBSan)"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DPAVO_SANITIZE=ON -DPAVO_BENCH=OFF
echo "== tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  in_sandbox ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 240
discard build-asan

echo "== build (TSan)"
# Only the suites with threads of their own: those labelled "threads" (tests/CMakeLists.txt).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVO_TSAN=ON -DPAVO_BENCH=OFF \
  -DPAVO_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target pavo_threaded_tests
echo "== threaded tests under TSan"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
  in_sandbox ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 240 -L threads
discard build-tsan

echo "== fuzzing (${fuzz_seconds} s each)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVO_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DPAVO_BENCH=OFF >/dev/null
fuzzers=()
for source in tests/fuzz/*.cpp; do fuzzers+=("$(basename "$source" .cpp)"); done
cmake --build build-fuzz -j "$jobs" --target "${fuzzers[@]}"
# Undefined behaviour fails the run instead of scrolling past in the log.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for name in "${fuzzers[@]}"; do
  fuzzer=build-fuzz/tests/$name
  corpus=tests/fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  seeds=()
  [[ -d $corpus ]] && seeds=("$corpus")
  options=()
  [[ -f tests/fuzz/$name.dict ]] && options=(-dict="tests/fuzz/$name.dict")
  [[ -f tests/fuzz/$name.options ]] &&
    mapfile -t -O ${#options[@]} options < <(grep -v '^#' "tests/fuzz/$name.options")
  echo "-- $name"
  # Every committed input once: a fault found before stays fixed.
  if [[ -d $corpus ]] && ! in_sandbox "$fuzzer" -runs=0 -max_len=20000 "${options[@]}" "$corpus" \
    >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    exit 1
  fi
  grep -E '^#[0-9]+\s+INITED' "$work.log" || true
  # In the sandbox: the session fuzzers' host listens on the tailnet address.
  if ! in_sandbox "$fuzzer" -max_total_time="$fuzz_seconds" -max_len=20000 -print_final_stats=1 \
    "${options[@]}" "$work" "${seeds[@]}" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$work.log" || tail -n 2 "$work.log"
  rm -rf "$work" "$work.log"
done
discard build-fuzz

echo "== benchmark smoke run"
scripts/bench.sh --quick

echo "== Debian package"
# From the benchmarks' release build: only the install rules change, so little is rebuilt.
PAVO_PACKAGE_BUILD=build-bench scripts/package.sh --check
discard build-bench

# The plain build's run comes last, so its summary closes the output.
echo "== build (RelWithDebInfo)"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
in_sandbox ctest --test-dir build --output-on-failure -j "$jobs" --timeout 120
