import os
from typing import Any, Callable, Dict, NamedTuple, Literal, Optional, Sequence, SupportsIndex, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

# (N, 2) angle pairs (longitude, latitude) in radians, or (N, 3) unit vectors.
Points = npt.ArrayLike
FloatArray = npt.NDArray[np.float64]
IntArray = npt.NDArray[np.int32]

__version__: str
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

class OptimizeResult(Dict[str, Any]):
    # scipy.optimize's fields; energy and stop are aliases of fun and message.
    x: FloatArray
    fun: float
    nit: int
    nfev: int
    success: bool
    status: int  # 0 done, 1 iteration limit, 2 line search failed, 99 stopped by the callback
    message: str
    energy: float
    stop: str
    def __getattr__(self, name: str) -> Any: ...
    def describe(self) -> str: ...

class MinimizeResult(OptimizeResult):
    jac: FloatArray  # (N, 2)
    njev: int
    metric: str
    method: str
    line_search: str

class RelaxResult(OptimizeResult):
    gradient_norm: float
    metric: str
    # The published best-known energy of the metric and N; None where there is none.
    best_known: Optional[float]
    best_known_source: Optional[str]  # "published" or "refined"
    gap: Optional[float]  # fun - best_known
    gap_relative: Optional[float]  # gap / best_known

class Minimum(NamedTuple):
    energy: float
    first_hop: int
    first_walker: int
    hits: int

class HopResult(OptimizeResult):
    best_hop: int
    best_walker: int
    hops: int
    accepted: int
    restarts: int
    nminima: int
    minima: list[Minimum]
    temperature: float
    seconds: float
    metric: str
    best_known: Optional[float]
    best_known_source: Optional[str]  # "published", "refined" or "store"
    gap: Optional[float]
    gap_relative: Optional[float]
    stored: Optional[dict[str, int]]  # "added", "improved", "known", "dropped"

Callback = Callable[[OptimizeResult], Optional[bool]]

class Stats:
    points: int
    layout: str  # "angles" or "xyz"
    energy: dict[str, float]  # "L", "H", "G", "C", "s=<v>"
    exact_energy: dict[str, float]  # "L", "H", "G" with exact=True
    nearest_chord: FloatArray  # (N,)
    nearest_chord_min: float
    nearest_chord_max: float
    shortest_pairs: list[Tuple[int, int, float]]
    why_no_cells: Optional[str]
    # None when there are no cells:
    neighbours: Optional[IntArray]  # (N,)
    neighbour_counts: dict[int, int]
    cell_area: Optional[FloatArray]  # (N,)
    cell_area_min: Optional[float]
    cell_area_max: Optional[float]
    cell_area_std: Optional[float]
    covering_chord: Optional[float]
    covering_angle: Optional[float]
    mesh_ratio: Optional[float]
    charge: Optional[int]
    faces: Optional[list[Tuple[int, ...]]]
    scars: Optional[list[Tuple[Tuple[int, ...], int]]]
    isolated_fives: Optional[int]
    isolated_sevens: Optional[int]
    isolated_others: Optional[int]
    # None with symmetry=False:
    point_group: Optional[str]
    point_group_tolerance: Optional[float]
    point_group_deviation: Optional[float]
    report: str
    json: str
    csv: str
    def write_svg(self, path: PathArg, title: Optional[str] = None, colour: str = "neighbours") -> None: ...
    def write_html(self, path: PathArg, title: Optional[str] = None, colour: str = "neighbours") -> None: ...
    def write_csv(self, path: PathArg) -> None: ...

@overload
def read(path: PathArg, n: Optional[SupportsIndex] = None, format: Optional[str] = None, weights: Literal[False] = False, layout: Optional[str] = None) -> FloatArray: ...
@overload
def read(path: PathArg, n: Optional[SupportsIndex] = None, format: Optional[str] = None, *, weights: Literal[True], layout: Optional[str] = None) -> Tuple[FloatArray, Optional[FloatArray]]: ...
def write(path: PathArg, points: Points, format: Optional[str] = None, weights: Optional[npt.ArrayLike] = None) -> None: ...
def start(kind: str, n: SupportsIndex, m: SupportsIndex = 0, k: SupportsIndex = 0) -> FloatArray: ...
def energy(points: Points, metric: str, *, far_field: str = "off") -> float: ...
def gradient(points: Points, metric: str, *, far_field: str = "off") -> FloatArray: ...
def energy_and_gradient(
    points: Points, metric: str, *, far_field: str = "off"
) -> Tuple[float, FloatArray]: ...
def minimize(
    points: Points, metric: str, method: str = "prr", line_search: str = "RSSEARCH", *,
    callback: Optional[Callback] = None, progress: bool = False
) -> MinimizeResult: ...
def relax(
    points: Points, metric: str, gtol: float = 0.0, rtol: float = 2e-7, maxiter: int = 100000, *,
    callback: Optional[Callback] = None, progress: bool = False, far_field: str = "auto"
) -> RelaxResult: ...
def hop(
    points: Union[int, Points],
    metric: str,
    *,
    hops: Optional[int] = None,
    seconds: Optional[float] = None,
    target: Optional[float] = None,
    stall_rounds: Optional[int] = None,
    seed: int = 1,
    walkers: int = 16,
    temperature: Optional[float] = None,
    replace_probability: float = 0.25,
    replace_count: int = 0,
    target_acceptance: float = 0.5,
    sync_interval: int = 10,
    patience: int = 5,
    gtol: float = 0.0,
    rtol: float = 2e-7,
    maxiter: int = 100000,
    checkpoint: Optional[PathArg] = None,
    resume: Optional[PathArg] = None,
    store: Optional[PathArg] = None,
    callback: Optional[Callback] = None,
    progress: bool = False,
) -> HopResult: ...
def uniform(n: int, seed: int = 1) -> FloatArray: ...
def fibonacci(n: int) -> FloatArray: ...
def to_xyz(points: Points) -> FloatArray: ...
def to_angles(points: Points) -> FloatArray: ...
def stats(
    points: Points,
    svg: Optional[PathArg] = None,
    title: Optional[str] = None,
    colour: str = "neighbours",
    riesz: Sequence[float] = (),
    exact: bool = False,
    energies: bool = True,
    pairs: int = 5,
    html: Optional[PathArg] = None,
    symmetry: bool = True,
    symmetry_tolerance: float = 1e-3,
) -> Stats: ...
def set_threads(n: Optional[int]) -> None: ...
def get_threads() -> int: ...

class Result(Dict[str, Any]):
    def __getattr__(self, name: str) -> Any: ...

def antipodal_points(directions: Points) -> FloatArray: ...
def nearest_axis_angle(directions: Points) -> float: ...
def antipodal_energy(directions: Points, metric: str = "C") -> float: ...
def antipodal_energy_and_gradient(directions: Points, metric: str = "C") -> Tuple[float, FloatArray]: ...
def find_directions(
    n: int, metric: str = "C", *, hops: int = 20, walkers: int = 16, seed: int = 1,
    seconds: Optional[float] = None
) -> Result: ...
def split_directions(
    sizes: Sequence[int], metric: str = "C", *, weights: Optional[Sequence[float]] = None,
    starts: int = 16, reference_starts: int = 4, seed: int = 1
) -> Result: ...
def order_directions(directions: Points, metric: str = "C", *, first_choices: int = 32, seed: int = 1) -> Result: ...
def choose_polarity(
    directions: Points, metric: str = "C", *, starts: int = 16, trials: int = 1000, seed: int = 1
) -> Result: ...
def quadrature(
    points: Points, degree: int, weights: Union[str, npt.ArrayLike] = "equal", *, tolerance: float = 1e-10
) -> Result: ...
def real_harmonics(points: Points, degree: int) -> FloatArray: ...
def fit_weights(points: Points, degree: int, *, tolerance: float = 1e-10) -> Result: ...

class Store:
    @property
    def path(self) -> str: ...
    def list(self, kind: str = "", n: int = 0, limit: int = 0) -> list[Dict[str, Any]]: ...
    def best(self, kind: str, n: int) -> Optional[Dict[str, Any]]: ...
    def export(self, path: PathArg, kind: Optional[str] = None, n: int = 0, id: Optional[int] = None) -> None: ...
    def import_file(self, path: PathArg, kind: str, relax: bool = True) -> str: ...

def open_store(path: PathArg, write: bool = False) -> Store: ...
