#!/bin/bash
# A relaxation of 10^6 points for C from the spherical Fibonacci start on
# the far field, then the scars of the start and of the result
# (docs/performance.md, "A million points").
#     bench/millionRelaxation.sh BUILD_DIR [THREADS] [SECONDS] [PRECONDITIONER]
# SECONDS: a time limit on the relaxation (none: to the tolerance);
# PRECONDITIONER: vorlanix-hop's --preconditioner (auto: plain L-BFGS at
# this size; neighbours: the neighbour graph's). Run in an empty directory: it writes fibonacci.txt, million.txt and the reports.
# The thread rule gives fewer threads than asked on a busy machine;
# OMP_WAIT_POLICY=active asks it for dedicated cores.
set -euo pipefail
build="$1"
threads="${2:-8}"
limit=()
[ -n "${3:-}" ] && limit=(--time "$3")
preconditioner="${4:-auto}"
uptime
"$build/hop/vorlanix-hop" 1000000 C --hops 0 --start fibonacci --max-iterations 0 --far-field on \
  --threads "$threads" --vectors fibonacci.txt --out fibonacci.hop
/usr/bin/time -v "$build/hop/vorlanix-hop" 1000000 C --hops 0 --start fibonacci --far-field on \
  --threads "$threads" "${limit[@]}" --preconditioner "$preconditioner" --vectors million.txt 2> relaxation.time | tee relaxation.txt
grep -E "Elapsed|Maximum resident" relaxation.time
uptime
for file in fibonacci.txt million.txt; do
  "$build/inspect/vorlanix-inspect" "$file" --no-energy --no-symmetry --threads "$threads" | \
    grep -E "^(neighbours|charge|isolated|scar|nearest neighbour chord min x)"
done
