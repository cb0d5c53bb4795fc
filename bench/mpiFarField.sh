#!/usr/bin/env bash
# One far-field evaluation (C, default accuracy, a kept tree) shared out over
# MPI ranks on this machine, against the single-process engine on one rank's
# threads and on all the ranks' cores.
#   bench/mpiFarField.sh [build-dir]        (default build-bench)
# MPI_FAR_ROUNDS (default 3) rounds; each round runs every configuration
# once, in a random order, so that a busy spell of the shared machine spreads
# over all of them; the table gives medians of the evaluations of all rounds.
# MPI_FAR_POINTS (default "100000 1000000") the point counts.
# MPI_FAR_THREADS (default "1 3") the threads of each rank.
# With more than one rank, the shared evaluations also run with every rank
# making all the proxy charges itself (version "whole pass up").
# MPI_FAR_BEFORE: another build's mpiFarFieldBench, whose shared evaluations
# run in the same rounds (version "before"), for a side-by-side comparison.
set -euo pipefail
build=${1:-build-bench}
rounds=${MPI_FAR_ROUNDS:-3}
points=${MPI_FAR_POINTS:-100000 1000000}
threadCounts=${MPI_FAR_THREADS:-1 3}
before=${MPI_FAR_BEFORE:-}
source "$(dirname "$0")/mpiCommon.sh"
mpiBenchBuild "$build" mpiFarFieldBench

# configuration: ranks threads mode (distributed, single, whole-up, before)
configs=()
for threads in $threadCounts; do
  for ranks in 1 2 4; do
    configs+=("$ranks $threads distributed" "1 $threads single" "1 $((ranks * threads)) single")
    if [ "$ranks" -gt 1 ]; then configs+=("$ranks $threads whole-up"); fi
    if [ -n "$before" ]; then configs+=("$ranks $threads before"); fi
  done
done
mpiBenchLoad "before the runs"
for round in $(seq "$rounds"); do
  for n in $points; do
    evaluations=$(( n > 500000 ? 2 : 5 ))
    for config in $(printf '%s\n' "${configs[@]}" | sort -u | shuf | tr ' ' ':'); do
      IFS=: read -r ranks threads mode <<<"$config"
      program=$bench
      [ "$mode" = before ] && program=$before
      case $mode in single | whole-up) word=$mode ;; *) word= ;; esac
      "${mpi[@]}" -n "$ranks" "$program" "$n" "$evaluations" "$threads" $word |
        sed "s/mode distributed/mode $mode/" >>"$out"
    done
  done
  mpiBenchLoad "round $round done"
done

python3 - "$out" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    w = line.split()
    f = dict(zip(w[0::2], w[1::2]))
    key = (int(f["points"]), int(f["ranks"]), int(f["threads"]), f["mode"])
    f.setdefault("treeup", f.get("repeated"))  # the name of earlier builds
    f.setdefault("twice", "nan")  # earlier builds did not count it
    rows.setdefault(key, []).append(tuple(float(f[k]) for k in ("seconds", "treeup", "part", "fastest", "exchange", "twice")))
median = lambda key, k: statistics.median(v[k] for v in rows[key])
print("| N | ranks x threads | version | seconds | single process, same threads a rank | speed-up | single process, all the ranks' threads | MPI cost | tree check and pass up, rank 0 | slowest rank's part | fastest rank's | gather, rank 0 | kernel evaluations repeated over the ranks |")
print("|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for (n, ranks, threads, mode) in sorted(rows):
    if mode == "single":
        continue
    key = (n, ranks, threads, mode)
    seconds = median(key, 0)
    alone = median((n, 1, threads, "single"), 0)
    same = median((n, 1, ranks * threads, "single"), 0)
    version = {"distributed": "this build", "whole-up": "whole pass up"}.get(mode, "before")
    print(f"| {n} | {ranks} x {threads} | {version} | {seconds:.3f} | {alone:.3f} | {alone / seconds:.2f} | {same:.3f} | "
          f"{seconds / same - 1:+.0%} | {median(key, 1):.3f} | {median(key, 2):.3f} | {median(key, 3):.3f} | {median(key, 4):.3f} | "
          f"{median(key, 5):+.1%} |")
PY
