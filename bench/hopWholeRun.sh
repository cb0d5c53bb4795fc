#!/usr/bin/env bash
# vorlanix-hop against Vorlanix on the same start, whole runs side by side:
# for each round, vorlanix-hop, Vorlanix, vorlanix-hop, in an empty directory,
# with the default threads. Prints each run's energy and wall time, then the
# medians and their ratio. Long: one Vorlanix 1000 L run takes minutes.
#   bench/hopWholeRun.sh [BUILD_DIR] [NP] [METRIC] [ROUNDS]
set -euo pipefail
build=$(realpath "${1:-build}")
np=${2:-1000}
metric=${3:-L}
rounds=${4:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
elapsed() { awk -v b="$1" -v e="$2" 'BEGIN { printf "%.3f", e - b }'; }
hopTimes=() vorlanixTimes=()
runHop() {
  local begin end
  begin=$(now)
  "$build/hop/vorlanix-hop" "$np" "$metric" --hops 0 --start R --out hop.txt >hop.report
  end=$(now)
  hopTimes+=("$(elapsed "$begin" "$end")")
  echo "vorlanix-hop: energy $(sed -n 's/^energy: //p' hop.report), $(sed -n 's/^iterations: //p' hop.report) iterations, ${hopTimes[-1]} s"
}
runVorlanix() {
  local begin end status=0
  begin=$(now)
  "$build/Vorlanix" "$np" "$metric" prr RSSEARCH R vorlanix.txt >vorlanix.report || status=$?
  end=$(now)
  [ "$status" -eq 1 ] || { echo "Vorlanix ended with status $status" >&2; exit 1; }
  vorlanixTimes+=("$(elapsed "$begin" "$end")")
  echo "Vorlanix: energy $(awk '/Object:/ { print $2 }' vorlanix.report), $(awk '{ print $3; exit }' vorlanix.report) iterations, ${vorlanixTimes[-1]} s"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; ++round)); do
  runHop
  runVorlanix
  runHop
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
hopMedian=$(median "${hopTimes[@]}")
vorlanixMedian=$(median "${vorlanixTimes[@]}")
echo "medians: Vorlanix $vorlanixMedian s, vorlanix-hop $hopMedian s, ratio $(awk -v v="$vorlanixMedian" -v h="$hopMedian" 'BEGIN { printf "%.0f", v / h }')"
echo "energies, relative: $(awk -v h="$(sed -n 's/^energy: //p' hop.report)" -v v="$(awk '/Object:/ { print $2 }' vorlanix.report)" \
  'BEGIN { printf "%.2e", (h - v) / (v < 0 ? -v : v) }') (vorlanix-hop - Vorlanix) / |Vorlanix|"
