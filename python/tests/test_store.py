"""The store of minima through the module: open, import, list, best, export."""

import shutil
import subprocess

import numpy as np
import pytest

import vorlanix
from conftest import HOP


def test_a_store_keeps_what_is_imported_and_gives_it_back_bit_for_bit(tmp_path):
    start = tmp_path / "start.xyz"
    vorlanix.write(start, vorlanix.uniform(12, seed=1))
    path = tmp_path / "minima.db"
    store = vorlanix.open_store(path, write=True)
    assert store.import_file(start, "C") == "added"
    # Paths as str, bytes and os.PathLike alike.
    assert store.import_file(bytes(start), "C") == "known"

    (row,) = store.list("C", 12)
    best = store.best("C", 12)
    assert row["id"] == best["id"] and row["hits"] == 2
    assert best["point_group"] == "Ih" and best["relaxed"]
    assert best["energy"] == pytest.approx(49.165253058, abs=1e-8)
    assert best["energy"] == vorlanix.energy(best["points"], "C")
    assert store.best("C", 13) is None

    exported = tmp_path / "best.npy"
    store.export(exported, kind="C", n=12)
    assert np.array_equal(np.load(exported), best["points"])

    store.export(str(tmp_path / "best.xyz"), "C", 12)
    assert np.array_equal(vorlanix.read(tmp_path / "best.xyz"), best["points"])

    again = vorlanix.open_store(bytes(path))
    assert again.list() == store.list()
    with pytest.raises(KeyError):
        again.export(tmp_path / "none.xyz", id=999)


def test_a_file_that_is_no_store_is_refused(tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("not a database\n")
    with pytest.raises(Exception, match="not a store of minima"):
        vorlanix.open_store(text)
    with pytest.raises(OSError, match="not a store of minima"):
        vorlanix.hop(10, "C", hops=1, store=text)


def _stored(path, n):
    """A store's minima of n points, all but when and by which program they were found."""
    store = vorlanix.open_store(path)
    rows = [{key: value for key, value in row.items() if key not in ("program", "time")}
            for row in store.list("H", n)]
    return rows, store.best("H", n)["points"]


def test_hop_with_a_store_searches_and_stores_as_vorlanix_hop_db(tmp_path):
    # H has no published table: the store's best is the reference.
    filled = tmp_path / "filled.db"
    for n in (29, 30, 31):
        assert vorlanix.hop(n, "H", hops=4, walkers=4, store=filled).stored["added"] > 0
    mine, theirs = tmp_path / "mine.db", tmp_path / "theirs.db"
    shutil.copy(filled, mine)
    shutil.copy(filled, theirs)
    stored_best = vorlanix.open_store(filled).best("H", 30)["energy"]

    result = vorlanix.hop(30, "H", hops=4, walkers=8, seed=4, store=mine)
    done = subprocess.run(
        [HOP, "30", "H", "--hops", "4", "--walkers", "8", "--seed", "4", "--db", "theirs.db",
         "--vectors", "out.xyz"],
        cwd=tmp_path, capture_output=True, text=True,
    )
    assert done.returncode == 0, done.stderr
    report = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    # The command's walkers seeded from the store: the same search here.
    assert report["starts"] == (
        "2 from the store's 30, 1 from the store's 29 grown, 1 from the store's 31 shrunk, 4 uniform"
    )
    assert result.energy == float(report["energy"]) and result.hops == int(report["hops"])
    assert np.array_equal(result.x, vorlanix.read(tmp_path / "out.xyz"))
    assert result.best_known == stored_best and result.best_known_source == "store"
    assert report["best known"] == f"{stored_best:.17g} (store)"
    assert report["store"] == "{added} added, {improved} improved, {known} known, {dropped} dropped".format(
        **result.stored
    )
    rows, points = _stored(mine, 30)
    their_rows, their_points = _stored(theirs, 30)
    assert rows == their_rows and np.array_equal(points, their_points)
    assert {row["program"] for row in vorlanix.open_store(mine).list("H", 30)} >= {"python"}

    # Without the store the first walkers start elsewhere.
    alone = vorlanix.hop(30, "H", hops=4, walkers=8, seed=4)
    assert alone.minima != result.minima and alone.stored is None
