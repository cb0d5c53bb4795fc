#!/usr/bin/env bash
# The table of our own lowest Thomson (C) energies for N = 201..500 from a
# store of minima: per N its best, with the point group and the defects the
# store keeps for it, as a Markdown table.
#   bench/thomsonTable.sh STORE [VORLANIX_DB]
# The table of docs/thomson-201-500.md, from the minima kept in bench/data:
#   build/db/vorlanix-db import table.db C bench/data/thomson-201-500/*.txt
#   bench/thomsonTable.sh table.db build/db/vorlanix-db
set -euo pipefail
store=$1 db=${2:-vorlanix-db}
echo "| N | energy | point group | defects |"
echo "|---:|---:|---|---|"
# list: id kind points energy gradient relaxed hits point_group defects found,
# by N and the lowest first.
"$db" list "$store" --kind C | awk -F'\t' '
  NR > 1 && $3 >= 201 && $3 <= 500 && $6 == "yes" {
    if (!($3 in best)) { best[$3] = $4; group[$3] = $8; defects[$3] = $9; order[++n] = $3 }
  }
  END { for (k = 1; k <= n; ++k) { N = order[k]; printf "| %d | %s | %s | %s |\n", N, best[N], group[N], defects[N] } }'
