#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang++ in build-fuzz (the library under
# the fuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for a bounded time from its seed corpus. Fails on any crash, hang
# (an input that runs longer than 10 s), leak or sanitizer report.
#   VORLANIX_FUZZ_SECONDS  time per harness (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${VORLANIX_FUZZ_SECONDS:-60}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DVORLANIX_FUZZ=ON -DVORLANIX_TESTS=OFF
cmake --build "$build"

# The harnesses' scratch files, on tmpfs when there is one.
scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}" )/vorlanix-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VORLANIX_FUZZ_TMP="$scratch"

status=0
for harness in configurationReader commandLine hopCommandLine inspect checkpoint pointFile; do
  # New inputs go to the build directory; the seed corpus stays as committed.
  work="$build/corpus/$harness"
  findings="$build/findings/$harness/"
  log="$build/$harness.log"
  mkdir -p "$work" "$findings"
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$findings")
  if [ -f "fuzz/$harness.dict" ]; then options+=(-dict="fuzz/$harness.dict"); fi
  if "$build/fuzz/${harness}Fuzzer" "${options[@]}" "$work" "fuzz/corpus/$harness" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $harness: ${runs:-?} runs in ${seconds} s, nothing found"
  else
    echo "fuzz: $harness FOUND A FAULT (input in $findings, log in $log):"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
