"""Low-energy point sets on the unit sphere: the Vorlanix library on NumPy arrays.

Configurations are NumPy arrays, either (N, 2) angle pairs (longitude,
latitude) in radians, as the program and its files hold them, or (N, 3) unit
vectors. The layout chooses the engine:

- (N, 2): the program's own evaluation and methods. energy(), gradient()
  and minimize() give the same bits as the command ``Vorlanix`` for the same
  points (metrics L, H, G).
- (N, 3): the unit-vector engine, for L, H, G, C (1/d) and any Riesz
  exponent "s=<value>"; deterministic for every thread count.

Functions: read, write, start, uniform, energy, gradient,
energy_and_gradient, minimize, relax, hop, to_xyz, to_angles, stats,
set_threads, get_threads. Long calls release the GIL; Ctrl-C ends minimize,
relax and hop after the iteration it is in, with KeyboardInterrupt (its
``result`` attribute holds what was reached).
"""

from ._vorlanix import (
    HopResult,
    MinimizeResult,
    Minimum,
    RelaxResult,
    Stats,
    energy,
    energy_and_gradient,
    get_threads,
    gradient,
    hop,
    minimize,
    read,
    relax,
    set_threads,
    start,
    stats,
    to_angles,
    to_xyz,
    uniform,
    write,
)

__all__ = [
    "HopResult",
    "MinimizeResult",
    "Minimum",
    "RelaxResult",
    "Stats",
    "energy",
    "energy_and_gradient",
    "get_threads",
    "gradient",
    "hop",
    "minimize",
    "read",
    "relax",
    "set_threads",
    "start",
    "stats",
    "to_angles",
    "to_xyz",
    "uniform",
    "write",
]
