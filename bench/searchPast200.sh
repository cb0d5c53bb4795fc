#!/usr/bin/env bash
# The default search's time to the lowest energy a store holds, for two
# builds of vorlanix-hop side by side (the search before a change and with
# it), seeds 1 and 2 at each size, each run capped at CAP seconds.
#   bench/searchPast200.sh OLD_HOP NEW_HOP STORE [CAP] [THREADS] [SIZES...]
# (every N of the store's C minima when no size is given). A size written
# N:S runs seed S alone; $SEEDS (default "1 2") gives the seeds of the others.
# The target is the store's lowest C energy of the size plus the margin
# within which two energies are one minimum (1e-11 relative): a search that
# finds the same minimum again stops. Neither run is given the store, so
# both search from their own default starts. Prints a table: N seed target
# old_seconds old_stop old_energy new_seconds new_stop new_energy, and the
# new search's moves over all walkers from its checkpoint (format 5 on), as
# lower minima reached / hops per move: displace, re-place, re-place a
# scar, glide, rotate a cap and, from format 7 on, carry a patch; then,
# where a checkpoint holds them, the children relaxed by the walkers that
# restart from them, as lower / relaxed.
set -euo pipefail
old=$(realpath "$1") new=$(realpath "$2") store=$(realpath "$3")
cap=${4:-600} threads=${5:-3}
shift $(( $# < 5 ? $# : 5 ))
# vorlanix-db beside the new build's vorlanix-hop (build/db, build/hop), or
# $VORLANIX_DB, or the one on PATH.
db=${VORLANIX_DB:-$(dirname "$new")/../db/vorlanix-db}
[ -x "$db" ] || db=vorlanix-db
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] ||
  mapfile -t sizes < <("$db" list "$store" --kind C | awk -F'\t' 'NR > 1 && !seen[$3]++ { print $3 }')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report() { awk -v key="$1" -F': ' '$1 == key { print $2 }' "$2"; }
echo -e "N\tseed\ttarget\told_seconds\told_stop\told_energy\tnew_seconds\tnew_stop\tnew_energy\tnew_moves"
for size in "${sizes[@]}"; do
  n=${size%%:*}
  seeds=${SEEDS:-1 2}
  [ "$n" = "$size" ] || seeds=${size#*:}
  lowest=$("$db" list "$store" --kind C --points "$n" --limit 1 | awk -F'\t' 'NR == 2 { print $4 }')
  target=$(awk -v e="$lowest" 'BEGIN { printf "%.17g", e + 1e-11 * (e < 0 ? -e : e) }')
  for seed in $seeds; do
    for kind in old new; do
      mkdir -p "$work/$kind"
      rm -f "$work/$kind/search.chk"
      more=()
      [ $kind = old ] || more=(--checkpoint search.chk)
      (cd "$work/$kind" && "${!kind}" "$n" C --seed "$seed" --target "$target" --time "$cap" \
         --threads "$threads" --out best.txt "${more[@]}" > report.txt) &
    done
    wait
    row="$n\t$seed\t$target"
    for kind in old new; do
      r=$work/$kind/report.txt
      row="$row\t$(report seconds "$r")\t$(report stop "$r")\t$(report energy "$r")"
    done
    moves=$(awk '$1 == "moves" { for (k = 2; k <= NF; ++k) sum[k] += $k }
                 $1 == "children" { tries += $2; lower += $3; seen = 1 }
                 END { for (k = 2; k in sum; k += 2) printf "%s%d/%d", (k > 2 ? " " : ""), sum[k + 1], sum[k]
                       if (seen) printf " %d/%d", lower, tries }' \
              "$work/new/search.chk" 2>/dev/null || true)
    echo -e "$row\t$moves"
  done
done
echo "# load average after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" >&2
