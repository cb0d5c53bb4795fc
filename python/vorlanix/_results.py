"""Results shaped like scipy.optimize.OptimizeResult."""

from typing import NamedTuple

import numpy as np


class OptimizeResult(dict):
    """A dict of results whose keys are also attributes, as SciPy's.

    ``x``, ``fun``, ``nit``, ``nfev``, ``success``, ``status`` and
    ``message`` as ``scipy.optimize`` names them, with this package's own
    fields beside them. ``energy`` and ``stop``, the names of earlier
    releases, stand for ``fun`` and ``message``. It pickles as a dict does.
    """

    _aliases = {"energy": "fun", "stop": "message"}
    # The fields of the one-line repr, in their order.
    _headline = ("fun", "nit", "nfev", "success", "message")

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        self[name] = value

    def __delattr__(self, name):
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __missing__(self, key):
        if key in self._aliases:
            return self[self._aliases[key]]
        raise KeyError(key)

    def __contains__(self, key):
        return dict.__contains__(self, key) or (
            key in self._aliases and dict.__contains__(self, self._aliases[key])
        )

    def get(self, key, default=None):
        return self[key] if key in self else default

    def __dir__(self):
        return sorted(set(dir(type(self))) | set(self.keys()) | set(self._aliases))

    def __repr__(self):
        x = self.get("x")
        head = [f"N={len(x)}"] if x is not None else []
        if "metric" in self:
            head.append(f"metric={self['metric']!r}")
        shown = head + [f"{key}={self[key]!r}" for key in self._headline if key in self]
        return f"{type(self).__name__}({', '.join(shown)})"

    def describe(self):
        """Every field, one per line, as SciPy prints its results."""
        width = max(map(len, self.keys()), default=0)
        lines = []
        for key, value in self.items():
            text = (np.array2string(value, threshold=12, prefix=" " * (width + 2))
                    if isinstance(value, np.ndarray) else repr(value))
            lines.append(f"{key.rjust(width)}: {text}")
        return "\n".join(lines)

    def __reduce__(self):
        return (type(self), (dict(self),))


class MinimizeResult(OptimizeResult):
    """The result of minimize()."""


class RelaxResult(OptimizeResult):
    """The result of relax()."""


class HopResult(OptimizeResult):
    """The result of hop()."""

    _headline = ("fun", "best_hop", "hops", "nminima", "success", "message")


class Minimum(NamedTuple):
    """A distinct minimum of a search."""

    energy: float
    first_hop: int
    first_walker: int
    hits: int


# The stop reasons of the native calls: SciPy's status and success. 99 is
# SciPy's status for a call its callback ended.
_STATUS = {
    "the method's stop test": (0, True),
    "gradient below tolerance": (0, True),
    "no further progress at rounding level": (0, True),
    "hop limit": (0, True),
    "rounds without a lower minimum": (0, True),
    "target reached": (0, True),
    "time limit": (0, True),
    "iteration limit": (1, False),
    "line search failed": (2, False),
    "interrupted": (3, False),
    "stopped by the callback": (99, False),
}


def _status(stop):
    return _STATUS.get(stop, (4, False))


def _gap_to_best_known(native):
    return {key: getattr(native, key) for key in ("best_known", "best_known_source", "gap", "gap_relative")}


def minimize_result(native):
    from ._vorlanix import gradient

    status, success = _status(native.stop)
    return MinimizeResult(
        x=native.x, fun=native.energy, jac=gradient(native.x, native.metric), nit=native.nit,
        nfev=native.nfev, njev=native.njev, success=success, status=status, message=native.stop,
        metric=native.metric, method=native.method, line_search=native.line_search,
    )


def relax_result(native):
    status, success = _status(native.stop)
    return RelaxResult(
        x=native.x, fun=native.energy, gradient_norm=native.gradient_norm, nit=native.nit,
        nfev=native.nfev, success=native.success, status=status, message=native.stop,
        metric=native.metric, **_gap_to_best_known(native),
    )


def hop_result(native):
    status, success = _status(native.stop)
    minima = [Minimum(m.energy, m.first_hop, m.first_walker, m.hits) for m in native.minima]
    return HopResult(
        x=native.x, fun=native.energy, nit=native.nit, nfev=native.nfev, success=success,
        status=status, message=native.stop, hops=native.hops, accepted=native.accepted,
        best_hop=native.best_hop, best_walker=native.best_walker, restarts=native.restarts,
        nminima=len(minima), minima=minima, temperature=native.temperature,
        seconds=native.seconds, metric=native.metric, **_gap_to_best_known(native),
        stored=native.stored,
    )
