#!/usr/bin/env bash
# A fuzzing campaign (not part of CI): builds the libFuzzer targets, runs each given target (all
# by default) one after another in the network sandbox on several cores, merges the inputs that
# found new coverage into tests/fuzz/corpus/<target>/, and prints per target the executions,
# their rate, the coverage (cov: edges, ft: features) and the findings.
#
#   scripts/fuzz.sh -t 600 -j 6                # every target for 10 minutes on 6 cores
#   scripts/fuzz.sh -n 10000000 -j 4 tailnet   # one target until 10 million executions
#
# A target ends at whichever limit it reaches first. Findings (crash-*, leak-*, timeout-*,
# oom-*) are kept in build-fz/campaign/<target>/findings/; each is a reproducer:
#   scripts/sandbox/run.sh build-fz/tests/fuzz_<target> <finding>
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [-t seconds] [-n executions] [-j cores] [-M] [-B] [target...]" >&2
  echo "  -t  time per target (default 300)   -n  executions per target (default: no limit)" >&2
  echo "  -j  cores per target (default 4)    -M  leave the committed corpora as they are" >&2
  echo "  -B  run the fuzzers as built, without building" >&2
  exit 2
}

seconds=300
runs=-1
cores=4
merge=1
rebuild=1
while getopts "t:n:j:MBh" option; do
  case $option in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    j) cores=$OPTARG ;;
    M) merge=0 ;;
    B) rebuild=0 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
for number in "$seconds" "$runs" "$cores"; do
  [[ $number =~ ^-?[0-9]+$ ]] || usage
done

build="build-fz"
sandbox=$PWD/scripts/sandbox/run.sh
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for source in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi
for target in "${targets[@]}"; do
  [[ -f tests/fuzz/fuzz_$target.cpp ]] || { echo "$0: no fuzz target $target" >&2; exit 2; }
done

if [[ $rebuild -eq 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVO_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DPAVO_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
fi

# Undefined behaviour is a finding, not a warning in a log.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

summary=()
for target in "${targets[@]}"; do
  fuzzer=$PWD/$build/tests/fuzz_$target
  committed=$PWD/tests/fuzz/corpus/$target
  work=$PWD/$build/campaign/$target
  mkdir -p "$committed" "$work/corpus" "$work/findings"
  options=(-fork="$cores" -ignore_crashes=1 -max_total_time="$seconds" -runs="$runs"
    -max_len=20000 -timeout=30 -artifact_prefix="$work/findings/")
  [[ -f tests/fuzz/fuzz_$target.dict ]] && options+=(-dict="$PWD/tests/fuzz/fuzz_$target.dict")
  [[ -f tests/fuzz/fuzz_$target.options ]] &&
    mapfile -t -O ${#options[@]} options < <(grep -v '^#' "tests/fuzz/fuzz_$target.options")
  before=$(find "$work/findings" -type f | wc -l)
  echo "== $target: $cores cores, ${seconds} s$([[ $runs -ge 0 ]] && echo ", $runs executions")"
  # The sandbox gives the session fuzzers' host its tailnet address; the others do not mind it.
  # Fork mode leaves its jobs' logs in the working directory.
  (cd "$work" && "$sandbox" "$fuzzer" "${options[@]}" "$work/corpus" "$committed") \
    >"$work/campaign.log" 2>&1 || true
  last=$(grep -E '^#[0-9]+: cov:' "$work/campaign.log" | tail -n 1)
  elapsed=$(grep -oE 'INFO: exiting: [0-9]+ time: [0-9]+s' "$work/campaign.log" | grep -oE '[0-9]+s$')
  findings=$(($(find "$work/findings" -type f | wc -l) - before))
  added=0
  if [[ $merge -eq 1 ]]; then
    count=$(find "$committed" -type f | wc -l)
    "$sandbox" "$fuzzer" -merge=1 -max_len=20000 -timeout=30 "$committed" \
      "$work/corpus" >"$work/merge.log" 2>&1 || echo "   merge failed: $work/merge.log"
    added=$(($(find "$committed" -type f | wc -l) - count))
  fi
  executions=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$last" || true)
  rate=$([[ -n $executions && -n $elapsed && ${elapsed%s} -gt 0 ]] &&
    echo $((executions / ${elapsed%s})) || echo "?")
  summary+=("$(printf '%-14s %12s %9s/s  %-22s findings %-3s corpus +%s' "$target" \
    "${executions:-?}" "$rate" "${coverage:-cov: ?}" "$findings" "$added")")
  [[ $findings -gt 0 ]] && summary+=("    in $work/findings/")
  [[ -n $last ]] || summary+=("    no progress lines: see $work/campaign.log")
done

echo "== campaign"
printf '%s\n' "${summary[@]}"
