#!/usr/bin/env bash
# The unit-vector engine beside a practitioner's full-row OpenMP peer
# (bench/fullRowPeer.cpp, -O3 -march=native -ffast-math, libLBFGS m = 6), side
# by side in one run, and prints the Markdown tables of docs/performance.md:
#   1. one evaluation (energy and gradient) on 1 and on all cores, N = 1000,
#      4000, 16000: seconds, the speed-up over one core, beside the ideal;
#   2. whole relaxations from the same start (the same stop test), N = 2000
#      and 4000 (PEER_RELAX_SIZES), on 1 thread and on all.
#   bench/peer.sh [build-dir]        (default build-bench)
# PEER_REPETITIONS (default 3) sets the repetitions, interleaved (ours, the
# peer, then the other way round); the tables quote medians, and the load
# average at the start and the end of the run. PEER_METRICS (default "H C")
# sets the metrics.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
repetitions=${PEER_REPETITIONS:-3}
metrics=${PEER_METRICS:-H C}
relaxSizes=${PEER_RELAX_SIZES:-2000 4000}
cores=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANIX_BENCH=ON >/dev/null
cmake --build "$build" --target relaxBench fullRowPeer >/dev/null
ours=$build/bench/relaxBench
peer=$build/bench/fullRowPeer
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# Runs ours and the peer on the same work, in turn (ours first in even
# repetitions, the peer first in odd ones), a line each into the results:
# an evaluation's seconds, a relaxation's whole line (told on stderr too).
#   sideBySide REPETITION evaluate|relax METRIC N THREADS ARGUMENT
sideBySide() {
  local repetition=$1 task=$2 metric=$3 n=$4 threads=$5 argument=$6 who program line
  local order=(ours peer)
  if [ $((repetition % 2)) -eq 1 ]; then order=(peer ours); fi
  for who in "${order[@]}"; do
    program=$ours
    if [ "$who" = peer ]; then program=$peer; fi
    line=$("$program" "$task" "$n" "$metric" "$threads" "$argument")
    if [ "$task" = evaluate ]; then
      line=${line%% *}
    else
      echo "$metric $n $threads $who: $line" >&2
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$task" "$metric" "$n" "$threads" "$who" "$line" >>"$results"
  done
}

loadStart=$(cut -d' ' -f1-3 /proc/loadavg)
# evaluations: N -> repetitions of one evaluation (about a second of work)
declare -A evaluations=([1000]=400 [4000]=40 [16000]=4)
for ((r = 0; r < repetitions; ++r)); do
  for metric in $metrics; do
    for n in 1000 4000 16000; do
      for threads in 1 "$cores"; do
        sideBySide "$r" evaluate "$metric" "$n" "$threads" "${evaluations[$n]}"
      done
    done
    for n in $relaxSizes; do
      for threads in 1 "$cores"; do
        sideBySide "$r" relax "$metric" "$n" "$threads" 7
      done
    done
  done
done
loadEnd=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$results" "$cores" "$loadStart" "$loadEnd" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
cores = int(sys.argv[2])
evaluate, relax = {}, {}
for kind, metric, n, threads, who, value in rows:
    key = (metric, int(n), int(threads), who)
    if kind == "evaluate":
        evaluate.setdefault(key, []).append(float(value))
    else:
        fields = value.split()
        relax.setdefault(key, []).append(dict(zip(fields[::2], fields[1::2])))

print(f"{cores} cores; load average (1, 5, 15 min) {sys.argv[3]} at the start, {sys.argv[4]} at the end.")
print()
print("One evaluation, energy and gradient, milliseconds (medians), and the speed-up of all cores over one:")
print()
print("| Metric | N | Ours, 1 | Ours, all | Speed-up | Peer, 1 | Peer, all | Peer's speed-up | Ideal | Peer / ours, 1 | Peer / ours, all |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
metrics = sorted({k[0] for k in evaluate}, key=lambda m: "LHGC".find(m) if m in "LHGC" else 9)
for metric in metrics:
    for n in sorted({k[1] for k in evaluate if k[0] == metric}):
        t = {(th, who): statistics.median(evaluate[(metric, n, th, who)]) * 1e3
             for (m, nn, th, who) in evaluate if m == metric and nn == n}
        o1, oa, p1, pa = t[(1, "ours")], t[(cores, "ours")], t[(1, "peer")], t[(cores, "peer")]
        print(f"| {metric} | {n} | {o1:.3f} | {oa:.3f} | {o1 / oa:.1f} | {p1:.3f} | {pa:.3f} | "
              f"{p1 / pa:.1f} | {cores} | {p1 / o1:.2f} | {pa / oa:.2f} |")
print()
print("Whole relaxations from the same start (seed 7), seconds (medians), iterations and the energy reached:")
print()
print("| Metric | N | Threads | Ours | Iterations | Energy | Peer | Iterations | Energy | Peer / ours |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for (metric, n, threads, who) in sorted(relax, key=lambda k: ("LHGC".find(k[0]), k[1], k[2])):
    if who != "ours":
        continue
    o, p = relax[(metric, n, threads, "ours")], relax[(metric, n, threads, "peer")]
    os_ = statistics.median(float(r["seconds"]) for r in o)
    ps = statistics.median(float(r["seconds"]) for r in p)
    print(f"| {metric} | {n} | {threads} | {os_:.2f} | {o[0]['iterations']} | {float(o[0]['energy']):.10g} | "
          f"{ps:.2f} | {p[0]['iterations']} | {float(p[0]['energy']):.10g} | {ps / os_:.2f} |")
PY
