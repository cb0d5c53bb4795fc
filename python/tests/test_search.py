"""hop(): basin hopping, and uniform(), vorlanix-hop's default start."""

import subprocess

import numpy as np
import pytest
from conftest import HOP

import vorlanix


def same_bits(a, b):
    return np.asarray(a).shape == np.asarray(b).shape and np.asarray(a).tobytes() == np.asarray(b).tobytes()


def test_a_seed_and_a_hop_limit_give_one_search_for_every_thread_count():
    first = vorlanix.hop(40, "C", hops=6, seed=3, walkers=3)
    again = vorlanix.hop(40, "C", hops=6, seed=3, walkers=3)
    vorlanix.set_threads(1)
    one_thread = vorlanix.hop(40, "C", hops=6, seed=3, walkers=3)
    for other in (again, one_thread):
        assert same_bits(other.x, first.x) and other.energy == first.energy
        assert [(m.energy, m.first_hop, m.first_walker, m.hits) for m in other.minima] == [
            (m.energy, m.first_hop, m.first_walker, m.hits) for m in first.minima
        ]
    assert first.stop == "hop limit" and first.hops == 18
    assert vorlanix.energy(first.x, "C") == first.energy
    assert first.minima[0].energy == pytest.approx(first.energy, rel=1e-10)
    assert sum(m.hits for m in first.minima) == first.hops + 3  # every relaxed start counts
    assert not same_bits(vorlanix.hop(40, "C", hops=6, seed=4, walkers=3).x, first.x)


def test_small_thomson_minima_are_found():
    # N = 5: the triangular bipyramid; N = 8: the square antiprism.
    assert vorlanix.hop(5, "C", hops=10).energy == pytest.approx(6.474691495, rel=1e-9)
    assert vorlanix.hop(8, "C", hops=10).energy == pytest.approx(19.675287861, rel=1e-9)


def test_stops_and_layouts():
    reached = vorlanix.hop(30, "H", target=1e300)
    assert reached.stop == "target reached"
    timed = vorlanix.hop(60, "C", seconds=0.2)
    assert timed.stop == "time limit" and timed.seconds >= 0.2
    angles = vorlanix.start("R", 20)
    by_angles = vorlanix.hop(angles, "G", hops=2, walkers=2)
    by_vectors = vorlanix.hop(vorlanix.to_xyz(angles), "G", hops=2, walkers=2)
    assert by_angles.x.shape == (20, 2)
    assert same_bits(by_angles.x, vorlanix.to_angles(by_vectors.x))
    assert same_bits(vorlanix.hop(np.int64(12), "H", hops=1).x, vorlanix.hop(12, "H", hops=1).x)
    # Given no stop, the command's default budget.
    default = vorlanix.hop(10, "C", walkers=2)
    assert default.stop == "rounds without a lower minimum"
    assert default.hops == 2 * 10 * (max(1, (default.best_hop + 9) // 10) + 10)
    assert vorlanix.hop(10, "C", walkers=2, stall_rounds=1).hops < default.hops


# One validation of a search's settings for the command and hop(): the same
# ranges and messages, each naming the setting as its caller spells it.
SAME_RULE = [
    (["--walkers", "0"], dict(walkers=0)),
    (["--walkers", "4097"], dict(walkers=4097)),
    (["--temperature", "-1"], dict(temperature=-1.0)),
    (["--time", "-3"], dict(seconds=-3.0)),
    (["--target", "inf"], dict(target=float("inf"))),
    (["--target", "nan"], dict(target=float("nan"))),
]


@pytest.mark.parametrize("options, arguments", SAME_RULE)
def test_settings_have_the_commands_rules(tmp_path, options, arguments):
    done = subprocess.run([HOP, "12", "C", *options], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 2 and done.stderr.startswith("vorlanix-hop: ")
    expected = done.stderr[len("vorlanix-hop: ") : -1]
    # The command's option name, the caller's spelling in Python.
    expected = expected.replace(options[0], {"--time": "seconds"}.get(options[0], options[0][2:]))
    with pytest.raises(ValueError) as raised:
        vorlanix.hop(12, "C", **{"hops": 1, **arguments})
    assert str(raised.value) == expected


def test_settings_errors():
    bad = [
        (dict(metric="X"), "metric must be L, H, G, C or s=<value> with a finite value > 0, got 'X'"),
        (dict(replace_probability=1.5), "replace_probability must be a number from 0 to 1, got '1.5'"),
        (dict(target_acceptance=1.0), "target_acceptance must be a number between 0 and 1 (neither), got '1'"),
        (dict(sync_interval=0), "sync_interval must be an integer from 1 to 2147483647, got '0'"),
        (dict(gtol=float("inf")), "gtol must be a finite number >= 0, got 'inf'"),
        (dict(hops=-1), "hops must be an integer from 0 to 9223372036854775807, got '-1'"),
        (dict(stall_rounds=0), "stall_rounds must be an integer from 1 to 2147483647, got '0'"),
    ]
    for change, message in bad:
        arguments = {"points": 10, "metric": "C", "hops": 1, **change}
        with pytest.raises(ValueError) as raised:
            vorlanix.hop(**arguments)
        assert str(raised.value) == message, change
    # Points whose energy overflows, from the default uniform starts too.
    with pytest.raises(ValueError, match="s=1000000 of the starting configuration is not finite"):
        vorlanix.hop(15, "s=1e6", seconds=1.0)
    # Memory before the work, with every walker's workspace counted.
    with pytest.raises(MemoryError, match="points in 16 walkers need"):
        vorlanix.hop(700_000_000, "C", hops=1)


def assert_the_gap_is_the_reports(report, result):
    assert f"{result.best_known:.9f} ({result.best_known_source})" == report["best known"]
    assert f"{result.gap:.3g} ({result.gap_relative:.3g} relative)" == report["gap"]
    assert result.gap == result.fun - result.best_known


def test_there_is_no_gap_where_no_energy_is_published():
    for result in (vorlanix.hop(20, "H", hops=1, walkers=2), vorlanix.relax(vorlanix.uniform(201), "C")):
        assert [result[key] for key in ("best_known", "best_known_source", "gap", "gap_relative")] == [None] * 4


def test_zero_temperature_and_zero_hops():
    # Only lower minima are accepted at 0; hops=0 relaxes the starts only,
    # whatever the time limit.
    cold = vorlanix.hop(20, "C", hops=4, walkers=2, temperature=0.0)
    assert cold.temperature == 0.0 and cold.hops == 8
    starts = vorlanix.hop(20, "C", hops=0, seconds=1.0, walkers=2)
    assert starts.hops == 0 and starts.stop == "hop limit"


@pytest.mark.parametrize(
    "options, start",
    [(["--seed", "5"], lambda: vorlanix.uniform(30, seed=5)), (["--start", "fibonacci"], lambda: vorlanix.fibonacci(30))],
)
def test_uniform_and_fibonacci_are_vorlanix_hops_starts(tmp_path, options, start):
    # Relaxed from it as the command relaxes: the same points, to the bit.
    done = subprocess.run(
        [HOP, "30", "C", "--hops", "0", *options, "--vectors", "out.txt"], cwd=tmp_path, capture_output=True, text=True
    )
    assert done.returncode == 0, done.stderr
    report = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    result = vorlanix.relax(start(), "C")
    assert same_bits(np.loadtxt(tmp_path / "out.txt"), result.x)
    assert float(report["energy"]) == result.energy and int(report["iterations"]) == result.nit
    assert_the_gap_is_the_reports(report, result)
    assert np.max(np.abs(np.linalg.norm(vorlanix.uniform(1000, seed=2), axis=1) - 1)) < 1e-15


@pytest.mark.parametrize(
    "options, start",
    [
        (["--seed", "3", "--walkers", "3", "--hops", "6"], lambda: 40),
        (["--start", "R", "--seed", "2", "--walkers", "2", "--hops", "5"], lambda: vorlanix.to_xyz(vorlanix.start("R", 40))),
        (["--seed", "5", "--walkers", "4", "--hops", "4", "--temperature", "0.5"], lambda: 30),
        # Nothing but the stop: both take the library's defaults.
        (["--hops", "2"], lambda: 40),
        # Nothing at all: the default budget.
        (["--walkers", "4"], lambda: 40),
    ],
)
def test_hop_gives_the_search_of_vorlanix_hop(tmp_path, options, start):
    n = "30" if "0.5" in options else "40"
    done = subprocess.run(
        [HOP, n, "C", *options, "--vectors", "best.txt", "--minima", "minima.txt"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
    report = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    value = dict(zip(options[::2], options[1::2]))
    given = {"--seed": ("seed", int), "--walkers": ("walkers", int), "--temperature": ("temperature", float)}
    keywords = {name: kind(value[option]) for option, (name, kind) in given.items() if option in value}
    hops = int(value["--hops"]) if "--hops" in value else None
    result = vorlanix.hop(start(), "C", hops=hops, **keywords)
    assert same_bits(np.loadtxt(tmp_path / "best.txt"), result.x)
    assert float(report["energy"]) == result.energy
    assert (int(report["hops"]), int(report["best hop"]), int(report["best walker"])) == (
        result.hops,
        result.best_hop,
        result.best_walker,
    )
    assert (int(report["iterations"]), int(report["evaluations"])) == (result.nit, result.nfev)
    assert int(report["minima"]) == len(result.minima) and int(report["restarts"]) == result.restarts
    assert report["stop"] == result.stop
    assert_the_gap_is_the_reports(report, result)
    recorded = [line.split() for line in (tmp_path / "minima.txt").read_text().splitlines() if not line.startswith("#")]
    assert [(float(e), int(h), int(w), int(k)) for e, h, w, k in recorded] == [
        (m.energy, m.first_hop, m.first_walker, m.hits) for m in result.minima
    ]
