"""Point files from Python: every format read as the commands read it, written so that
ASE and NumPy read it back, and their files read in turn."""

import os
import pathlib
import warnings

import ase
import ase.io
import numpy as np
import pytest

import vorlanix


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.fixture
def vectors():
    return vorlanix.uniform(50, seed=3)


def test_the_files_that_were_read_as_angle_pairs_are_read_as_what_they_hold(tmp_path):
    rng = np.random.default_rng(1)
    points = rng.normal(size=(999, 3))
    points /= np.linalg.norm(points, axis=1, keepdims=True)
    weights = np.full(999, 4 * np.pi / 999)
    # A quadrature table, x y z w per line.
    np.savetxt(tmp_path / "rule.txt", np.column_stack([points, weights]), fmt="%.17g")
    read, w = vorlanix.read(tmp_path / "rule.txt", weights=True)
    assert same_bits(read, points) and same_bits(w, weights)
    assert vorlanix.read(tmp_path / "rule.txt").shape == (999, 3)
    # An XYZ file of 999 points, as ASE writes it.
    ase.io.write(tmp_path / "ase.xyz", ase.Atoms("X999", positions=points), format="extxyz")
    with pytest.warns(UserWarning, match="scaled to unit length"):
        from_ase = vorlanix.read(tmp_path / "ase.xyz")
    assert from_ase.shape == (999, 3) and np.max(np.abs(from_ase - points)) < 1e-7
    # Angle pairs stay angle pairs, and no warning for vectors of unit length.
    np.savetxt(tmp_path / "pairs.txt", vorlanix.to_angles(points), fmt="%.17g")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert vorlanix.read(tmp_path / "pairs.txt").shape == (999, 2)
        assert same_bits(vorlanix.read(tmp_path / "rule.txt"), points)


def test_every_format_reads_back_to_the_same_numbers(tmp_path, vectors):
    angles = vorlanix.to_angles(vectors)
    weights = np.linspace(0.5, 1.5, len(vectors))
    for name, format, points, w in [
        ("v.npy", None, vectors, None),
        ("a.npy", None, angles, None),
        ("w.npy", None, vectors, weights),
        ("v.xyz", None, vectors, None),
        ("v.csv", None, vectors, weights),
        ("a.csv", None, angles, None),
        ("a.hop", None, angles, None),
        ("v.txt", "vectors", vectors, None),
        ("w.txt", "weighted", vectors, weights),
    ]:
        vorlanix.write(tmp_path / name, points, format=format, weights=w)
        back = vorlanix.read(tmp_path / name, weights=True)
        assert same_bits(back[0], points), name
        assert (back[1] is None) if w is None else same_bits(back[1], w), name
    # Another format than the name says, and the conversion it takes.
    vorlanix.write(str(tmp_path / "as-vectors.hop"), angles, format="xyz")
    assert np.max(np.abs(vorlanix.read(tmp_path / "as-vectors.hop") - vectors)) < 1e-15
    assert same_bits(vorlanix.read(tmp_path / "as-vectors.hop", format="xyz"), vorlanix.read(tmp_path / "as-vectors.hop"))


def test_ase_and_numpy_read_what_the_program_writes(tmp_path, vectors):
    vorlanix.write(tmp_path / "p.xyz", vectors)
    atoms = ase.io.read(tmp_path / "p.xyz")
    assert same_bits(atoms.get_positions(), vectors)
    assert set(atoms.get_chemical_symbols()) == {"X"}
    plain = ase.io.read(tmp_path / "p.xyz", format="xyz")
    assert np.array_equal(plain.get_positions(), vectors)
    vorlanix.write(tmp_path / "p.npy", vectors)
    assert same_bits(np.load(tmp_path / "p.npy"), vectors)
    vorlanix.write(tmp_path / "p.csv", vectors)
    assert same_bits(np.loadtxt(tmp_path / "p.csv", delimiter=",", skiprows=1), vectors)
    vorlanix.write(tmp_path / "p.txt", vectors, format="vectors")
    assert same_bits(np.loadtxt(tmp_path / "p.txt"), vectors)


def test_vorlanix_hop_writes_an_xyz_file_that_ase_reads_with_its_energy(tmp_path):
    import subprocess

    from conftest import HOP

    done = subprocess.run([HOP, "40", "C", "--out", "best.xyz", "--vectors", "best.npy"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    report = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    atoms = ase.io.read(tmp_path / "best.xyz")
    assert same_bits(atoms.get_positions(), np.load(tmp_path / "best.npy"))
    assert atoms.get_potential_energy() == float(report["energy"])
    assert atoms.info["energy_kind"] == "C" and atoms.info["points"] == 40
    assert same_bits(vorlanix.read(tmp_path / "best.xyz"), np.load(tmp_path / "best.npy"))


def test_numpy_arrays_in_every_layout_numpy_saves(tmp_path, vectors):
    for name, array in [
        ("c.npy", vectors),
        ("fortran.npy", np.asfortranarray(vectors)),
        ("big.npy", vectors.astype(">f8")),
        ("angles.npy", vorlanix.to_angles(vectors)),
    ]:
        np.save(tmp_path / name, array)
        assert same_bits(vorlanix.read(tmp_path / name), np.ascontiguousarray(array, dtype=np.float64)), name
    # float32 vectors are unit to float32 rounding: no warning, and unit in float64 once read.
    np.save(tmp_path / "single.npy", vectors.astype(">f4"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        single = vorlanix.read(tmp_path / "single.npy")
    assert single.dtype == np.float64 and np.max(np.abs(single - vectors)) < 1e-7
    assert np.max(np.abs(np.linalg.norm(single, axis=1) - 1)) < 1e-15
    np.save(tmp_path / "ints.npy", np.zeros((3, 3), dtype=np.int64))
    with pytest.raises(OSError, match="gives the type '<i8', not float64 or float32"):
        vorlanix.read(tmp_path / "ints.npy")


def test_paths_of_every_kind_and_the_old_layout_word(tmp_path, vectors):
    path = tmp_path / "p.txt"
    vorlanix.write(os.fsencode(path), vectors, format="vectors")
    for given in (path, str(path), os.fsencode(path), pathlib.PurePath(path)):
        assert same_bits(vorlanix.read(given), vectors)
    with pytest.deprecated_call():
        assert vorlanix.read(path, layout="angles").shape == (75, 2)
    assert vorlanix.read(path, format="angles").shape == (75, 2)
    # A name that is not UTF-8 is the system's name, as given.
    odd = os.fsencode(tmp_path) + b"/\xff.npy"
    vorlanix.write(odd, vectors)
    assert same_bits(vorlanix.read(odd), vectors)


def test_float32_unit_vectors_are_accepted_where_vectors_are(vectors):
    single = vectors.astype(np.float32)
    assert vorlanix.energy(single, "C") == pytest.approx(vorlanix.energy(vectors, "C"), rel=1e-6)
    assert vorlanix.relax(single, "C", maxiter=0).x.dtype == np.float64
    with pytest.raises(ValueError, match=r"points\[0\] is not a unit vector"):
        vorlanix.energy(np.float32(1.001) * single, "C")
    with pytest.raises(ValueError, match=r"points\[0\] is not a unit vector"):
        vorlanix.energy(vectors * (1 + 1e-9), "C")


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda p: vorlanix.read(p, format="polar"), ValueError, "unknown format 'polar': one of angles|vectors|weighted|xyz|csv|npy"),
        (lambda p: vorlanix.read(p, format="vectors", layout="xyz"), ValueError, "give format= alone"),
        (lambda p: vorlanix.read(p, 3, format="vectors"), ValueError, "n is for angle files"),
        (lambda p: vorlanix.read(123), TypeError, "PathLike"),
        (lambda p: vorlanix.write(p / "a.hop", [[0, 0]], weights=[1]), ValueError, "has no place for weights"),
        (lambda p: vorlanix.write(p / "a.txt", [[1, 0, 0]], format="weighted"), ValueError, "needs weights="),
        (lambda p: vorlanix.write(p / "a.npy", [[1, 0, 0]], weights=[1, 2]), ValueError, "one number per point"),
        (lambda p: vorlanix.write(p / "a.npy", [[0, 0, 0]]), ValueError, r"points\[0\] is the zero vector"),
        (lambda p: vorlanix.read(p / "mixed.txt"), OSError, "line 3 has 3 numbers, the lines before it 2"),
    ],
)
def test_refusals(tmp_path, call, exception, message):
    (tmp_path / "mixed.txt").write_text("0 0\n1 1\n0 0 1\n")
    with pytest.raises(exception, match=message):
        call(tmp_path)
