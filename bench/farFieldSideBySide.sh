#!/bin/bash
# Two builds of the far field side by side: their benchmarks (farFieldBench)
# run in turn, A B A B ..., each round one evaluation timed as the median of
# three on the kept tree, and the median over the rounds of each and of
# the ratio B / A taken round by round (docs/performance.md, "Far field").
#     bench/farFieldSideBySide.sh BENCH_A BENCH_B N METRIC THREADS [ROUNDS]
set -euo pipefail
a="$1" b="$2" n="$3" metric="$4" threads="$5" rounds="${6:-5}"
seconds() { FAR_FIELD_NO_DIRECT=1 "$1" "$n" "$metric" 0 0.4 "$threads" 3 | sed -n 's/.*far field \([0-9.e+-]*\) s.*/\1/p'; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ta=() tb=() ratio=()
for ((r = 0; r < rounds; ++r)); do
  sa=$(seconds "$a") sb=$(seconds "$b")
  ta+=("$sa") tb+=("$sb") ratio+=("$(awk -v x="$sa" -v y="$sb" 'BEGIN {print y / x}')")
done
printf 'N %s %s threads %s, %s rounds, load %s: A %s s, B %s s, B / A %s\n' "$n" "$metric" "$threads" "$rounds" \
  "$(cut -d' ' -f1 /proc/loadavg)" "$(printf '%s\n' "${ta[@]}" | median)" "$(printf '%s\n' "${tb[@]}" | median)" \
  "$(printf '%s\n' "${ratio[@]}" | median)"
