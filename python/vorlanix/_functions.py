"""The package's functions: signatures and docstrings of the Python layer
over the native module, results shaped like SciPy's."""

import functools
import inspect
import os

from . import _vorlanix
from ._progress import reporter
from ._results import OptimizeResult, hop_result, minimize_result, relax_result


def _path(path):
    """A str, bytes or os.PathLike name as the system takes it (bytes)."""
    return None if path is None else os.fsencode(os.fspath(path))


def _native_doc(native):
    """The native docstring without pybind11's signature lines."""
    lines = (native.__doc__ or "").splitlines()
    while lines and (lines[0].startswith(native.__name__ + "(") or not lines[0].strip()):
        lines.pop(0)
    return "\n".join(lines)


def _forwards(signature_of):
    """The native function of the same name, with the signature of the def
    it decorates and the native docstring."""
    native = getattr(_vorlanix, signature_of.__name__)

    @functools.wraps(signature_of, assigned=("__name__", "__qualname__"))
    def forward(*args, **kwargs):
        return native(*args, **kwargs)

    forward.__signature__ = inspect.signature(signature_of)
    forward.__doc__ = _native_doc(native)
    forward.__module__ = "vorlanix"
    return forward


def _watched(what, count, progress, callback, total=None):
    """The native callback: the caller's callback with an OptimizeResult of
    the state, and the progress shown. Returns it and a function that ends
    the progress."""
    shown = reporter(what, total) if progress else None
    if callback is None and shown is None:
        return None, lambda: None

    def watch(state):
        state = OptimizeResult(state)
        if shown is not None:
            shown.update(state[count], f"fun={state['fun']:.12g}")
        return callback(state) if callback is not None else False

    return watch, (shown.close if shown is not None else lambda: None)


def _long_call(native, convert, watch, done, *args, **kwargs):
    try:
        return convert(native(*args, callback=watch, **kwargs))
    except KeyboardInterrupt as interrupt:
        reached = getattr(interrupt, "result", None)
        if reached is not None:
            interrupt.result = convert(reached)
        raise
    finally:
        done()


_CALLBACK_DOC = """callback : callable, optional
    Called as ``callback(intermediate_result)`` {when}, with an
    OptimizeResult of the state reached ({fields}). Returning True (or
    raising StopIteration) ends the call normally, with the best point
    reached and status 99, message "stopped by the callback". The calls are
    the same for every thread count.
progress : bool
    Show the progress: a tqdm bar when tqdm is installed, otherwise a status
    line on standard error."""


def minimize(points, metric, method="prr", line_search="RSSEARCH", *, callback=None, progress=False):
    watch, done = _watched("it", "nit", progress, callback)
    return _long_call(_vorlanix.minimize, minimize_result, watch, done, points, metric, method, line_search)


minimize.__doc__ = """Minimise the energy over the angles with one of the program's methods.

Runs exactly what ``Vorlanix Np metric method line_search <file>`` runs on
the same points: the same configuration, energy and counts, bit for bit.

Parameters
----------
points : array_like, shape (N, 2)
    Angle pairs (longitude, latitude) in radians, N >= 1, no two points equal.
metric : str
    "L" (sum of -log(d^2/2)), "H" (1/d^2) or "G" (1/d^4), d the chord.
method : str
    "dfp", "bfgs", "pr", "prr", "fr" or "frr".
line_search : str
    "GOLDENSEARCH", "BSSEARCH", "SSEARCH" or "RSSEARCH".
""" + _CALLBACK_DOC.format(when="after every iteration", fields="x, fun, nit, nfev, njev") + """

Returns
-------
MinimizeResult
    x, fun (the value the command prints after "Object:"), jac (the
    gradient at x, shape (N, 2)), nit, nfev, njev (the three numbers of the
    command's report line), success, status, message, metric, method,
    line_search. ``energy`` and ``stop`` are aliases of fun and message.

Raises
------
ValueError
    Coincident points, an unknown word, a wrong shape or a value that is
    not finite, with the command's message.
MemoryError
    When dfp or bfgs cannot have their (2N)^2 matrix.
KeyboardInterrupt
    Ctrl-C stops the method after the iteration it is in, as the command
    does; the exception's attribute ``result`` holds the MinimizeResult.

Notes
-----
Runs without the GIL, on the threads of set_threads().
"""


def relax(points, metric, gtol=0.0, rtol=2e-7, maxiter=100000, *, callback=None, progress=False,
          far_field="auto"):
    watch, done = _watched("it", "nit", progress, callback)
    return _long_call(_vorlanix.relax, relax_result, watch, done, points, metric, gtol, rtol, maxiter,
                      far_field=far_field)


relax.__doc__ = """Relax a configuration to a local minimum with L-BFGS on the unit-vector engine.

Parameters
----------
points : array_like, shape (N, 3) or (N, 2)
    Unit vectors (each row of length 1 to within 1e-12), or angle pairs
    (longitude, latitude), N >= 1. The result has the same layout.
metric : str
    "L", "H", "G", "C" (1/d) or "s=<exponent>" (d^-s).
gtol, rtol : float
    It stops at the first point whose tangential gradient has a 2-norm below
    max(gtol, rtol * |energy| / sqrt(N)), or when the line search can make
    no progress at rounding level.
maxiter : int
    At most this many iterations.
""" + _CALLBACK_DOC.format(
    when="after every iteration", fields="x, fun, gradient_norm, nit, nfev"
) + """
far_field : {"auto", "on", "off"}
    Evaluate by the far field, a fast multipole method whose work grows as
    N (the energy within 1e-10 relative and the full gradient within 1e-8
    of its norm of the direct sum), as vorlanix-hop --far-field: "auto"
    from N = 50000 on (100000 for L), finished by the direct sum up to N = 100000. The
    tolerance is raised to the far field's gradient floor where that is
    above it; where the floor or the far field's error stops the relaxation
    above the tolerance, the far field's degree is raised by two (up to 18)
    and it goes on from there. The message says when the floor or the far
    field's error ended the relaxation.

Returns
-------
RelaxResult
    x, fun, gradient_norm (the 2-norm of the tangential gradient), nit,
    nfev, success (False for the iteration limit, a failed line search or
    the callback's stop), status, message (why it ended: "gradient below
    tolerance", "no further progress at rounding level", "iteration limit",
    ...), metric, and the gap fields as hop() has them. ``energy`` and
    ``stop`` are aliases of fun and message.

Raises
------
ValueError
    A wrong argument, with the command's message.
KeyboardInterrupt
    Ctrl-C ends it after the iteration it is in; the exception's attribute
    ``result`` holds the RelaxResult of the lowest point reached.

Notes
-----
Deterministic: the same bits for every thread count. Runs without the
GIL, on the threads of set_threads().
"""


def hop(points, metric, *, hops=None, seconds=None, target=None, stall_rounds=None, seed=1, walkers=16,
        temperature=None, replace_probability=0.25, replace_count=0, target_acceptance=0.5,
        sync_interval=10, patience=5, gtol=0.0, rtol=2e-7, maxiter=100000, checkpoint=None,
        resume=None, store=None, callback=None, progress=False):
    total = hops * walkers if hops is not None else None
    watch, done = _watched("hop", "hops", progress, callback, total)
    return _long_call(
        _vorlanix.hop, hop_result, watch, done, points, metric, hops=hops, seconds=seconds,
        target=target, stall_rounds=stall_rounds, seed=seed, walkers=walkers, temperature=temperature,
        replace_probability=replace_probability, replace_count=replace_count,
        target_acceptance=target_acceptance, sync_interval=sync_interval, patience=patience,
        gtol=gtol, rtol=rtol, maxiter=maxiter, checkpoint=_path(checkpoint), resume=_path(resume),
        store=_path(store),
    )


hop.__doc__ = """Basin hopping: a global search for the lowest minimum.

Each walker perturbs its current minimum (a random displacement of every
point, with a step adapted to keep the acceptance near target_acceptance, or
with probability replace_probability a re-placing of the replace_count points
of highest local energy), relaxes it (relax()) and accepts the new minimum by
the Metropolis rule at `temperature`. The walkers meet every sync_interval
hops; one whose best has not improved for `patience` meetings restarts from
the search's best. The same search as ``vorlanix-hop`` for the same
settings.

Parameters
----------
points : int or array_like
    A point count N, for which the first walkers (up to half) start from
    the icosahedral lattices of N and of the nearest sizes and from the
    spherical Fibonacci points, the others from uniform random starts
    drawn from the seed; or the start of every walker, (N, 3) unit vectors or
    (N, 2) angle pairs (the result then has that layout).
metric : str
    "L", "H", "G", "C" or "s=<exponent>".
hops, seconds, target, stall_rounds : optional
    Stops: hops per walker, wall time, an energy at or below which to stop,
    or a number of rounds (sync_interval hops of every walker) in a row that
    find no lower minimum. The first reached ends the search. Given none,
    the search stops after 10 such rounds, as vorlanix-hop does.
seed : int
walkers : int
    A fixed number, not the core count, so that a seed means one search
    everywhere: with a hop limit the result is the same, bit for bit, for
    every thread count.
temperature : float, optional
    Default: scaled to the metric and N.
replace_probability, replace_count, target_acceptance, sync_interval, patience
    The moves and meetings, as vorlanix-hop's options of those names.
gtol, rtol, maxiter
    The relaxations' stop, as in relax().
checkpoint : str, bytes or os.PathLike, optional
    Keep the whole search state in this file, at meetings at most every
    minute and at the end, in vorlanix-hop's --checkpoint format: either
    goes on from the other's file. A write that fails does not end the
    search; the last failure is told as a RuntimeWarning.
resume : str, bytes or os.PathLike, optional
    Go on from a checkpoint written with the same settings (the stops may
    differ): with a hop limit, the result is the one an uninterrupted search
    gives.
store : str, bytes or os.PathLike, optional
    A store of minima (open_store(), vorlanix-hop --db), created where there
    is none: given a point count, the first walkers start from its two
    lowest minima of N and its best of N - 1 and N + 1 (grown or shrunk to
    N), before the lattices; the distinct minima found are added to it at
    the end, also when the search is interrupted. Its best of N when the
    search began is the reference of best_known where it lies below the
    published value (best_known_source "store"). The same search and store
    as vorlanix-hop --db for the same options.
""" + _CALLBACK_DOC.format(
    when="at every meeting of the walkers",
    fields="x and fun of the best so far, hops over all walkers, best_hop, best_walker, "
    "nminima, restarts",
) + """

Returns
-------
HopResult
    x, fun (the lowest minimum found), nit and nfev (of all relaxations),
    success, status, message ("hop limit", "rounds without a lower
    minimum", "time limit", "target reached", "stopped by the callback"), hops (over all walkers), accepted,
    best_hop and best_walker (its first find), restarts, nminima and
    minima (the distinct minima, lowest first, as Minimum tuples),
    temperature, seconds, metric; best_known and best_known_source (the
    published best-known energy for the metric and N, "published" or
    "refined", from data/best-known-thomson.tsv: C for N = 2 to 200), gap
    (fun - best_known) and gap_relative (gap / best_known), the numbers of
    vorlanix-hop's "best known" and "gap" lines; all four None where no
    value is published; stored (with a store: a dict of how many minima it
    "added", "improved", "known" and "dropped"), else None.

Raises
------
ValueError
    A wrong setting, with the command's message for its option.
KeyboardInterrupt
    Ctrl-C ends it at the next hop or relaxation iteration; the exception's
    attribute ``result`` holds the HopResult so far.

Notes
-----
Runs without the GIL.
"""


def stats(points, svg=None, title=None, colour="neighbours", riesz=(), exact=False, energies=True,
          pairs=5, html=None, symmetry=True, symmetry_tolerance=1e-3):
    return _vorlanix.stats(points, _path(svg), title, colour, list(riesz), exact, energies, pairs, _path(html),
                           symmetry, symmetry_tolerance)


stats.__doc__ = _native_doc(_vorlanix.stats)


def _stats_writer(name):
    native = getattr(_vorlanix.Stats, name)

    def write(self, path, title=None, colour="neighbours"):
        return native(self, _path(path), title, colour)

    write.__name__ = write.__qualname__ = name
    write.__doc__ = _native_doc(native)
    return write


def _write_csv(self, path):
    return _vorlanix_write_csv(self, _path(path))


class _StoreSignatures:
    """The signatures of Store's methods."""

    def list(self, kind="", n=0, limit=0): ...

    def best(self, kind, n): ...

    def export(self, path, kind=None, n=0, id=None): ...

    def import_file(self, path, kind, relax=True): ...


def _store_method(signature_of):
    """Store's native method of the same name, with the signature of the def
    given and its path taken as every path is."""
    native = getattr(_vorlanix.Store, signature_of.__name__)
    signature = inspect.signature(signature_of)

    def method(self, *args, **kwargs):
        bound = signature.bind(self, *args, **kwargs)
        if "path" in bound.arguments:
            bound.arguments["path"] = _path(bound.arguments["path"])
        return native(*bound.args, **bound.kwargs)

    method.__name__ = signature_of.__name__
    method.__qualname__ = "Store." + signature_of.__name__
    method.__signature__ = signature
    method.__doc__ = _native_doc(native)
    return method


for _name in ("list", "best", "export", "import_file"):
    setattr(_vorlanix.Store, _name, _store_method(getattr(_StoreSignatures, _name)))

_vorlanix_write_csv = _vorlanix.Stats.write_csv
_write_csv.__doc__ = _native_doc(_vorlanix_write_csv)
_write_csv.__name__ = _write_csv.__qualname__ = "write_csv"
for _name in ("write_svg", "write_html"):
    setattr(_vorlanix.Stats, _name, _stats_writer(_name))
_vorlanix.Stats.write_csv = _write_csv


@_forwards
def read(path, n=None, format=None, weights=False, layout=None): ...


@_forwards
def write(path, points, format=None, weights=None): ...


@_forwards
def start(kind, n, m=0, k=0): ...


@_forwards
def uniform(n, seed=1): ...


@_forwards
def fibonacci(n): ...


@_forwards
def energy(points, metric, *, far_field="off"): ...


@_forwards
def gradient(points, metric, *, far_field="off"): ...


@_forwards
def energy_and_gradient(points, metric, *, far_field="off"): ...


@_forwards
def to_xyz(points): ...


@_forwards
def to_angles(points): ...


@_forwards
def set_threads(n): ...


@_forwards
def get_threads(): ...


@_forwards
def antipodal_points(directions): ...


@_forwards
def antipodal_energy(directions, metric="C"): ...


@_forwards
def antipodal_energy_and_gradient(directions, metric="C"): ...


@_forwards
def nearest_axis_angle(directions): ...


@_forwards
def real_harmonics(points, degree): ...
