"""Shared fixtures: the built programs, run in a scratch directory, and their reports."""

import os
import pathlib
import subprocess
from dataclasses import dataclass

import pytest

SOURCE_DIR = pathlib.Path(
    os.environ.get("VORLANIX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2])
)


def _program(variable, default):
    path = os.environ.get(variable)
    if path is None:
        path = SOURCE_DIR / "build" / default
    return str(path)


VORLANIX = _program("VORLANIX_EXECUTABLE", "Vorlanix")
INSPECT = _program("VORLANIX_INSPECT_EXECUTABLE", "inspect/vorlanix-inspect")
HOP = _program("VORLANIX_HOP_EXECUTABLE", "hop/vorlanix-hop")
DIRECTIONS = _program("VORLANIX_DIRECTIONS_EXECUTABLE", "directionsCommand/vorlanix-directions")


@dataclass
class Report:
    """What one run of the command printed: the two report lines, or an error."""

    status: int
    out: str
    err: str
    nit: int = -1
    nfev: int = -1
    njev: int = -1
    energy: float = float("nan")


def parse_report(status, out, err):
    report = Report(status, out, err)
    lines = out.splitlines()
    if len(lines) == 2:
        words = lines[0].split()
        report.nit, report.nfev, report.njev = int(words[2]), int(words[5]), int(words[8])
        # The energy has 30 significant digits: more than enough to give back
        # the double it was printed from.
        report.energy = float(lines[1].split()[1])
    return report


@pytest.fixture
def command(tmp_path):
    """command(*arguments) runs the command in tmp_path and returns its Report."""

    def run(*arguments):
        done = subprocess.run(
            [VORLANIX, *map(str, arguments)],
            cwd=tmp_path,
            capture_output=True,
            text=True,
            timeout=120,
        )
        return parse_report(done.returncode, done.stdout, done.stderr)

    return run


@pytest.fixture
def inspect_program(tmp_path):
    def run(*arguments):
        return subprocess.run(
            [INSPECT, *map(str, arguments)],
            cwd=tmp_path,
            capture_output=True,
            text=True,
            timeout=120,
        )

    return run


@pytest.fixture(autouse=True)
def default_threads():
    """Every test starts and ends with OpenMP's thread count."""
    import vorlanix

    vorlanix.set_threads(None)
    yield
    vorlanix.set_threads(None)
