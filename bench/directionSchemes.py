"""Ratios of the direction-set tasks for docs/directions.md:

    PYTHONPATH=build/python /usr/bin/python3 bench/directionSchemes.py

Every ratio is an antipodal energy over that of a relaxed set of the same
size (the lowest of 4 relaxations from seeded uniform starts for the
splits, one relaxation for the prefixes). All runs are seeded: the table
comes out the same on every run and thread count.
"""

import time

import numpy as np

import vorlanix


def row(name, result, seconds):
    parts = " / ".join(f"{p.ratio:.5f}" for p in result.parts)
    print(f"| {name} | {parts} | {result.union.ratio:.6f} | {seconds:.2f} |")


def cut(directions, sizes, reference):
    """A ready-made set cut into consecutive parts, judged like a split."""
    first, ratios = 0, []
    for n in sizes:
        part = directions[first:first + n]
        ratios.append(vorlanix.antipodal_energy(part) / reference[n])
        first += n
    return ratios


print("| scheme | parts' ratios | union's ratio | seconds |")
print("|---|---|---|---|")
for sizes in ([20, 20, 20], [30, 30, 30]):
    n = sum(sizes)
    for weights, label in ((None, "1 1 1 1"), ([1, 1, 1, 0.5], "1 1 1 0.5"), ([1, 1, 1, 2], "1 1 1 2")):
        start = time.perf_counter()
        result = vorlanix.split_directions(sizes, weights=weights)
        row(f"{n} = {'+'.join(map(str, sizes))}, weights {label}", result, time.perf_counter() - start)

    # Baselines: the best set of n directions cut into parts as it comes,
    # and in the order of order_directions.
    found = vorlanix.find_directions(n)
    split = vorlanix.split_directions(sizes)
    reference = {p.size: p.reference for p in split.parts}
    whole = found.energy / split.union.reference
    ordered = vorlanix.order_directions(found.directions)
    for name, directions in (("as found", found.directions), ("ordered", ordered.directions)):
        ratios = cut(directions, sizes, reference)
        print(f"| {n} relaxed, cut {name} | {' / '.join(f'{r:.5f}' for r in ratios)} | {whole:.6f} | |")
    print(f"| {n} relaxed, ordered: worst prefix ratio | {ordered.worst_ratio:.5f} "
          f"(prefix {int(np.argmax(ordered.prefix_ratio)) + 1}) | | |")
    polarity = vorlanix.choose_polarity(found.directions)
    print(f"| {n} relaxed, polarity: unipolar energy / best of 1000 random signs "
          f"| {polarity.ratio_to_best_random:.5f} | | |")
