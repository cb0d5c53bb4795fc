#!/usr/bin/env python3
"""The scaling model of the direct sum's evaluation spread over MPI ranks, on paper.

It models the direct sum alone (--far-field off, and the direct finish):
the far field over ranks shares out at most 16 subtrees with the whole tree
on every rank, which this model does not describe (docs/performance-mpi.md).

One rank per node of c cores. An evaluation on P nodes takes

    T(P) = T_pairs / P * (1 + 32 P / N)     the blocks (32 rows each; a rank
                                             takes at most one block more
                                             than its share)
         + (P - 1) * alpha + (P - 1) / P * B / beta
                                             the gather (ring allgather)
         + s * N                             the work every rank repeats:
                                             L-BFGS's vectors, packing

with T_pairs = N (N - 1) / 2 * t / c the pair work of one node (t: seconds
per pair and core with all cores busy), B = 8 (3 N + N / 32 + P) bytes
gathered per evaluation (gradient rows, block sums, stop flags) and s the
seconds per point of the repeated work. The efficiency is
E(P) = T(1) / (P T(P)); the last column leaves the repeated work out, as
if L-BFGS's vectors were spread over the ranks too.

    bench/mpiScalingModel.py T_PAIR_NS S_NS
T_PAIR_NS: nanoseconds per pair and core (all cores busy), S_NS: nanoseconds
per point of the repeated work, both measured (bench/mpi.sh).
"""
import sys

CORES = 64
NETWORKS = [  # name, latency (s), bandwidth (bytes/s)
    ("InfiniBand HDR100 (2 us, 12 GB/s)", 2e-6, 12e9),
    ("10 Gb Ethernet (30 us, 1.1 GB/s)", 30e-6, 1.1e9),
]
NODES = [8, 16, 32, 64, 128, 256]
POINTS = [10**6, 10**7]


def times(n, p, t_pair, s, alpha, beta):
    pairs = n * (n - 1) / 2 * t_pair / CORES
    compute = pairs / p * (1 + 32 * p / n)
    gathered = 8 * (3 * n + n / 32 + p)
    comm = (p - 1) * alpha + (p - 1) / p * gathered / beta if p > 1 else 0.0
    repeated = s * n
    return compute, comm, repeated


def main():
    t_pair = float(sys.argv[1]) * 1e-9
    s = float(sys.argv[2]) * 1e-9
    for name, alpha, beta in NETWORKS:
        print(f"\n{name}, {CORES} cores a node, t = {t_pair * 1e9:.3g} ns a pair and core, "
              f"s = {s * 1e9:.3g} ns a point\n")
        print("| N | nodes P | compute (s) | gather (s) | repeated (s) | evaluation (s) | efficiency "
              "| without the repeated work |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for n in POINTS:
            c1, m1, r1 = times(n, 1, t_pair, s, alpha, beta)
            one = c1 + m1 + r1
            for p in NODES:
                c, m, r = times(n, p, t_pair, s, alpha, beta)
                total = c + m + r
                e = one / (p * total)
                spread = (c1 + m1) / (p * (c + m))
                print(f"| {n:.0e} | {p} | {c:.4g} | {m:.3g} | {r:.3g} | {total:.4g} | {e:.0%} "
                      f"| {spread:.0%} |")


if __name__ == "__main__":
    main()
