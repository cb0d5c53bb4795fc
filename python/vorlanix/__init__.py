"""Low-energy point sets on the unit sphere: the Vorlanix library on NumPy arrays.

Configurations are NumPy arrays, either (N, 2) angle pairs (longitude,
latitude) in radians, as the program and its files hold them, or (N, 3) unit
vectors. The layout chooses the engine:

- (N, 2): the program's own evaluation and methods. energy(), gradient()
  and minimize() give the same bits as the command ``Vorlanix`` for the same
  points (metrics L, H, G).
- (N, 3): the unit-vector engine, for L, H, G, C (1/d) and any Riesz
  exponent "s=<value>"; deterministic for every thread count.

Functions: read, write, start, uniform, fibonacci, energy, gradient,
energy_and_gradient, minimize, relax, hop, to_xyz, to_angles, stats,
set_threads, get_threads.

Direction sets (every direction d stands for the axis {d, -d}):
antipodal_points, antipodal_energy, antipodal_energy_and_gradient,
nearest_axis_angle, find_directions, split_directions, order_directions, choose_polarity.
Quadrature: quadrature, real_harmonics, fit_weights. Their results are dicts whose keys
are also attributes. Long calls release the GIL; Ctrl-C ends minimize,
relax and hop after the iteration it is in, with KeyboardInterrupt (its
``result`` attribute holds what was reached).
"""

from . import _vorlanix
from ._functions import (
    antipodal_energy,
    antipodal_energy_and_gradient,
    antipodal_points,
    energy,
    energy_and_gradient,
    get_threads,
    gradient,
    hop,
    minimize,
    nearest_axis_angle,
    read,
    real_harmonics,
    relax,
    set_threads,
    start,
    stats,
    to_angles,
    to_xyz,
    uniform,
    fibonacci,
    write,
)
from ._results import HopResult, MinimizeResult, Minimum, OptimizeResult, RelaxResult
from ._vorlanix import Stats, Store, __version__


class Result(dict):
    """A dict of named results whose keys are also attributes."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __dir__(self):
        return list(self.keys())


def _results(signature_of):
    """The native function of the same name, its dict result a Result, with
    the signature of the def it decorates."""
    import functools
    import inspect

    from ._functions import _native_doc

    native = getattr(_vorlanix, signature_of.__name__)

    @functools.wraps(signature_of, assigned=("__name__", "__qualname__"))
    def wrapped(*args, **kwargs):
        result = native(*args, **kwargs)
        for key in ("parts",):
            if key in result:
                result[key] = [Result(part) for part in result[key]]
        if "union" in result:
            result["union"] = Result(result["union"])
        return Result(result)

    wrapped.__signature__ = inspect.signature(signature_of)
    wrapped.__doc__ = _native_doc(native)
    return wrapped


@_results
def find_directions(n, metric="C", *, hops=20, walkers=16, seed=1, seconds=None): ...


@_results
def split_directions(sizes, metric="C", *, weights=None, starts=16, reference_starts=4, seed=1): ...


@_results
def order_directions(directions, metric="C", *, first_choices=32, seed=1): ...


@_results
def choose_polarity(directions, metric="C", *, starts=16, trials=1000, seed=1): ...


@_results
def quadrature(points, degree, weights="equal", *, tolerance=1e-10): ...



def fit_weights(points, degree, *, tolerance=1e-10):
    """Weights that integrate every harmonic up to `degree` exactly, where the points allow it.

    Of all such weights, the nearest to equal ones: the minimum-norm
    correction of 4 pi / N by least squares (NumPy's lstsq). Exactness needs
    at least (degree + 1)^2 points in general position; where the points do
    not allow it the result is the least-squares fit, and `strength` says
    how far it is exact.

    Parameters
    ----------
    points : array_like, shape (N, 3)
        Unit vectors.
    degree : int
        The largest degree, >= 0.
    tolerance : float
        The largest error of a degree integrated exactly, as quadrature().

    Returns
    -------
    Result
        weights (N,), strength and worst_error (quadrature() with these
        weights), min_weight (weights may come out negative for badly
        spread points).

    Raises
    ------
    ValueError
        As quadrature().

    Examples
    --------
    >>> fitted = vorlanix.fit_weights(vorlanix.fibonacci(100), 6)
    >>> fitted.strength >= 6
    True
    """
    import numpy as np

    harmonics = real_harmonics(points, degree)  # (N, (degree + 1)^2)
    count = harmonics.shape[0]
    equal = np.full(count, 4 * np.pi / count)
    integrals = np.zeros(harmonics.shape[1])
    integrals[0] = 2 * np.sqrt(np.pi)
    correction = np.linalg.lstsq(harmonics.T, integrals - harmonics.T @ equal, rcond=None)[0]
    weights = equal + correction
    errors = quadrature(points, degree, weights, tolerance=tolerance)
    return Result(weights=weights, strength=errors.strength, worst_error=errors.worst_error,
                  min_weight=float(weights.min()))



def open_store(path, write=False):
    """Open a store of minima: one SQLite file, as vorlanix-hop --db keeps it.

    Parameters
    ----------
    path : str, bytes or os.PathLike
    write : bool
        Open it for writing, creating it where there is none.

    Returns
    -------
    Store
        With list, best, export and import_file.

    Raises
    ------
    RuntimeError
        A file that is no store (refused with one line), a store of a later
        schema, or one that cannot be opened.

    Examples
    --------
    >>> store = vorlanix.open_store("minima.db", write=True)  # doctest: +SKIP
    >>> store.best("C", 12)["point_group"]  # doctest: +SKIP
    'Ih'
    """
    from ._functions import _path

    return _vorlanix.open_store(_path(path), write)


__all__ = [
    "Store",
    "open_store",
    "OptimizeResult",
    "Result",
    "antipodal_energy",
    "antipodal_energy_and_gradient",
    "antipodal_points",
    "choose_polarity",
    "find_directions",
    "fit_weights",
    "nearest_axis_angle",
    "order_directions",
    "quadrature",
    "real_harmonics",
    "split_directions",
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
    "fibonacci",
    "write",
]
