"""Bad input: a Python exception, with the command's message where it has one."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import vorlanix

PREFIX = "Vorlanix: "


def command_message(report):
    assert report.status == 2 and report.out == ""
    assert report.err.startswith(PREFIX) and report.err.endswith("\n")
    return report.err[len(PREFIX) : -1]


def write_text(path, text):
    path.write_text(text)
    return path.name


# (how the command shows the fault, what the module is asked, the exception).
# The files are made in the scratch directory that both work in.
SAME_MESSAGE = [
    ((0, "H"), lambda: vorlanix.start("R", 0), ValueError),
    ((-3, "H"), lambda: vorlanix.start("P", -3), ValueError),
    ((99999999999, "H"), lambda: vorlanix.start("R", 99999999999), ValueError),
    ((0, "H"), lambda: vorlanix.minimize(np.zeros((0, 2)), "H"), ValueError),
    ((100, "H", "init", "RSSEARCH", "L", 3, 2), lambda: vorlanix.start("L", 100, 3, 2), ValueError),
    ((5, "H", "init", "RSSEARCH", "missing.txt", "o.txt"), lambda: vorlanix.read("missing.txt", 5), OSError),
    ((5, "H", "init", "RSSEARCH", "short.txt", "o.txt"), lambda: vorlanix.read("short.txt", 5), OSError),
    ((2, "H", "init", "RSSEARCH", "word.txt", "o.txt"), lambda: vorlanix.read("word.txt", 2), OSError),
    ((2, "H", "init", "RSSEARCH", "nan.txt", "o.txt"), lambda: vorlanix.read("nan.txt", 2), OSError),
    (
        (12, "H", "init", "RSSEARCH", "R", "no/such/dir.txt"),
        lambda: vorlanix.write("no/such/dir.txt", vorlanix.start("R", 12)),
        OSError,
    ),
    (
        (60000, "H", "bfgs", "RSSEARCH", "R"),
        lambda: vorlanix.minimize(vorlanix.start("R", 60000), "H", "bfgs"),
        MemoryError,
    ),
    (
        (3, "H", "prr", "RSSEARCH", "./twice.txt"),
        lambda: vorlanix.minimize(vorlanix.read("twice.txt", 3), "H"),
        ValueError,
    ),
]


@pytest.mark.parametrize("arguments, call, exception", SAME_MESSAGE)
def test_errors_carry_the_commands_message(command, tmp_path, monkeypatch, arguments, call, exception):
    write_text(tmp_path / "short.txt", "0.1 0.2 0.3\n")
    write_text(tmp_path / "word.txt", "0.1 0.2 east 0.4\n")
    write_text(tmp_path / "nan.txt", "0.1 nan 0.3 0.4\n")
    write_text(tmp_path / "twice.txt", "0.1 0.2\n1 1\n0.1 0.2\n")
    expected = command_message(command(*arguments))
    monkeypatch.chdir(tmp_path)
    with pytest.raises(exception) as raised:
        call()
    assert str(raised.value) == expected
    assert not (tmp_path / "o.txt").exists()


points = vorlanix.start("R", 6)
vectors = vorlanix.to_xyz(points)

ERRORS = [
    # shapes
    (lambda: vorlanix.energy(np.zeros((5, 4)), "H"), ValueError, r"points must be an \(N, 2\) array .* got shape \(5, 4\)"),
    (lambda: vorlanix.energy(np.zeros(6), "H"), ValueError, r"got shape \(6,\)"),
    (lambda: vorlanix.minimize(vectors, "H"), ValueError, r"\(N, 2\) array of angle pairs .* got shape \(6, 3\)"),
    (lambda: vorlanix.to_angles(points), ValueError, r"\(N, 3\) array of unit vectors, got shape \(6, 2\)"),
    # dtypes
    (lambda: vorlanix.energy(points.astype(complex), "H"), TypeError, "real numbers, got dtype complex128"),
    (lambda: vorlanix.energy([["0", "1"]], "H"), TypeError, "real numbers, got dtype <U1"),
    (lambda: vorlanix.energy(points > 0, "H"), TypeError, "got dtype bool"),
    # values
    (lambda: vorlanix.energy(np.where(np.eye(6, 2) > 0, np.nan, points), "L"), ValueError, r"points\[0, 0\] is not finite"),
    (lambda: vorlanix.to_xyz([[0, 1], [np.inf, 0]]), ValueError, r"points\[1, 0\] is not finite"),
    (lambda: vorlanix.energy(vectors * 1.001, "C"), ValueError, r"points\[0\] is not a unit vector \(length 1.00"),
    (lambda: vorlanix.gradient(vectors + 1e-9, "H"), ValueError, "is not a unit vector"),
    (lambda: vorlanix.to_angles(np.zeros((2, 3))), ValueError, r"points\[0\] is the zero vector"),
    (lambda: vorlanix.stats(np.zeros((0, 3))), ValueError, "there are no points"),
    (lambda: vorlanix.stats(points, colour="red"), ValueError, "unknown colouring 'red'"),
    # words
    (lambda: vorlanix.energy(points, "X"), ValueError, "metric must be L, H, G, C or s=<value> with a finite value > 0, got 'X'"),
    (lambda: vorlanix.energy(vectors, "s=-1"), ValueError, "got 's=-1'"),
    # angles beyond the commands' bound, in every function that takes them
    (lambda: vorlanix.minimize(np.where(np.eye(12, 2) > 0, 1e300, vorlanix.start("R", 12)), "H"), ValueError,
     r"points\[0, 0\] is out of range \(an angle of at most 1e6 radians\)"),
    (lambda: vorlanix.energy([[0, 0.5], [2e6, 0]], "L"), ValueError, r"points\[1, 0\] is out of range"),
    (lambda: vorlanix.write("a.txt", [[0, 0.5], [1, -1e7]]), ValueError, r"points\[1, 1\] is out of range"),
    (lambda: vorlanix.relax([[0, 0.5], [1e7, 0]], "C"), ValueError, r"points\[1, 0\] is out of range"),
    (lambda: vorlanix.relax(vorlanix.uniform(12), "C", far_field="maybe"), ValueError,
     "far_field must be auto, on or off, got 'maybe'"),
    (lambda: vorlanix.gradient(vorlanix.uniform(12), "C", far_field="yes"), ValueError,
     "far_field must be auto, on or off, got 'yes'"),
    (lambda: vorlanix.energy(vorlanix.start("R", 12), "H", far_field="on"), ValueError,
     r"far_field='on' needs unit vectors, shape \(N, 3\)"),
    # starts a relaxation cannot step from: the command's errors
    (lambda: vorlanix.relax([[0, 0.5], [1, 1], [0, 0.5]], "H"), ValueError,
     "points 0 and 2 of the starting configuration coincide, so its energy is infinite; choose another start"),
    (lambda: vorlanix.relax(vorlanix.uniform(12), "s=1e6"), ValueError,
     r"the energy s=1000000 of the starting configuration is not finite: its pair terms overflow"),
    # a NUL byte would end the name early
    (lambda: vorlanix.write("a\0b", [[0, 0.5], [1, 1]]), ValueError, "path must not contain a NUL byte"),
    (lambda: vorlanix.read("a\0b"), ValueError, "path must not contain a NUL byte"),
    (lambda: vorlanix.stats(vorlanix.start("R", 20), svg="p\0.svg"), ValueError, "svg must not contain a NUL byte"),
    (lambda: vorlanix.energy(points, "C"), ValueError, "the metric 'C' has no angle-pair engine"),
    (lambda: vorlanix.minimize(points, "s=3"), ValueError, "has no angle-pair engine"),
    (lambda: vorlanix.minimize(points, "H", "newton"), ValueError, "unknown method 'newton': one of dfp, bfgs, pr, prr, fr, frr$"),
    (lambda: vorlanix.minimize(points, "H", "init"), ValueError, "unknown method 'init'"),
    (lambda: vorlanix.minimize(points, "H", "prr", "rssearch"), ValueError, "unknown line search 'rssearch': one of GOLDENSEARCH, BSSEARCH, SSEARCH, RSSEARCH$"),
    (lambda: vorlanix.start("Q", 5), ValueError, "unknown start 'Q'"),
    (lambda: vorlanix.start("R", 2.5), TypeError, "integer"),
    (lambda: vorlanix.set_threads(-1), ValueError, "thread count must be >= 0"),
    # files
    (lambda: vorlanix.read("/nonexistent/file.txt"), OSError, "cannot read '/nonexistent/file.txt': No such file or directory"),
    (lambda: vorlanix.stats(vorlanix.start("R", 20), svg="/nonexistent/p.svg"), OSError, "cannot write '/nonexistent/p.svg'"),
    (lambda: vorlanix.read("/nonexistent/p.txt", layout="polar"), ValueError, "unknown layout 'polar'"),
]


@pytest.mark.parametrize("call, exception, message", ERRORS)
def test_error_table(call, exception, message):
    with pytest.raises(exception, match=message):
        call()


def test_no_points():
    for empty in (np.zeros((0, 2)), np.zeros((0, 3))):
        assert vorlanix.energy(empty, "H") == 0.0
        assert vorlanix.gradient(empty, "L").shape == empty.shape
    assert vorlanix.to_angles(np.zeros((0, 3))).shape == (0, 2)


def test_any_real_array_is_taken_as_float64_and_contiguous_ones_without_a_copy():
    grid = np.arange(24, dtype=np.int64).reshape(12, 2) % 7 - 3
    expected = vorlanix.energy(grid.astype(np.float64), "H")
    assert vorlanix.energy(grid, "H") == expected
    assert vorlanix.energy(grid.tolist(), "H") == expected
    assert vorlanix.energy(np.asfortranarray(grid.astype(np.float64)), "H") == expected
    wide = np.repeat(grid.astype(np.float64), 2, axis=1)  # a strided view of every other column
    assert vorlanix.energy(wide[:, ::2], "H") == expected
    assert vorlanix.energy(grid.astype(np.float32), "H") == expected
    # The input is never changed, nor kept.
    copy = points.copy()
    vorlanix.minimize(points, "H")
    assert points.tobytes() == copy.tobytes()


def test_failed_write_leaves_the_old_file(tmp_path):
    target = tmp_path / "kept.txt"
    target.write_text("old\n")
    with pytest.raises(ValueError):
        vorlanix.write(str(target), [[0.0, np.nan]])
    assert target.read_text() == "old\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.txt"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer cannot run within an address-space limit")
def test_relax_checks_its_memory_before_the_work():
    # 10^7 points take 240 MB, their relaxation 9.6 GB (on the direct sum;
    # the far field's adds 2.6 GB): refused at once under an address-space
    # limit of 3 GB, as the command refuses it.
    script = (
        "import resource, numpy as np, vorlanix\n"
        "resource.setrlimit(resource.RLIMIT_AS, (3 << 30, resource.RLIM_INFINITY))\n"
        "points = np.zeros((10_000_000, 3)); points[:, 2] = 1\n"
        "try:\n"
        "    vorlanix.relax(points, 'C', far_field='off')\n"
        "except MemoryError as e:\n"
        "    print(e)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.stdout.startswith(
        "10000000 points need 9600000000 bytes of memory, but this process may use at most"
    ), done.stdout + done.stderr
