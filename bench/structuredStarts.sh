#!/usr/bin/env bash
# The default search beside another build of vorlanix-hop (the search
# before the structured starts, say), the two side by side at each size and
# seed, each capped at SECONDS: the energy each ends at and its time.
#   bench/structuredStarts.sh OLD_HOP NEW_HOP [SECONDS] [THREADS] [SIZES...]
# Prints a table: N seed old_energy old_seconds new_energy new_seconds.
set -euo pipefail
old=$(realpath "$1") new=$(realpath "$2")
seconds=${3:-60} threads=${4:-6}
shift $(( $# < 4 ? $# : 4 ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(272 282 306 312 315 318 334)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report() { awk -v key="$1" -F': ' '$1 == key { print $2 }' "$2"; }
echo -e "N\tseed\told_energy\told_seconds\tnew_energy\tnew_seconds"
for n in "${sizes[@]}"; do
  for seed in 1 2; do
    for kind in old new; do
      mkdir -p "$work/$kind"
      (cd "$work/$kind" && "${!kind}" "$n" C --seed "$seed" --time "$seconds" --threads "$threads" \
         --out best.txt > report.txt) &
    done
    wait
    echo -e "$n\t$seed\t$(report energy "$work/old/report.txt")\t$(report seconds "$work/old/report.txt")\t$(report energy "$work/new/report.txt")\t$(report seconds "$work/new/report.txt")"
  done
done
