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
    with pytest.raises(ValueError, match="give hops, seconds or target"):
        vorlanix.hop(10, "C")
    with pytest.raises(ValueError, match="walkers must be >= 1"):
        vorlanix.hop(10, "C", hops=1, walkers=0)


def test_uniform_is_vorlanix_hops_default_start(tmp_path):
    # Relaxed from it as the command relaxes: the same points, to the bit.
    done = subprocess.run(
        [HOP, "30", "C", "--seed", "5", "--vectors", "out.txt"], cwd=tmp_path, capture_output=True, text=True
    )
    assert done.returncode == 0, done.stderr
    report = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    result = vorlanix.relax(vorlanix.uniform(30, seed=5), "C")
    assert same_bits(np.loadtxt(tmp_path / "out.txt"), result.x)
    assert float(report["energy"]) == result.energy and int(report["iterations"]) == result.nit
    assert np.max(np.abs(np.linalg.norm(vorlanix.uniform(1000, seed=2), axis=1) - 1)) < 1e-15


@pytest.mark.parametrize(
    "options, start",
    [
        (["--seed", "3", "--walkers", "3", "--hops", "6"], lambda: 40),
        (["--start", "R", "--seed", "2", "--walkers", "2", "--hops", "5"], lambda: vorlanix.to_xyz(vorlanix.start("R", 40))),
        (["--seed", "5", "--walkers", "4", "--hops", "4", "--temperature", "0.5"], lambda: 30),
        # Nothing but the stop: both take the library's defaults.
        (["--hops", "2"], lambda: 40),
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
    result = vorlanix.hop(start(), "C", hops=int(value["--hops"]), **keywords)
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
    recorded = [line.split() for line in (tmp_path / "minima.txt").read_text().splitlines() if not line.startswith("#")]
    assert [(float(e), int(h), int(w), int(k)) for e, h, w, k in recorded] == [
        (m.energy, m.first_hop, m.first_walker, m.hits) for m in result.minima
    ]
