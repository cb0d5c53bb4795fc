#!/usr/bin/env bash
# One energy-and-gradient evaluation spread over MPI ranks on this machine,
# against the single-process engine, and the constants of the scaling model.
#   bench/mpi.sh [build-dir]        (default build-bench)
# MPI_BENCH_ROUNDS (default 5) rounds; each round runs every configuration
# once, in a random order, so that a busy spell of the shared machine spreads
# over all of them; the table gives medians of the evaluations of all rounds.
# MPI_BENCH_POINTS (default "20000 100000") the point counts.
# MPI_BENCH_CORES (default: all) the cores shared out: P ranks get
# MPI_BENCH_CORES / P threads each.
# MPI_BENCH_BEFORE: another build's mpiEvaluationBench, whose spread
# evaluations run in the same rounds (mode "before"), for a side-by-side
# comparison of two versions.
set -euo pipefail
build=${1:-build-bench}
rounds=${MPI_BENCH_ROUNDS:-5}
points=${MPI_BENCH_POINTS:-20000 100000}
cores=${MPI_BENCH_CORES:-$(nproc)}
before=${MPI_BENCH_BEFORE:-}
source "$(dirname "$0")/mpiCommon.sh"
mpiBenchBuild "$build" mpiEvaluationBench

# configuration: ranks threads mode (distributed, single, before)
configs=()
for ranks in 1 2 4; do
  threads=$((cores / ranks))
  configs+=("$ranks $threads distributed")
  configs+=("1 $((ranks * threads)) single")
  if [ -n "$before" ]; then configs+=("$ranks $threads before"); fi
done
mpiBenchLoad "before the runs"
for round in $(seq "$rounds"); do
  for n in $points; do
    evaluations=$(( n > 50000 ? 2 : n > 10000 ? 5 : 40 ))
    for config in $(printf '%s\n' "${configs[@]}" | sort -u | shuf | tr ' ' ':'); do
      IFS=: read -r ranks threads mode <<<"$config"
      program=$bench
      [ "$mode" = before ] && program=$before
      "${mpi[@]}" -n "$ranks" "$program" "$n" "$evaluations" "$threads" \
        $([ "$mode" = single ] && echo single) | sed "s/mode distributed/mode $mode/" >>"$out"
    done
  done
  mpiBenchLoad "round $round done"
done
repeated=$("$bench" 1000000 30 1 repeated)

python3 - "$out" "$cores" "$repeated" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    w = line.split()
    f = dict(zip(w[0::2], w[1::2]))
    key = (int(f["points"]), int(f["ranks"]), int(f["threads"]), f["mode"])
    rows.setdefault(key, []).append((float(f["seconds"]), float(f["compute"]), float(f["exchange"]),
                                     float(f["gather"]), float(f.get("received", "nan"))))
cores = int(sys.argv[2])
print("| N | ranks x threads | version | pairs/s (10^9) | single process, same threads | MPI cost | tiles (slowest rank) | after the slowest tiles | exchange, rank 0 | gather alone | received, most of any rank |")
print("|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
for (n, ranks, threads, mode), values in sorted(rows.items()):
    if mode == "single":
        continue
    pairs = n * (n - 1) / 2
    median = lambda k: statistics.median(v[k] for v in values)
    seconds, compute, exchange, gather, received = (median(k) for k in range(5))
    after = statistics.median(v[0] - v[1] for v in values)
    single = statistics.median(v[0] for v in rows[(n, 1, ranks * threads, "single")])
    version = "this build" if mode == "distributed" else "before"
    moved = "" if received != received else f"{8 * received / 1e6:.2f} MB"
    print(f"| {n} | {ranks} x {threads} | {version} | {pairs / seconds / 1e9:.2f} | {pairs / single / 1e9:.2f} | "
          f"{seconds / single - 1:+.1%} | {compute * 1e3:.2f} ms | {after * 1e3:.2f} ms | {exchange * 1e3:.2f} ms | "
          f"{gather * 1e3:.2f} ms | {moved} |")
all_cores = [k for k in rows if k[3] == "single" and k[2] == cores and k[0] == max(k[0] for k in rows)]
if all_cores:
    n = all_cores[0][0]
    seconds = statistics.median(v[0] for v in rows[all_cores[0]])
    t = cores * seconds / (n * (n - 1) / 2)
    print(f"\nper pair and core, all {cores} cores busy, N = {n}: {t * 1e9:.3f} ns")
print(sys.argv[3])
PY
