"""The unit-vector engine and the conversions."""

import math

import numpy as np
import pytest

import vorlanix


def same_bits(a, b):
    return np.asarray(a).shape == np.asarray(b).shape and np.asarray(a).tobytes() == np.asarray(b).tobytes()


def pair_energy(u, s):
    """Σ over i < j of the pair energy, by NumPy, for checking only."""
    i, j = np.triu_indices(len(u), 1)
    d2 = np.sum((u[i] - u[j]) ** 2, axis=1)
    if s == "L":
        return math.fsum(-np.log(d2 / 2))
    return math.fsum(d2 ** (-s / 2))


def pair_gradient(u, s):
    i, j = np.triu_indices(len(u), 1)
    diff = u[i] - u[j]
    d2 = np.sum(diff**2, axis=1)
    slope = -1 / d2 if s == "L" else -s / 2 * d2 ** (-s / 2 - 1)
    g = np.zeros_like(u)
    np.add.at(g, i, 2 * slope[:, None] * diff)
    np.add.at(g, j, -2 * slope[:, None] * diff)
    return g - np.sum(g * u, axis=1, keepdims=True) * u


@pytest.mark.parametrize("metric", ["L", "H", "G"])
def test_energy_of_unit_vectors_agrees_with_the_command(command, tmp_path, metric):
    report = command(50, metric, "prr", "RSSEARCH", "R", "out.txt")
    points = vorlanix.read(str(tmp_path / "out.txt"), 50)
    assert vorlanix.energy(vorlanix.to_xyz(points), metric) == pytest.approx(report.energy, rel=1e-12)


@pytest.mark.parametrize("metric, s", [("L", "L"), ("H", 2), ("G", 4), ("C", 1), ("s=1.5", 1.5), ("s=6", 6)])
def test_energy_and_tangential_gradient_for_every_metric(metric, s):
    u = vorlanix.to_xyz(vorlanix.start("P", 40))  # well spread, and no minimum of any metric
    energy, gradient = vorlanix.energy_and_gradient(u, metric)
    assert energy == vorlanix.energy(u, metric)
    assert same_bits(gradient, vorlanix.gradient(u, metric))
    assert energy == pytest.approx(pair_energy(u, s), rel=1e-12)
    expected = pair_gradient(u, s)
    assert np.max(np.abs(gradient - expected)) <= 1e-12 * np.max(np.abs(expected))
    assert np.max(np.abs(np.sum(gradient * u, axis=1))) <= 1e-12 * np.max(np.abs(gradient))


def test_fast_engine_bits_do_not_depend_on_the_thread_count():
    u = vorlanix.to_xyz(vorlanix.start("R", 500))
    all_threads = vorlanix.energy_and_gradient(u, "C")
    vorlanix.set_threads(1)
    one = vorlanix.energy_and_gradient(u, "C")
    assert one[0] == all_threads[0]
    assert same_bits(one[1], all_threads[1])


def test_conversions():
    angles = np.array([[0, 0], [math.pi / 2, 0], [1.0, math.pi / 2], [2.5, -0.7]])
    xyz = vorlanix.to_xyz(angles)
    assert xyz[:3] == pytest.approx(np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1]]), abs=1e-16)
    assert np.allclose(
        xyz[3], [math.cos(-0.7) * math.cos(2.5), math.cos(-0.7) * math.sin(2.5), math.sin(-0.7)], rtol=0, atol=1e-16
    )
    # Longitude and latitude back (the pole's longitude is 0 by convention).
    back = vorlanix.to_angles(xyz)
    assert back[[0, 1, 3]] == pytest.approx(angles[[0, 1, 3]], abs=1e-15)
    assert back[2, 1] == math.pi / 2
    # Only the direction of a row counts.
    assert same_bits(vorlanix.to_angles(5 * xyz), vorlanix.to_angles(xyz))
    assert vorlanix.to_xyz(np.zeros((0, 2))).shape == (0, 3)


def test_relax_reaches_the_icosahedron_and_reports_its_own_point():
    result = vorlanix.relax(vorlanix.to_xyz(vorlanix.start("R", 12)), "C")
    assert result.success and result.stop == "gradient below tolerance"
    # The Thomson problem's N = 12 minimum, the regular icosahedron.
    assert result.energy == pytest.approx(49.165253058, rel=1e-10)
    assert np.max(np.abs(np.linalg.norm(result.x, axis=1) - 1)) <= 1e-15
    energy, gradient = vorlanix.energy_and_gradient(result.x, "C")
    assert energy == result.energy
    assert np.linalg.norm(gradient) == pytest.approx(result.gradient_norm, rel=1e-12)
    assert result.gradient_norm <= 2e-7 * result.energy / math.sqrt(12)
    assert vorlanix.stats(result.x).neighbour_counts == {5: 12}


def test_relax_says_when_its_line_search_failed_far_from_a_minimum():
    # One close pair of the start holds most of the s = 100 energy.
    failed = vorlanix.relax(vorlanix.uniform(100, seed=1), "s=100")
    assert failed.stop == "line search failed" and not failed.success
    assert failed.gradient_norm > 1e-3 * failed.energy / math.sqrt(100)
    floor = vorlanix.relax(vorlanix.uniform(50, seed=1), "C", rtol=0)
    assert floor.stop == "no further progress at rounding level" and floor.success


def test_relax_is_deterministic_and_keeps_the_layout_of_its_input():
    angles = vorlanix.start("R", 300)
    result = vorlanix.relax(vorlanix.to_xyz(angles), "s=3", maxiter=60)
    assert result.nit == 60 and not result.success and result.stop == "iteration limit"
    vorlanix.set_threads(1)
    one_thread = vorlanix.relax(vorlanix.to_xyz(angles), "s=3", maxiter=60)
    assert same_bits(one_thread.x, result.x) and one_thread.energy == result.energy
    by_angles = vorlanix.relax(angles, "s=3", maxiter=60)
    assert by_angles.x.shape == (300, 2)
    assert same_bits(by_angles.x, vorlanix.to_angles(result.x))
    # A tolerance it cannot reach, and one it meets at once.
    assert vorlanix.relax(result.x, "s=3", rtol=0, maxiter=5).nit == 5
    assert vorlanix.relax(result.x, "s=3", gtol=1e300).nit == 0


@pytest.mark.parametrize(
    "n, metric, start, python_start",
    [
        (50, "C", "R", ("R", 50)),
        (44, "s=1.5", "P", ("P", 44)),
        (42, "G", "L:2,0", ("L", 42, 2, 0)),
    ],
)
def test_relax_gives_the_points_and_report_of_vorlanix_hop(tmp_path, n, metric, start, python_start):
    import subprocess

    from conftest import HOP

    done = subprocess.run(
        [HOP, str(n), metric, "--hops", "0", "--start", start, "--out", "out.txt", "--vectors", "vectors.txt"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
    report = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    result = vorlanix.relax(vorlanix.to_xyz(vorlanix.start(*python_start)), metric)
    assert same_bits(np.loadtxt(tmp_path / "vectors.txt"), result.x)
    assert same_bits(vorlanix.read(str(tmp_path / "out.txt")), vorlanix.to_angles(result.x))
    assert float(report["energy"]) == result.energy
    assert (int(report["iterations"]), int(report["evaluations"])) == (result.nit, result.nfev)
    assert report["stop"] == result.stop


def test_relax_on_the_far_field_gives_the_points_and_report_of_vorlanix_hop(tmp_path):
    import subprocess

    from conftest import HOP

    done = subprocess.run(
        [HOP, "1500", "C", "--hops", "0", "--start", "fibonacci", "--far-field", "on", "--vectors", "vectors.txt"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
    report = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    result = vorlanix.relax(vorlanix.fibonacci(1500), "C", far_field="on")
    assert same_bits(np.loadtxt(tmp_path / "vectors.txt"), result.x)
    assert float(report["energy"]) == result.energy
    assert report["stop"] == result.stop


def test_energy_and_gradient_on_the_far_field_are_relax_s():
    points = vorlanix.fibonacci(2000)
    energy, gradient = vorlanix.energy_and_gradient(points, "C", far_field="on")
    assert energy == vorlanix.energy(points, "C", far_field="on")
    assert same_bits(gradient, vorlanix.gradient(points, "C", far_field="on"))
    assert abs(energy - vorlanix.energy(points, "C")) < 1e-10 * energy
    direct = vorlanix.gradient(points, "C")
    assert np.linalg.norm(gradient - direct) < 1e-6 * np.linalg.norm(direct)
    # auto below the crossover: the direct sum's bits
    assert vorlanix.energy(points, "C", far_field="auto") == vorlanix.energy(points, "C")
    # the start of relax(far_field="on") is evaluated by the same engine
    assert vorlanix.relax(points, "C", maxiter=0, far_field="on").energy == energy
