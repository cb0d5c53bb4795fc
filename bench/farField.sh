#!/bin/bash
# The far field beside the direct engine, one evaluation each on the same
# Fibonacci points in one run (docs/performance.md, "Far field").
#     bench/farField.sh BUILD_DIR [THREADS]
set -euo pipefail
bench="$1/bench/farFieldBench"
threads="${2:-6}"
uptime
for n in 3000 20000 100000; do
  "$bench" "$n" C 8 0.5 "$threads" 1
done
"$bench" 100000 C 6 0.5 "$threads" 1
for theta in 0.45 0.4; do
  "$bench" 100000 C 8 "$theta" "$threads" 1
done
for metric in L H G s=1.5; do
  "$bench" 20000 "$metric" 8 0.5 "$threads" 1
done
