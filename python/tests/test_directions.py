"""Direction sets and quadrature from Python, against closed forms and the
commands."""

import math
import subprocess

import numpy as np
import pytest

import vorlanix
from conftest import DIRECTIONS

GOLDEN = (1 + math.sqrt(5)) / 2


def icosahedron():
    rows = []
    for a in (-1.0, 1.0):
        for b in (-GOLDEN, GOLDEN):
            rows += [(0, a, b), (a, b, 0), (b, 0, a)]
    points = np.array(rows)
    return points / np.linalg.norm(points, axis=1)[:, None]


def half(points):
    """One point of each antipodal pair: those in the upper hemisphere."""
    return np.array([p for p in points if (p[2], p[1], p[0]) > (0, 0, 0)])


def test_antipodal_energy_of_half_the_icosahedron_and_the_two_conventions():
    axes = half(icosahedron())
    assert axes.shape == (6, 3)
    energy = vorlanix.antipodal_energy(axes, "C")
    assert energy == pytest.approx(49.165253058, abs=1e-9)
    assert energy == pytest.approx(vorlanix.energy(icosahedron(), "C"), rel=1e-14)
    assert vorlanix.antipodal_points(axes).shape == (12, 3)
    assert vorlanix.nearest_axis_angle(axes) == pytest.approx(math.atan(2), abs=1e-15)
    _, gradient = vorlanix.antipodal_energy_and_gradient(axes, "C")
    assert np.abs(gradient).max() < 1e-12


def test_find_gives_the_closed_forms_and_a_fixed_hemisphere():
    three = vorlanix.find_directions(3, "H", hops=2, walkers=2)
    assert three.energy == pytest.approx(12 / 2 + 3 / 4, abs=1e-9)
    assert three.nearest_axis_angle == pytest.approx(math.pi / 2, abs=1e-6)
    six = vorlanix.find_directions(6, hops=2, walkers=2)
    assert six.pair_sum == pytest.approx(23.082626529, abs=1e-9)
    assert (six.directions[:, 2] > 0).all()


def test_split_order_and_polarity_agree_with_the_command(tmp_path):
    split = vorlanix.split_directions([5, 5], starts=2)
    assert len(split.parts) == 2 and split.union.size == 10
    assert split.objective == pytest.approx(
        split.parts[0].energy + split.parts[1].energy + split.union.energy, rel=1e-12)
    command = subprocess.run(
        [DIRECTIONS, "split", "5", "5", "--starts", "2", "-o", str(tmp_path / "s.txt")],
        capture_output=True, text=True, check=True)
    assert f"objective: {split.objective:.17g}" in command.stdout
    assert np.array_equal(np.loadtxt(tmp_path / "s.txt"), split.directions)

    order = vorlanix.order_directions(split.directions)
    assert sorted(order.order) == list(range(10))
    assert order.prefix_ratio[0] == pytest.approx(1, abs=1e-15)
    assert order.worst_ratio == order.prefix_ratio.max()

    polarity = vorlanix.choose_polarity(split.directions, trials=20)
    assert polarity.energy <= polarity.best_random <= polarity.median_random
    assert np.allclose(np.abs(polarity.points), np.abs(split.directions))


def test_quadrature_strengths_and_weights():
    ico = icosahedron()
    equal = vorlanix.quadrature(ico, 7)
    assert equal.strength == 5 and equal.worst_error.shape == (8,)
    assert vorlanix.quadrature(ico, 7, "area").strength == 5
    weighted = vorlanix.quadrature(ico, 7, np.full(12, 1 / 12))
    assert weighted.weight_sum == pytest.approx(1) and weighted.strength == 5
    y = vorlanix.real_harmonics(ico, 2)
    assert y.shape == (12, 9)
    assert y[:, 0] == pytest.approx(0.5 / math.sqrt(math.pi))
    for bad in ("voronoi", np.ones(5)):
        with pytest.raises(ValueError):
            vorlanix.quadrature(ico, 3, bad)


def test_fitted_weights_are_exact_where_the_points_allow():
    points = vorlanix.uniform(200, seed=3)
    fitted = vorlanix.fit_weights(points, 10)  # 121 harmonics, 200 points
    assert fitted.strength == 10
    assert fitted.weights.sum() == pytest.approx(4 * math.pi)
    assert vorlanix.quadrature(points, 10).strength == 0
    # Too few points for degree 20 (441 harmonics): a fit, not exact.
    assert vorlanix.fit_weights(points, 20).strength < 20
    # The icosahedron's equal weights are already exact to degree 5.
    ico = vorlanix.fit_weights(icosahedron(), 5)
    assert ico.weights == pytest.approx(np.full(12, math.pi / 3), rel=1e-12)
