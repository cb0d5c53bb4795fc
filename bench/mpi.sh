#!/usr/bin/env bash
# One energy-and-gradient evaluation spread over MPI ranks on this machine,
# against the single-process engine, and the constants of the scaling model.
#   bench/mpi.sh [build-dir]        (default build-bench)
# MPI_BENCH_ROUNDS (default 5) rounds; each round runs every configuration
# once, in a random order, so that a busy spell of the shared machine spreads
# over all of them; the table gives medians of the evaluations of all rounds.
# MPI_BENCH_POINTS (default "20000 100000") the point counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${MPI_BENCH_ROUNDS:-5}
points=${MPI_BENCH_POINTS:-20000 100000}
cores=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANIX_BENCH=ON >/dev/null
cmake --build "$build" --target mpiEvaluationBench >/dev/null
bench="$build/bench/mpiEvaluationBench"
# CI and containers run as root; ranks bind to no core, so that each rank's
# threads may use the cores it is given; loopback only.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mpi=(mpiexec --bind-to none --mca btl self,vader --mca btl_vader_single_copy_mechanism none)

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# configuration: ranks threads mode
configs=()
for ranks in 1 2 4; do
  threads=$((cores / ranks))
  configs+=("$ranks $threads distributed")
  configs+=("1 $((ranks * threads)) single")
done
for round in $(seq "$rounds"); do
  for n in $points; do
    evaluations=$(( n > 50000 ? 2 : 5 ))
    for config in $(printf '%s\n' "${configs[@]}" | sort -u | shuf | tr ' ' ':'); do
      IFS=: read -r ranks threads mode <<<"$config"
      "${mpi[@]}" -n "$ranks" "$bench" "$n" "$evaluations" "$threads" \
        $([ "$mode" = single ] && echo single) >>"$out"
    done
  done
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
                                     float(f["gather"])))
cores = int(sys.argv[2])
print("| N | ranks x threads | pairs/s (10^9) | single process, same threads | MPI cost | blocks (slowest rank) | exchange, rank 0 | gather alone | gathered |")
print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
for (n, ranks, threads, mode), values in sorted(rows.items()):
    if mode != "distributed":
        continue
    pairs = n * (n - 1) / 2
    seconds = statistics.median(v[0] for v in values)
    single = statistics.median(v[0] for v in rows[(n, 1, ranks * threads, "single")])
    compute = statistics.median(v[1] for v in values)
    exchange = statistics.median(v[2] for v in values)
    gather = statistics.median(v[3] for v in values)
    gathered = 8 * (3 * n + (n + 31) // 32 + ranks)
    print(f"| {n} | {ranks} x {threads} | {pairs / seconds / 1e9:.2f} | {pairs / single / 1e9:.2f} | "
          f"{seconds / single - 1:+.1%} | {compute:.3f} s | {exchange * 1e3:.1f} ms | "
          f"{gather * 1e3:.2f} ms | {gathered / 1e6:.2f} MB |")
all_cores = [k for k in rows if k[3] == "single" and k[2] == cores and k[0] == max(k[0] for k in rows)]
if all_cores:
    n = all_cores[0][0]
    seconds = statistics.median(v[0] for v in rows[all_cores[0]])
    t = cores * seconds / (n * (n - 1) / 2)
    print(f"\nper pair and core, all {cores} cores busy, N = {n}: {t * 1e9:.3f} ns")
print(sys.argv[3])
PY
