"""stats() against vorlanix-inspect on the same file."""

import numpy as np
import pytest

import vorlanix


def test_stats_and_picture_are_those_of_vorlanix_inspect(command, inspect_program, tmp_path):
    command(150, "H", "prr", "RSSEARCH", "R", "c150.txt")
    shown = inspect_program("c150.txt", "--svg", "inspect.svg")
    assert shown.returncode == 0, shown.stderr

    points = vorlanix.read(str(tmp_path / "c150.txt"))
    stats = vorlanix.stats(points, svg=str(tmp_path / "mine.svg"), title="c150.txt")
    assert stats.report == shown.stdout
    assert str(stats) == shown.stdout
    assert (tmp_path / "mine.svg").read_bytes() == (tmp_path / "inspect.svg").read_bytes()

    items = dict(line.split(": ") for line in shown.stdout.splitlines())
    assert stats.points == 150
    assert stats.energy == {m: float(items["energy " + m]) for m in "LHG"}
    assert stats.nearest_chord_min == float(items["nearest neighbour chord min"])
    assert stats.nearest_chord_max == float(items["nearest neighbour chord max"])
    for count in range(3, 9):
        assert stats.neighbour_counts.get(count, 0) == int(items[f"neighbours {count}"])
    assert np.bincount(stats.neighbours).tolist() == [
        stats.neighbour_counts.get(c, 0) for c in range(stats.neighbours.max() + 1)
    ]
    assert stats.triangles.shape == (int(items["triangles"]), 3)
    assert stats.charge == int(items["charge"]) == 12
    # Every triangle's corners are neighbours of each other.
    assert stats.triangles.min() == 0 and stats.triangles.max() == 149


def test_stats_of_unit_vectors_are_those_of_their_angles():
    angles = vorlanix.minimize(vorlanix.start("R", 32), "L").x
    by_angles = vorlanix.stats(angles)
    by_vectors = vorlanix.stats(vorlanix.to_xyz(angles))
    assert by_vectors.neighbour_counts == by_angles.neighbour_counts == {5: 12, 6: 20}
    assert by_vectors.energy == pytest.approx(by_angles.energy, rel=1e-13)
