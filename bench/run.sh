#!/usr/bin/env bash
# Builds the benchmarks, runs them and prints the Markdown tables.
#   bench/run.sh [build-dir]        (default build-bench)
# BENCH_REPETITIONS (default 7) sets the repetitions. The machine may be
# shared: the repetitions of all benchmarks are interleaved at random, so that
# a busy spell spreads over all of them, and the tables quote medians. Other
# jobs can only slow a repetition down, so the speed-ups are also given from
# the fastest repetition of each benchmark, the nearest to an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
repetitions=${BENCH_REPETITIONS:-7}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANIX_BENCH=ON >/dev/null
cmake --build "$build" --target energyBench hessianBench >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for program in energyBench hessianBench; do
  "$build/bench/$program" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3 \
    --benchmark_min_warmup_time=0.1 \
    --benchmark_format=json \
    >"$out/$program.json" 2>/dev/null
done

python3 - "$out/energyBench.json" "$out/hessianBench.json" <<'PY'
import json, re, statistics, sys

def repetitions(path):
    """Rates of every repetition by benchmark; a list keeps its keys' values."""
    rows = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = re.sub(r"/real_time.*$", "", b["run_name"])
        rows.setdefault(name, []).append(b)
    return rows

def summary(path, pick):
    """Rates by benchmark, `pick` (median or max) of its repetitions."""
    return {name: {key: pick([b[key] for b in runs])
                   for key in ("items_per_second", "bytes_per_second") if key in runs[0]}
            for name, runs in repetitions(path).items()}

energy = summary(sys.argv[1], statistics.median)
fastest = summary(sys.argv[1], max)
hessian = summary(sys.argv[2], statistics.median)
context = json.load(open(sys.argv[1]))["context"]
metrics = "LHG"

def rate(name, rows=energy):
    return rows[name]["items_per_second"] / 1e6

print(f"Pairs per second (millions), medians; all threads = {context['num_cpus']}. "
      "Time vs floor: the evaluation's time over the floor's, one thread. "
      "Speed-up: all threads over one, from the medians and from the fastest "
      "repetitions. Floor speed-up: what the machine gives the bare arithmetic "
      "on all threads.")
print()
print("| Evaluation | Np | Metric | Floor, 1 thread | 1 thread | Time vs floor "
      "| Floor, all threads | All threads | Speed-up | Speed-up, fastest "
      "| Floor speed-up | Floor speed-up, fastest |")
print("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for kind in ("F", "G"):
    for n in (500, 2000, 8000):
        for m in range(3):
            evaluation = f"evaluate{kind}/Np:{n}/metric:{m}"
            floorMetric = 0 if (kind == "F" and m == 0) else 1
            floor = f"floor{kind}/Np:{n}/metric:{floorMetric}"
            one, all_ = rate(f"{evaluation}/threads:1"), rate(f"{evaluation}/threads:0")
            floor1, floorAll = rate(f"{floor}/threads:1"), rate(f"{floor}/threads:0")
            speedUp = rate(f"{evaluation}/threads:0", fastest) / rate(f"{evaluation}/threads:1", fastest)
            floorUp = rate(f"{floor}/threads:0", fastest) / rate(f"{floor}/threads:1", fastest)
            print(f"| evaluate{kind} | {n} | {metrics[m]} | {floor1:.1f} | {one:.1f} | "
                  f"{floor1 / one:.2f} | {floorAll:.1f} | {all_:.1f} | {all_ / one:.1f} | "
                  f"{speedUp:.1f} | {floorAll / floor1:.1f} | {floorUp:.1f} |")
print()
rescues = {name: statistics.median([b.get("rescues", 0.0) for b in runs])
           for name, runs in repetitions(sys.argv[1]).items() if name.startswith("evaluate")}
most = max(rescues, key=rescues.get)
print(f"Rescues (pieces computed again because their claimant was late), per evaluation, "
      f"medians: {sum(1 for r in rescues.values() if r > 0)} of {len(rescues)} evaluations "
      f"had any; most: {rescues[most]:.2f} in {most}.")
print()
print("Passes over the inverse Hessian at dim = 4000 (a 128 MB matrix), "
      "GB/s of the matrix (a correction reads and writes it), medians.")
print()
print("Time vs plain read: the pass's time over that of a plain read of the "
      "matrix on the same threads.")
print()
print("| Pass | 1 thread | Time vs plain read | All threads | Time vs plain read |")
print("|---|---:|---:|---:|---:|")
def gbs(name):
    return hessian[name]["bytes_per_second"] / 1e9
read1 = gbs("plainRead/threads:1")
readAll = gbs("plainRead/threads:0")
for label, name in (("plain read", "plainRead"), ("direction = -H gx", "direction"),
                    ("hy = H y", "hessianTimes"), ("DFP correction", "dfpCorrection"),
                    ("BFGS correction", "bfgsCorrection")):
    one = gbs(f"{name}/threads:1")
    all_ = gbs(f"{name}/threads:0")
    print(f"| {label} | {one:.1f} | {read1 / one:.2f}x | {all_:.1f} | {readAll / all_:.2f}x |")
PY
