"""The package as a Python user meets it: SciPy-shaped results, signatures
that match the stubs, callbacks and progress, hop's checkpoints, paths."""

import ast
import inspect
import pathlib
import pickle
import subprocess

import numpy as np
import pytest

import vorlanix
from conftest import HOP, SOURCE_DIR, VORLANIX


def same_bits(a, b):
    return np.asarray(a).tobytes() == np.asarray(b).tobytes()


REQUIRED = "<required>"


def stub_signatures():
    """Each stub's parameter names and the source text of their defaults."""
    tree = ast.parse((SOURCE_DIR / "python" / "vorlanix" / "__init__.pyi").read_text())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            positional = arguments.posonlyargs + arguments.args
            defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
            pairs = list(zip(positional, defaults)) + list(zip(arguments.kwonlyargs, arguments.kw_defaults))
            # An overloaded function: its first form, which has every default.
            found.setdefault(node.name, [(a.arg, REQUIRED if d is None else ast.literal_eval(d)) for a, d in pairs])
    return found


def test_every_function_has_the_signature_of_its_stub_and_a_numpydoc_docstring():
    for name, stub in stub_signatures().items():
        function = getattr(vorlanix, name)
        parameters = inspect.signature(function).parameters.values()
        real = [(p.name, REQUIRED if p.default is inspect.Parameter.empty else p.default) for p in parameters]
        # A stub's tuple default stands for any sequence.
        assert [(n, tuple(d) if isinstance(d, tuple) else d) for n, d in real] == stub, name
    documented = [getattr(vorlanix, name) for name in vorlanix.__all__ if inspect.isfunction(getattr(vorlanix, name))]
    documented += [getattr(vorlanix.Store, name) for name in ("list", "best", "export", "import_file")]
    documented += [getattr(vorlanix.Stats, name) for name in ("write_svg", "write_html", "write_csv")]
    for function in documented:
        doc = inspect.getdoc(function)
        assert doc and not doc.startswith(function.__name__ + "("), function.__name__
        # A call that takes arguments says what they are; every one says what it gives.
        sections = ("Parameters\n----------",) if function.__name__ != "get_threads" else ()
        if function.__name__ not in ("set_threads", "write", "export") and not function.__name__.startswith("write_"):
            sections += ("Returns\n-------",)
        for section in sections:
            assert section in doc, (function.__name__, section)


def test_version_is_the_commands():
    done = subprocess.run([VORLANIX, "--version"], capture_output=True, text=True)
    assert vorlanix.__version__ in done.stdout.split()


@pytest.mark.parametrize(
    "call",
    [
        lambda: vorlanix.minimize(vorlanix.start("R", 12), "H"),
        lambda: vorlanix.relax(vorlanix.to_xyz(vorlanix.start("R", 20)), "C"),
        lambda: vorlanix.hop(10, "C", hops=3, walkers=2),
    ],
)
def test_results_are_shaped_like_scipys(call):
    result = call()
    assert isinstance(result, dict) and isinstance(result, vorlanix.OptimizeResult)
    for key in ("x", "fun", "nit", "nfev", "success", "status", "message"):
        assert result[key] is getattr(result, key), key
    assert (result.success, result.status) == (True, 0)
    # The earlier names stay, for attribute and key access alike.
    assert result.energy == result["energy"] == result.fun and result.stop == result.message
    assert "energy" in result and "energy" not in result.keys()
    again = pickle.loads(pickle.dumps(result))
    assert type(again) is type(result) and same_bits(again.x, result.x) and again.fun == result.fun
    assert repr(again) == repr(result) and repr(result).startswith(type(result).__name__ + "(N=")
    assert "message:" in result.describe()


def test_minimize_reports_the_gradient_at_its_point():
    result = vorlanix.minimize(vorlanix.start("R", 12), "H")
    assert same_bits(result.jac, vorlanix.gradient(result.x, "H"))


@pytest.mark.parametrize(
    "run, count",
    [
        (lambda cb: vorlanix.minimize(vorlanix.start("R", 30), "H", callback=cb), "nit"),
        (lambda cb: vorlanix.relax(vorlanix.to_xyz(vorlanix.start("R", 30)), "C", callback=cb), "nit"),
        (lambda cb: vorlanix.relax(vorlanix.start("R", 30), "C", callback=cb), "nit"),
        (lambda cb: vorlanix.hop(30, "C", hops=40, walkers=3, sync_interval=5, callback=cb), "hops"),
    ],
)
def test_a_callback_sees_every_step_and_ends_the_call_when_it_answers_true(run, count):
    seen = []

    def watch(state):
        assert isinstance(state, vorlanix.OptimizeResult)
        seen.append((state[count], state.fun, state.x.copy()))
        return len(seen) == 3

    result = run(watch)
    assert [c for c, _, _ in seen] == sorted({c for c, _, _ in seen}) and len(seen) == 3
    assert (result.status, result.success, result.message) == (99, False, "stopped by the callback")
    # The call ends with the point of the last step shown (the best so far).
    assert result.fun <= seen[-1][1]
    # The same calls for every thread count.
    vorlanix.set_threads(1)
    first = []
    run(lambda state: first.append((state[count], state.fun)) or len(first) == 3)
    assert first == [(c, f) for c, f, _ in seen]


def test_a_callback_that_raises_ends_the_call_with_its_exception():
    def broken(state):
        raise LookupError("from the callback")

    with pytest.raises(LookupError, match="from the callback"):
        vorlanix.relax(vorlanix.to_xyz(vorlanix.start("R", 20)), "C", callback=broken)
    def enough(state):
        raise StopIteration

    assert vorlanix.relax(vorlanix.to_xyz(vorlanix.start("R", 20)), "C", callback=enough).status == 99


def test_progress_shows_a_line_or_a_bar_and_changes_nothing(capsys):
    points = vorlanix.to_xyz(vorlanix.start("R", 40))
    shown = vorlanix.relax(points, "C", progress=True)
    assert same_bits(shown.x, vorlanix.relax(points, "C").x)
    assert capsys.readouterr().err.strip()
    assert vorlanix.hop(12, "C", hops=4, walkers=2, progress=True).fun > 0
    assert capsys.readouterr().err.strip()


def test_hop_resumes_its_own_and_the_commands_checkpoints(tmp_path):
    settings = dict(seed=4, walkers=3)
    whole = vorlanix.hop(24, "C", hops=20, **settings)
    half = tmp_path / "half.chk"
    vorlanix.hop(24, "C", hops=10, checkpoint=half, **settings)
    resumed = vorlanix.hop(24, "C", hops=20, resume=str(half).encode(), **settings)
    assert same_bits(resumed.x, whole.x) and (resumed.fun, resumed.nfev) == (whole.fun, whole.nfev)
    # The command goes on from Python's file, and Python from the command's.
    common = ["--seed", "4", "--walkers", "3"]
    done = subprocess.run([HOP, "24", "C", *common, "--hops", "20", "--resume", str(half), "--vectors", "best.txt",
                           "--checkpoint", "command.chk"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert same_bits(np.loadtxt(tmp_path / "best.txt"), whole.x)
    again = vorlanix.hop(24, "C", hops=20, resume=tmp_path / "command.chk", **settings)
    assert again.fun == whole.fun
    with pytest.raises(ValueError, match="half.chk"):
        vorlanix.hop(24, "C", hops=20, resume=half, seed=5, walkers=3)


def test_a_checkpoint_that_cannot_be_written_warns_and_the_result_comes_back(tmp_path):
    with pytest.warns(RuntimeWarning, match="not the search state"):
        result = vorlanix.hop(12, "C", hops=2, walkers=2, checkpoint=tmp_path / "missing" / "x.chk")
    assert result.success


@pytest.mark.parametrize("name", [str, lambda p: str(p).encode(), pathlib.Path])
def test_paths_may_be_str_bytes_or_path_like(tmp_path, name):
    points = vorlanix.relax(vorlanix.to_xyz(vorlanix.start("R", 20)), "C").x
    stats = vorlanix.stats(points, svg=name(tmp_path / "a.svg"))
    stats.write_svg(name(tmp_path / "b.svg"))
    stats.write_csv(name(tmp_path / "c.csv"))
    vorlanix.write(name(tmp_path / "p.txt"), points)
    assert same_bits(vorlanix.read(name(tmp_path / "p.txt")), vorlanix.read(tmp_path / "p.txt"))
    assert "<svg" in (tmp_path / "a.svg").read_text() and "<svg" in (tmp_path / "b.svg").read_text()
    assert len((tmp_path / "c.csv").read_text().splitlines()) > 20


def test_the_docstrings_examples_give_what_they_show(tmp_path, monkeypatch):
    import doctest

    monkeypatch.chdir(tmp_path)  # where an example writes its files
    functions = [getattr(vorlanix, name) for name in vorlanix.__all__ if inspect.isfunction(getattr(vorlanix, name))]
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for function in functions:
        for test in doctest.DocTestFinder(recurse=False).find(function, function.__name__, globs={"vorlanix": vorlanix}):
            runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
