"""The worked example in examples/ runs headless and finds what it prints."""

import os
import re
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

EXAMPLE = SOURCE_DIR / "examples" / "thomson_notebook.py"


def test_the_notebook_finds_the_best_known_minimum_and_draws_its_cells(tmp_path):
    pytest.importorskip("matplotlib")
    done = subprocess.run(
        [sys.executable, str(EXAMPLE), "32"], cwd=tmp_path, env={**os.environ, "MPLBACKEND": "Agg"},
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    out = done.stdout
    # Within the published table's rounding (9 decimals).
    gap = float(re.search(r"N = 32: energy 412\.26127465\d, best known 412\.261274651, gap (\S+)", out).group(1))
    assert abs(gap) < 1e-9
    assert "neighbour counts: {5: 12, 6: 20}  charge: 12" in out
    table = re.findall(r"^\s*(\d+)\s+(\S+)\s+(\S+)\s+(\S+)$", out, re.MULTILINE)
    assert [int(n) for n, *_ in table] == list(range(10, 31, 4))
    assert all(abs(float(found) - float(known)) < 1e-9 for _, found, known, _ in table)
    figure = tmp_path / "thomson-32.png"
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and figure.stat().st_size > 20000
