#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang++ in build-fuzz (the library under
# the fuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each from its seed corpus. Fails on any crash, hang (an input that runs
# longer than 10 s), leak or sanitizer report.
#
# By default each harness replays its corpus (every fault found so far has its
# input there) and then searches a fixed number of inputs from a fixed seed: a
# bounded gate of the same length on every machine, whatever its load. Finding
# new faults is the longer search below; what it finds is fixed and kept.
#   VORLANIX_FUZZ_SECONDS  search instead: this long per harness, a new seed
#                          each run (for finding faults, not for gating)
#   VORLANIX_FUZZ_SEED     the seed of the fixed runs (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${VORLANIX_FUZZ_SECONDS:-}
seed=${VORLANIX_FUZZ_SEED:-1}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DVORLANIX_FUZZ=ON -DVORLANIX_TESTS=OFF
cmake --build "$build"

# The harnesses' scratch files, on tmpfs when there is one.
scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}" )/vorlanix-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VORLANIX_FUZZ_TMP="$scratch"

# Inputs per harness in the fixed runs: 20 to 60 s each on one idle core here.
declare -A runs=([configurationReader]=300000 [commandLine]=30000 [hopCommandLine]=50000
                 [inspect]=80000 [checkpoint]=70000 [pointFile]=400000)

status=0
for harness in configurationReader commandLine hopCommandLine inspect checkpoint pointFile; do
  # New inputs go to the build directory; the seed corpus stays as committed.
  work="$build/corpus/$harness"
  findings="$build/findings/$harness/"
  log="$build/$harness.log"
  mkdir -p "$work" "$findings"
  options=(-timeout=10 -print_final_stats=1 -artifact_prefix="$findings")
  if [ -n "$seconds" ]; then
    options+=(-max_total_time="$seconds")
    budget="in $seconds s"
  else
    # A fresh working corpus: what an earlier run added would change the path.
    rm -rf "$work" && mkdir -p "$work"
    options+=(-seed="$seed" -runs="${runs[$harness]}")
    budget="from seed $seed"
  fi
  if [ -f "fuzz/$harness.dict" ]; then options+=(-dict="fuzz/$harness.dict"); fi
  if "$build/fuzz/${harness}Fuzzer" "${options[@]}" "$work" "fuzz/corpus/$harness" >"$log" 2>&1; then
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $harness: ${executed:-?} runs $budget, nothing found"
  else
    echo "fuzz: $harness FOUND A FAULT (input in $findings, log in $log):"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
