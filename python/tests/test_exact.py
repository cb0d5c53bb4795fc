"""The angle-pair engine, the starts, the methods and the files against the command."""

import numpy as np
import pytest

import vorlanix


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize(
    "n, arguments, rows",
    [
        (40, ("R",), 40),
        (34, ("P",), 35),  # 34 has no ring layout: the command goes on with 35
        (32, ("L", 1, 1), 32),
    ],
)
def test_start_energy_and_files_are_the_commands(command, tmp_path, n, arguments, rows):
    report = command(n, "H", "init", "RSSEARCH", *arguments, "start.txt")
    assert report.status == 1, report.err

    points = vorlanix.start(arguments[0], n, *arguments[1:])
    assert same_bits(points, vorlanix.read(str(tmp_path / "start.txt"), rows))
    assert same_bits(points, vorlanix.read(str(tmp_path / "start.txt")))
    # "init" reports the energy of the start, to the bit.
    assert vorlanix.energy(points, "H") == report.energy
    # What the module writes is the command's file, byte for byte.
    vorlanix.write(str(tmp_path / "mine.txt"), points)
    assert (tmp_path / "mine.txt").read_bytes() == (tmp_path / "start.txt").read_bytes()


def test_random_start_begins_from_the_generators_start_up_state_every_call():
    first = vorlanix.start("R", 12)
    vorlanix.start("R", 7)
    assert same_bits(vorlanix.start("R", 12), first)
    # Point k takes draws 2k and 2k + 1: a shorter start is a prefix.
    assert same_bits(vorlanix.start("R", 5), first[:5])


@pytest.mark.parametrize("metric", ["L", "H", "G"])
def test_energy_has_the_commands_bits_for_each_metric(command, tmp_path, metric):
    report = command(60, metric, "init", "RSSEARCH", "R", "start.txt")
    assert vorlanix.energy(vorlanix.read(str(tmp_path / "start.txt"), 60), metric) == report.energy


# Every method and every line search at least once, on each metric.
MINIMISATIONS = [
    ("H", "prr", "RSSEARCH", "R", 30),
    ("L", "bfgs", "BSSEARCH", "R", 24),
    ("G", "dfp", "SSEARCH", "P", 20),
    ("H", "fr", "GOLDENSEARCH", "R", 16),
    ("L", "pr", "SSEARCH", "P", 26),
    ("G", "frr", "RSSEARCH", "R", 18),
]


@pytest.mark.parametrize("metric, method, line_search, kind, n", MINIMISATIONS)
def test_minimize_gives_the_commands_configuration_energy_and_counts(
    command, tmp_path, metric, method, line_search, kind, n
):
    report = command(n, metric, method, line_search, kind, "out.txt")
    assert report.status == 1, report.err

    result = vorlanix.minimize(vorlanix.start(kind, n), metric, method, line_search)
    assert same_bits(result.x, vorlanix.read(str(tmp_path / "out.txt"), len(result.x)))
    assert result.energy == report.energy
    assert (result.nit, result.nfev, result.njev) == (report.nit, report.nfev, report.njev)
    # The energy is that of the returned points.
    assert vorlanix.energy(result.x, metric) == result.energy


def test_minimize_from_a_file_start_matches_the_command(command, tmp_path):
    # A start the module makes and the command reads: the defaults of both.
    start = vorlanix.to_angles(np.random.default_rng(3).normal(size=(25, 3)))
    vorlanix.write(str(tmp_path / "mine.txt"), start)
    report = command(25, "H", "prr", "RSSEARCH", "./mine.txt", "out.txt")
    result = vorlanix.minimize(vorlanix.read(str(tmp_path / "mine.txt"), 25), "H")
    assert same_bits(result.x, vorlanix.read(str(tmp_path / "out.txt"), 25))
    assert (result.energy, result.nit, result.nfev, result.njev) == (
        report.energy,
        report.nit,
        report.nfev,
        report.njev,
    )


def test_results_do_not_depend_on_the_thread_count():
    points = vorlanix.start("R", 300)
    many = [vorlanix.energy(points, "G"), vorlanix.gradient(points, "L")]
    vorlanix.set_threads(1)
    assert vorlanix.get_threads() == 1
    one = [vorlanix.energy(points, "G"), vorlanix.gradient(points, "L")]
    vorlanix.set_threads(3)
    three = [vorlanix.energy(points, "G"), vorlanix.gradient(points, "L")]
    for values in (one, three):
        assert values[0] == many[0]
        assert same_bits(values[1], many[1])


@pytest.mark.parametrize("metric", ["L", "H", "G"])
def test_gradient_is_the_derivative_of_the_energy(metric):
    points = vorlanix.start("R", 20)
    energy, gradient = vorlanix.energy_and_gradient(points, metric)
    assert energy == vorlanix.energy(points, metric)
    assert same_bits(gradient, vorlanix.gradient(points, metric))
    h = 1e-6
    for k, c in [(0, 0), (7, 1), (19, 1)]:
        up, down = points.copy(), points.copy()
        up[k, c] += h
        down[k, c] -= h
        slope = (vorlanix.energy(up, metric) - vorlanix.energy(down, metric)) / (2 * h)
        assert slope == pytest.approx(gradient[k, c], rel=1e-6, abs=1e-6 * abs(energy))


def test_read_takes_the_first_2n_numbers_in_any_layout(tmp_path):
    (tmp_path / "loose.txt").write_text("0.5\n0.25 1.5 -0.5\n\n  2 0.125 9 9 9\n")
    assert same_bits(vorlanix.read(str(tmp_path / "loose.txt"), 3), [[0.5, 0.25], [1.5, -0.5], [2, 0.125]])
    # Without n the lines must have one shape, unless the format is given.
    with pytest.raises(OSError, match="line 1 has 1 number: a point is 2 numbers"):
        vorlanix.read(str(tmp_path / "loose.txt"))
    with pytest.raises(OSError, match="holds 9 numbers, an odd count"):
        vorlanix.read(str(tmp_path / "loose.txt"), format="angles")


def test_calls_from_several_python_threads_at_once_give_the_same_bits():
    from concurrent.futures import ThreadPoolExecutor

    starts = [vorlanix.start("R", n) for n in (700, 900, 1100, 1300)]

    def evaluate(points):
        angles_energy, angles_gradient = vorlanix.energy_and_gradient(points, "G")
        vectors_energy, vectors_gradient = vorlanix.energy_and_gradient(vorlanix.to_xyz(points), "C")
        return angles_energy, angles_gradient.tobytes(), vectors_energy, vectors_gradient.tobytes()

    alone = [evaluate(points) for points in starts]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(evaluate, starts * 2))
    assert together == alone * 2
