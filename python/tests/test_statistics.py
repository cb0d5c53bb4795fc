"""stats() against vorlanix-inspect on the same file."""

import json
import math

import numpy as np
import pytest

import vorlanix


def test_stats_report_json_table_and_pictures_are_those_of_vorlanix_inspect(command, inspect_program, tmp_path):
    command(150, "H", "prr", "RSSEARCH", "R", "c150.txt")
    options = ("--riesz", "3", "--exact", "--pairs", "4")
    shown = inspect_program("c150.txt", *options, "--svg", "inspect.svg", "--csv", "inspect.csv")
    assert shown.returncode == 0, shown.stderr
    as_json = inspect_program("c150.txt", *options, "--json", "--svg", "area.svg", "--color", "area")
    assert as_json.returncode == 0, as_json.stderr

    points = vorlanix.read(str(tmp_path / "c150.txt"))
    stats = vorlanix.stats(points, svg=str(tmp_path / "mine.svg"), title="c150.txt", riesz=[3], exact=True, pairs=4)
    assert stats.report == str(stats) == shown.stdout
    assert stats.json == as_json.stdout
    assert stats.csv == (tmp_path / "inspect.csv").read_text()
    assert (tmp_path / "mine.svg").read_bytes() == (tmp_path / "inspect.svg").read_bytes()
    stats.write_svg(str(tmp_path / "mine-area.svg"), title="c150.txt", colour="area")
    assert (tmp_path / "mine-area.svg").read_bytes() == (tmp_path / "area.svg").read_bytes()

    # The fields are the report's numbers.
    summary = json.loads(as_json.stdout)
    items = dict(line.split(": ", 1) for line in shown.stdout.splitlines())
    assert stats.points == 150 and stats.layout == "angles"
    assert list(stats.energy) == ["L", "H", "G", "C", "s=3"]
    for metric, value in stats.energy.items():
        assert value == float(items["energy " + metric])
    for metric, value in stats.exact_energy.items():
        assert value == float(items["exact energy " + metric])
    # The exact energies are the command's own.
    assert stats.exact_energy["H"] == vorlanix.energy(points, "H")
    assert stats.nearest_chord_min == float(items["nearest neighbour chord min"]) == stats.nearest_chord.min()
    assert stats.nearest_chord_max == float(items["nearest neighbour chord max"]) == stats.nearest_chord.max()
    assert [f"{i} {j} {c:.17g}" for i, j, c in stats.shortest_pairs] == [
        items[f"shortest pair {k}"] for k in range(1, 5)
    ]
    for count in range(3, 9):
        assert stats.neighbour_counts.get(count, 0) == int(items[f"neighbours {count}"])
    assert dict(zip(*np.unique(stats.neighbours, return_counts=True))) == stats.neighbour_counts
    assert stats.charge == int(items["charge"]) == 12
    assert len(stats.faces) == int(items["delaunay faces"])
    assert len(stats.scars) == int(items["scars"])
    for members, charge in stats.scars:
        assert len(members) >= 2 and charge == sum(6 - stats.neighbours[p] for p in members)
    assert math.fsum(stats.cell_area) == pytest.approx(4 * math.pi, rel=1e-12)
    assert stats.mesh_ratio == pytest.approx(stats.covering_chord / (stats.nearest_chord_min / 2), rel=1e-15)
    assert summary["points"] == 150 and summary["nearestChordMin"] == stats.nearest_chord_min


def test_stats_of_unit_vectors_and_of_points_without_cells():
    angles = vorlanix.minimize(vorlanix.start("R", 32), "L").x
    by_angles = vorlanix.stats(angles)
    by_vectors = vorlanix.stats(vorlanix.to_xyz(angles))
    assert by_vectors.layout == "xyz"
    assert by_vectors.neighbour_counts == by_angles.neighbour_counts == {5: 12, 6: 20}
    assert by_vectors.energy == pytest.approx(by_angles.energy, rel=1e-13)
    # Three points have energies and distances, but no tessellation.
    few = vorlanix.stats(angles[:3], energies=False, pairs=1000)
    assert len(few.shortest_pairs) == 3  # every pair there is
    assert few.energy == {} and few.why_no_cells
    assert few.neighbours is None and few.charge is None and few.neighbour_counts == {}
    with pytest.raises(ValueError):
        few.write_svg("never.svg")
    with pytest.raises((ValueError, RuntimeError), match="no 3-D page"):
        few.write_html("never.html")


def test_stats_page_is_that_of_vorlanix_inspect(command, inspect_program, tmp_path):
    command(40, "H", "prr", "RSSEARCH", "R", "c40.txt")
    shown = inspect_program("c40.txt", "--html", "inspect.html", "--color", "area")
    points = vorlanix.read(str(tmp_path / "c40.txt"))
    if shown.returncode != 0:
        # A build whose page script could not be bundled says why, alike.
        assert "no 3-D page: " in shown.stderr
        with pytest.raises(RuntimeError, match="no 3-D page: "):
            vorlanix.stats(points, html=str(tmp_path / "mine.html"))
        return
    vorlanix.stats(points, title="c40.txt", colour="area", html=str(tmp_path / "mine.html"))
    assert (tmp_path / "mine.html").read_bytes() == (tmp_path / "inspect.html").read_bytes()


def test_read_takes_x_y_z_files_as_vorlanix_inspect_does(tmp_path):
    (tmp_path / "octahedron.xyz").write_text("1 0 0\n-2 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -3\n")
    octahedron = vorlanix.read(str(tmp_path / "octahedron.xyz"))
    assert octahedron.shape == (6, 3) and np.array_equal(np.abs(octahedron).sum(axis=1), np.ones(6))
    stats = vorlanix.stats(octahedron, riesz=[2], pairs=1000)
    assert stats.neighbour_counts == {4: 6}
    assert stats.energy["s=2"] == stats.energy["H"]
    assert len(stats.shortest_pairs) == 15
    assert stats.energy["H"] == pytest.approx(6.75, rel=1e-15)
    assert vorlanix.read(str(tmp_path / "octahedron.xyz"), format="angles").shape == (9, 2)


def symmetric_and_random_sets():
    golden = (1 + 5**0.5) / 2
    icosahedron = np.array([p for a in (-1, 1) for b in (-1, 1)
                            for p in ((0, a, b * golden), (a, b * golden, 0), (b * golden, 0, a))], dtype=float)
    octahedron = np.array([v for axis in np.eye(3) for v in (axis, -axis)])
    scattered = np.random.default_rng(7).normal(size=(20, 3))
    for name, points in (("octahedron", octahedron), ("icosahedron", icosahedron), ("random", scattered)):
        yield name, points / np.linalg.norm(points, axis=1, keepdims=True)


@pytest.mark.parametrize("name, points", list(symmetric_and_random_sets()))
def test_stats_point_group_is_that_of_vorlanix_inspect(name, points, inspect_program, tmp_path):
    vorlanix.write(tmp_path / "points.xyz", points)
    for options, keywords in (((), {}), (("--symmetry-tolerance", "1e-6"), {"symmetry_tolerance": 1e-6})):
        shown = inspect_program("points.xyz", *options)
        assert shown.returncode == 0, shown.stderr
        items = dict(line.split(": ", 1) for line in shown.stdout.splitlines())
        stats = vorlanix.stats(points, **keywords)
        assert stats.point_group == items["point group"], name
        assert stats.point_group_tolerance == float(items["point group tolerance"])
        assert stats.point_group_deviation == float(items["point group deviation"])
    assert stats.point_group == {"octahedron": "Oh", "icosahedron": "Ih", "random": "C1"}[name]


def test_stats_without_symmetry_and_a_wrong_tolerance():
    points = vorlanix.to_xyz(vorlanix.start("R", 12))
    skipped = vorlanix.stats(points, symmetry=False)
    assert (skipped.point_group, skipped.point_group_tolerance, skipped.point_group_deviation) == (None, None, None)
    assert "point group" not in skipped.report
    for wrong in (0.0, 0.1, float("nan")):
        with pytest.raises(ValueError, match="symmetry_tolerance must be in"):
            vorlanix.stats(points, symmetry_tolerance=wrong)
