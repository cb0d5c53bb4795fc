"""The rounding floor of vorlanix.quadrature (docs/quadrature.md): a
Gauss-Legendre product rule (n nodes in z, 2n equally spaced longitudes)
integrates every harmonic of degree <= 2n - 1 exactly, so its reported
errors up to that degree are the rounding of the harmonics and their sums.

    PYTHONPATH=build/python /usr/bin/python3 bench/quadratureRounding.py [DEGREE ...]
"""

import sys
import time

import numpy as np

import vorlanix


def product_rule(n):
    z, wz = np.polynomial.legendre.leggauss(n)
    phi = 2 * np.pi * (np.arange(2 * n) + 0.5) / (2 * n)
    zz, pp = np.meshgrid(z, phi, indexing="ij")
    rho = np.sqrt(1 - zz**2)
    points = np.stack([rho * np.cos(pp), rho * np.sin(pp), zz], axis=-1).reshape(-1, 3)
    weights = np.repeat(wz, 2 * n) * (np.pi / n)
    return points, weights


print("| degree L | points | worst error up to L | strength found | seconds |")
print("|---|---|---|---|---|")
for degree in [int(word) for word in sys.argv[1:]] or [50, 200]:
    n = (degree + 2) // 2
    points, weights = product_rule(n)
    start = time.perf_counter()
    result = vorlanix.quadrature(points, degree, weights)
    seconds = time.perf_counter() - start
    print(f"| {degree} | {len(points)} | {result.worst_error.max():.2e} | {result.strength} | {seconds:.1f} |")
