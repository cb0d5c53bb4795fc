#!/usr/bin/env python3
"""energy() from Python against the same evaluation from C++, side by side.

    PYTHONPATH=build/python /usr/bin/python3 bench/pythonEnergy.py BENCH_BUILD [N] [ROUNDS] [CALLS]

BENCH_BUILD is a build with -DVORLANIX_BENCH=ON (for energyCallTiming); the
module comes from PYTHONPATH. For each case, ROUNDS rounds alternate CALLS
timed calls from Python (vorlanix.energy on the command's random start) with
CALLS calls of the same evaluation in a C++ process (energyCallTiming), so
that a busy spell of the shared machine falls on both alike. Prints the
median time of a call on each side and their ratio, and checks that both
computed the same energy, to the bit.
"""

import os
import statistics
import subprocess
import sys
import time

import vorlanix

CASES = [  # (label, metric, layout)
    ("exact H, (N, 2) angles", "H", "angles"),
    ("exact L, (N, 2) angles", "L", "angles"),
    ("unit vectors C, (N, 3)", "C", "xyz"),
]


def python_calls(points, metric, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        vorlanix.energy(points, metric)
        times.append(time.perf_counter() - start)
    return times


def cpp_calls(program, n, metric, layout, calls):
    arguments = [program, str(n), metric, str(calls)] + (["xyz"] if layout == "xyz" else [])
    lines = subprocess.run(arguments, check=True, capture_output=True, text=True).stdout.split()
    return float(lines[0]), [float(t) for t in lines[1:]]


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    calls = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    program = os.path.join(build, "bench", "energyCallTiming")
    threads = os.environ.get("OMP_NUM_THREADS", "all")
    print(f"N = {n}, threads: {threads}, {rounds} rounds of {calls} calls on each side")
    print("| case | Python, ms | C++, ms | Python / C++ |")
    print("|---|---:|---:|---:|")
    for label, metric, layout in CASES:
        points = vorlanix.start("R", n)
        if layout == "xyz":
            points = vorlanix.to_xyz(points)
        python_times, cpp_times = [], []
        for _ in range(rounds):
            python_times += python_calls(points, metric, calls)
            energy, times = cpp_calls(program, n, metric, layout, calls)
            cpp_times += times
        assert energy == vorlanix.energy(points, metric), (label, energy)
        py, cpp = statistics.median(python_times), statistics.median(cpp_times)
        print(f"| {label} | {py * 1e3:.3f} | {cpp * 1e3:.3f} | {py / cpp:.3f} |")


if __name__ == "__main__":
    main()
