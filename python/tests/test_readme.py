"""The README's Python example: the code it shows is the file it runs, and it runs."""

import os
import subprocess
import sys

from conftest import SOURCE_DIR

EXAMPLE = SOURCE_DIR / "python" / "examples" / "first_steps.py"


def shown_example():
    """The README's ```python block."""
    text = (SOURCE_DIR / "README.md").read_text()
    start = text.index("```python\n") + len("```python\n")
    return text[start : text.index("```\n", start)]


def test_readme_shows_the_example_file():
    assert shown_example() == EXAMPLE.read_text()


def test_the_example_runs_with_the_documented_path(tmp_path):
    # CTest sets nothing but PYTHONPATH to the build's python folder, the
    # README's one step; .ci/run also runs the README's line as it stands.
    done = subprocess.run(
        [sys.executable, str(EXAMPLE)], cwd=tmp_path, env=os.environ, capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("RelaxResult(N=200, metric='C'")
    assert lines[1].startswith("energy C: 1843")
    assert lines[2].startswith("neighbour counts: {")
    assert "<svg" in (tmp_path / "c200.svg").read_text()
    assert len((tmp_path / "c200.txt").read_text().splitlines()) == 200


def test_type_stubs_declare_exactly_the_public_names():
    import ast

    import vorlanix

    stubs = ast.parse((SOURCE_DIR / "python" / "vorlanix" / "__init__.pyi").read_text())
    declared = {node.name for node in stubs.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert declared == set(vorlanix.__all__)
    for name in vorlanix.__all__:
        assert getattr(vorlanix, name).__doc__, name
