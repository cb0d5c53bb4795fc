#!/bin/bash
# The default search of vorlanix-hop (no --hops, --time or --target: until 10
# rounds of 10 hops find no lower minimum) for C at each N given, against the
# published lowest energies: hops (the same on every machine), wall time
# (this machine's, under its load) and the gap to the published value.
#
#   bench/defaultSearch.sh BUILD TABLE N...
#   bench/defaultSearch.sh build /work/shared/best-known-thomson.tsv 50 100 150 200
set -euo pipefail
build=$1 table=$2
shift 2
hop=$(realpath "$build/hop/vorlanix-hop")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "| N | hops | best hop | seconds | energy | published | relative gap |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
for n in "$@"; do
  report=$("$hop" "$n" C --out out.hop)
  value() { sed -n "s/^$1: //p" <<<"$report"; }
  published=$(awk -F'\t' -v n="$n" '$1 == n { print $2 }' "$table")
  gap=$(awk -v e="$(value energy)" -v p="$published" 'BEGIN { if (p == "") print "-"; else printf "%.1e", (e - p) / p }')
  echo "| $n | $(value hops) | $(value 'best hop') | $(value seconds) | $(value energy) | ${published:--} | $gap |"
done
echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
