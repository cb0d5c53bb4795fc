#!/usr/bin/env bash
# The default stop of vorlanix-hop against the rounding floor: for each metric
# and point count, one relaxation with the default tolerance and one with
# --gtol 0 (until the line search can make no more progress), from the same
# uniform start. Prints iterations, evaluations and the energy difference,
# relative, of the two.
#   tools/hopTolerance.sh [BUILD_DIR] [SEED]
set -euo pipefail
build=${1:-build}
seed=${2:-1}
hop=$(realpath "$build/hop/vorlanix-hop")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
value() { sed -n "s/^$1: //p" "$2"; }
echo "| Metric | N | iterations (default / floor) | evaluations (default / floor) | stop (default) | (E_default - E_floor) / abs(E_floor) |"
echo "|---|---:|---:|---:|---|---:|"
for metric in L H G C; do
  for n in 50 200 1000; do
    "$hop" "$n" "$metric" --hops 0 --seed "$seed" --out d.hop >d.txt
    "$hop" "$n" "$metric" --hops 0 --seed "$seed" --gtol 0 --out f.hop >f.txt
    awk -v m="$metric" -v n="$n" -v id="$(value iterations d.txt)" -v jf="$(value iterations f.txt)" \
        -v ed="$(value evaluations d.txt)" -v ef="$(value evaluations f.txt)" \
        -v s="$(value stop d.txt)" -v d="$(value energy d.txt)" -v f="$(value energy f.txt)" \
        'BEGIN { r = (d - f) / (f < 0 ? -f : f);
                 printf "| %s | %d | %d / %d | %d / %d | %s | %.1e |\n", m, n, id, jf, ed, ef, s, r }'
  done
done
