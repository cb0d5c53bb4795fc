#!/usr/bin/env bash
# How often vorlanix-hop reaches a reference energy within a time budget.
#
#   bench/hopSuccess.sh BUILD_DIR METRIC REFERENCES [SEED] [SHORT_BUDGET] [LONG_BUDGET]
#
# REFERENCES is a file of "N energy" lines (the lowest energies known for the
# metric: published values or the lowest of long runs). For each N the search
# runs on all cores with --target reference * (1 + 1e-10) (the user's stop;
# nothing in the program knows these energies) and --time SHORT_BUDGET for
# N <= 100, LONG_BUDGET above (default 10 and 60 seconds). One line per N:
#   N reference found seconds stop hops
# then the fraction of N that reached the reference and the N that did not.
set -euo pipefail
build=$1 metric=$2 references=$3 seed=${4:-1} short=${5:-10} long=${6:-60}
hop=$build/hop/vorlanix-hop
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

reached=0 total=0 missed=()
while read -r n reference; do
  [[ -z $n || $n == \#* ]] && continue
  budget=$short
  (( n > 100 )) && budget=$long
  target=$(awk -v e="$reference" 'BEGIN { printf "%.17g", e + 1e-10 * (e < 0 ? -e : e) }')
  report=$("$hop" "$n" "$metric" --seed "$seed" --time "$budget" --target "$target" \
    --out "$work/out" )
  field() { sed -n "s/^$1: //p" <<<"$report"; }
  stop=$(field stop)
  printf '%s %s %s %s %s %s\n' "$n" "$reference" "$(field energy)" "$(field seconds)" \
    "${stop// /-}" "$(field hops)"
  total=$((total + 1))
  if [[ $stop == "target reached" ]]; then reached=$((reached + 1)); else missed+=("$n"); fi
done <"$references"
echo "reached: $reached of $total"
echo "missed: ${missed[*]:-none}"
