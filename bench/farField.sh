#!/bin/bash
# The far field beside the direct engine: one evaluation of energy and
# gradient each on the same Fibonacci points in one run, medians of the
# repeats (docs/performance.md, "Far field").
#     bench/farField.sh BUILD_DIR [ALL_THREADS] [speed|accuracy|crossover]
# speed: C at 2e4, 1e5, 4e5 and 1e6 on one thread and on ALL_THREADS (the
# direct sum on one thread stops at 4e5, one repeat there: at 1e6 it takes a
# quarter of an hour), then the other kinds at 1e5 on ALL_THREADS; the
# errors on ALL_THREADS (the yardstick on one thread would take longer than
# the rest). accuracy: every kind at 1e4 and 1e5, and C at 1e5 for degrees
# 8 to 14 and opening ratios 0.3 to 0.45. crossover: C, H and G from 1e4,
# L and s=1.5 from 2e4, on one thread and on ALL_THREADS. The phases' times
# and the tree's work with FAR_FIELD_PROFILE=1.
set -euo pipefail
bench="$1/bench/farFieldBench"
all="${2:-$(nproc)}"
what="${3:-speed}"
uptime
if [ "$what" = speed ]; then
  for n in 20000 100000; do FAR_FIELD_TIMES_ONLY=1 "$bench" "$n" C 0 0.4 1 3; done
  FAR_FIELD_TIMES_ONLY=1 "$bench" 400000 C 0 0.4 1 1
  FAR_FIELD_NO_DIRECT=1 "$bench" 1000000 C 0 0.4 1 1
  for n in 20000 100000; do "$bench" "$n" C 0 0.4 "$all" 3; done
  for n in 400000 1000000; do "$bench" "$n" C 0 0.4 "$all" 1; done
  for metric in L H G s=1.5; do "$bench" 100000 "$metric" 0 0.4 "$all" 1; done
elif [ "$what" = accuracy ]; then
  for n in 10000 100000; do
    for metric in C L H G s=1.5; do "$bench" "$n" "$metric" 0 0.4 "$all" 1; done
  done
  for degree in 8 10 14; do "$bench" 100000 C "$degree" 0.4 "$all" 1; done
  for theta in 0.3 0.45; do "$bench" 100000 C 12 "$theta" "$all" 1; done
else
  for threads in 1 "$all"; do
    for n in 10000 20000 30000; do
      for metric in C H G; do FAR_FIELD_TIMES_ONLY=1 "$bench" "$n" "$metric" 0 0.4 "$threads" 3; done
    done
    for n in 20000 50000 100000; do
      for metric in L s=1.5; do FAR_FIELD_TIMES_ONLY=1 "$bench" "$n" "$metric" 0 0.4 "$threads" 3; done
    done
  done
fi
uptime
