#!/usr/bin/env bash
# Builds and runs bench/cartesianBench and prints the Markdown table of the
# unit-vector pair engine beside the exact engine, against one core's limit.
#   bench/cartesian.sh [build-dir]        (default build-bench)
# BENCH_REPETITIONS (default 5) sets the repetitions; they are interleaved at
# random, and the table quotes medians (the machine may be shared).
# CARTESIAN_ACCURACY=1 also runs bench/cartesianAccuracy (N = 1000, 10000).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
repetitions=${BENCH_REPETITIONS:-5}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANIX_BENCH=ON >/dev/null
cmake --build "$build" --target cartesianBench cartesianAccuracy >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/bench/cartesianBench" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3 \
  --benchmark_format=json >"$out/cartesian.json" 2>/dev/null

python3 - "$out/cartesian.json" <<'PY'
import json, re, statistics, sys

data = json.load(open(sys.argv[1]))
runs = {}
for b in data["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    name = re.sub(r"/(real_time|iterations:\d+).*$", "", b["run_name"])
    name = re.sub(r"/iterations:\d+", "", name)
    runs.setdefault(name, []).append(b)

def rate(name):
    return statistics.median(b["items_per_second"] for b in runs[name])

def seconds(name):
    return statistics.median(b["real_time"] for b in runs[name]) / 1e3  # ms

cores = data["context"]["num_cpus"]
words = ["L", "H", "G", "C", "s=3"]
# Per chunk of 4 lanes (4 pair terms, 2 unordered pairs, each pair is seen
# from both its rows): 4-lane additions/subtractions, multiplications,
# divisions, square roots, integer and logic operations of the loop, counted
# in pairRows.inc (s=3: the power's two polynomials and exponent split
# included).
ops = {"L": (8, 7, 1, 0, 6), "H": (9, 7, 1, 0, 0), "G": (9, 8, 1, 0, 0),
       "C": (9, 9.5, 0.5, 1, 0), "s=3": (48, 44, 2, 0, 15)}
addMul = rate("peak/kind:0")  # 4-lane operations per second, half of each
divide, root = rate("peak/kind:1"), rate("peak/kind:2")
clock = addMul / 4
print(f"One core's limit, measured (bench peak): {addMul / 2 / 1e9:.2f} G additions and as many "
      f"multiplications of 4 lanes per second side by side ({4 * addMul / 1e9:.1f} GFlop/s, no fused "
      f"multiply-add; at 2 + 2 a cycle that is a {clock / 1e9:.2f} GHz clock), "
      f"{divide / 1e9:.3f} G divisions ({clock / divide:.1f} cycles each) and {root / 1e9:.3f} G "
      f"square roots ({clock / root:.1f} cycles) of 4 lanes per second.")
print()
print("ns per unordered pair (N(N-1)/2 a evaluation), energy and gradient, medians. "
      "Flops: additions, multiplications, divisions and square roots per pair. "
      "Limit: the busiest unit of one core for those operations. "
      f"All threads = {cores}.")
print()
print("| Metric | Np | Exact engine, 1 thread | Engine, 1 thread | Exact / engine | Baseline path, 1 thread "
      "| Flops per pair | GFlop/s | Limit | Limit / engine | Engine, all threads | Speed-up |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for m, word in enumerate(words):
    add, mul, div, sqrt, other = ops[word]
    chunkSeconds = max(add / (addMul / 2), mul / (addMul / 2), (add + mul + other) / addMul,
                       div / divide + sqrt / root)
    limit = chunkSeconds / 2 * 1e9
    flops = 2 * (add + mul + div + sqrt)
    for n in (1000, 4000, 16000):
        one = 1e9 / rate(f"engine/Np:{n}/metric:{m}/threads:1/path:0")
        all_ = 1e9 / rate(f"engine/Np:{n}/metric:{m}/threads:0/path:0")
        exactName = f"exact/Np:{n}/metric:{m}/threads:1"
        exact = f"{1e9 / rate(exactName):.1f}" if exactName in runs else ""
        ratio = f"{(1e9 / rate(exactName)) / one:.0f}" if exactName in runs else ""
        baseName = f"engine/Np:{n}/metric:{m}/threads:1/path:1"
        base = f"{1e9 / rate(baseName):.2f}" if baseName in runs else ""
        print(f"| {word} | {n} | {exact} | {one:.2f} | {ratio} | {base} | {flops:.0f} | "
              f"{flops / one:.1f} | {limit:.2f} | {limit / one:.2f} | {all_:.3f} | {one / all_:.1f} |")
print()
print("Exact engine on all threads, Np = 4000: " + ", ".join(
    f"{'LHG'[m]} {1e9 / rate(f'exact/Np:4000/metric:{m}/threads:0'):.2f} ns" for m in range(3)) + " per pair.")
for n in (1000, 4000):
    rule = 1e9 / rate(f"engine/Np:{n}/metric:1/threads:-1/path:0")
    one = 1e9 / rate(f"engine/Np:{n}/metric:1/threads:1/path:0")
    print(f"H, Np = {n}, the thread rule's team (the default): {rule:.3f} ns per pair, "
          f"{one / rule:.1f} x one thread.")
for m, word in ((1, "H"), (0, "L")):
    name = f"engine/Np:100000/metric:{m}/threads:0/path:0"
    print(f"Np = 100000 ({100000 * 99999 // 2:.2e} pairs), {word}, all threads: one evaluation "
          f"{seconds(name):.2f} s ({1e9 / rate(name):.3f} ns per pair).")
PY

if [[ "${CARTESIAN_ACCURACY:-0}" == 1 ]]; then
  echo
  "$build/bench/cartesianAccuracy" 1000 10000
fi
