#!/usr/bin/env bash
# The basin-hopping knobs measured on hard point counts: for each setting,
# each N of REFERENCES and each seed, the hops (over all walkers) and the
# seconds until the reference energy is reached, or the hop limit.
#
#   bench/hopTuning.sh BUILD_DIR METRIC REFERENCES [HOPS] [SEEDS]
#
# BUILD_DIR is a build with -DVORLANIX_BENCH=ON (bench/searchTuning).
# REFERENCES: "N energy" lines. Hop counts are the same on every machine (a
# seed is the same search everywhere); seconds are this machine's.
# Output: one line per setting with the number of runs that reached the
# reference, and the median hops and seconds of all runs (a run that missed
# counts with its whole hop limit).
set -euo pipefail
build=$1 metric=$2 references=$3 hops=${4:-300} seeds=${5:-"1 2 3"}
tuning=$build/bench/searchTuning

settings=(
  "t=1 rp=0.25 acc=0.5"          # the defaults, for comparison in every block
  "t=0.01" "t=0.1" "t=10" "t=100"  # temperature, as multiples of the default
  "rp=0" "rp=0.5" "rp=1"         # share of re-placement moves
  "acc=0.3" "acc=0.7"            # step size's acceptance target
  "w=4" "w=16"                   # walkers
  "patience=1000000"             # no restarts from the best
)

# SETTINGS="t=0.1;rp=0" runs only these (separated by ';').
if [[ -n ${SETTINGS:-} ]]; then IFS=';' read -r -a settings <<<"$SETTINGS"; fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

for setting in "${settings[@]}"; do
  reached=0 runs=0 missed=()
  hopList=() secondList=()
  while read -r n reference; do
    [[ -z $n || $n == \#* ]] && continue
    target=$(awk -v e="$reference" 'BEGIN { printf "%.17g", e + 1e-10 * (e < 0 ? -e : e) }')
    for seed in $seeds; do
      # shellcheck disable=SC2086
      line=$("$tuning" n="$n" m="$metric" hops="$hops" seed="$seed" target="$target" $setting)
      field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
      runs=$((runs + 1))
      if [[ $(field stop) == target ]]; then reached=$((reached + 1)); else missed+=("$n/$seed"); fi
      hopList+=("$(field hops)")
      secondList+=("$(field seconds)")
    done
  done <"$references"
  printf '%-26s reached %d/%d  median hops %s  median seconds %s  missed (N/seed) %s\n' \
    "$setting" "$reached" "$runs" "$(printf '%s\n' "${hopList[@]}" | median)" \
    "$(printf '%s\n' "${secondList[@]}" | median)" "${missed[*]:-none}"
done
