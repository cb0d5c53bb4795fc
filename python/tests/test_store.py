"""The store of minima through the module: open, import, list, best, export."""

import numpy as np
import pytest

import vorlanix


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
