"""The store's point groups beside pymatgen's PointGroupAnalyzer, an
independent reader, on relaxed minima and on closed forms."""

import itertools

import numpy as np
import pytest

import vorlanix

analyzer = pytest.importorskip("pymatgen.symmetry.analyzer", reason="pymatgen (python3-pymatgen) is not installed")
structure = pytest.importorskip("pymatgen.core")


def pymatgen_group(points):
    # Its default eigen_tolerance (0.01) takes nearly symmetric tops for
    # spherical ones; at 1e-4 and a positional tolerance of 1e-3 it agrees
    # with the published groups of relaxed minima.
    molecule = structure.Molecule(["H"] * len(points), np.asarray(points))
    return analyzer.PointGroupAnalyzer(molecule, tolerance=1e-3, eigen_tolerance=1e-4).get_pointgroup().sch_symbol


def closed_forms():
    golden = (1 + 5**0.5) / 2
    icosahedron = [p for a, b in itertools.product((-1, 1), repeat=2) for p in ((0, a, b * golden), (a, b * golden, 0), (b * golden, 0, a))]
    cube = list(itertools.product((-1, 1), repeat=3))
    octahedron = [v for axis in np.eye(3) for v in (axis, -axis)]
    bipyramid = [(1, 0, 0), (-0.5, 3**0.5 / 2, 0), (-0.5, -(3**0.5) / 2, 0), (0, 0, 1), (0, 0, -1)]
    tetrahedron = [p for p in cube if np.prod(p) > 0]
    for points in (icosahedron, cube, octahedron, bipyramid, tetrahedron):
        points = np.asarray(points, dtype=float)
        yield points / np.linalg.norm(points, axis=1, keepdims=True)


def relaxed_minima():
    for n in (12, 24, 32, 72):
        yield vorlanix.hop(n, "C", hops=30, seed=1)["x"]


def test_the_point_groups_agree_with_pymatgen(tmp_path):
    store = vorlanix.open_store(tmp_path / "minima.db", write=True)
    cases = [(points, False) for points in closed_forms()] + [(points, True) for points in relaxed_minima()]
    for k, (points, relax) in enumerate(cases):
        path = tmp_path / f"{k}.xyz"
        vorlanix.write(path, points)
        store.import_file(path, "C", relax=relax)
        (row,) = [m for m in store.list("C", len(points)) if m["relaxed"] == relax]
        assert row["point_group"] == pymatgen_group(points), (len(points), relax)
