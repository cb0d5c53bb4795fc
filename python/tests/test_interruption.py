"""Ctrl-C during a long call, and other Python threads running beside one."""

import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import vorlanix

# A process that interrupts itself: SIGINT from a second thread while the main
# thread is in a call that would take minutes, once the call has had a
# second of processor time (its two threads for half a second on an idle
# machine: some ten iterations). Processor time, not wall time: a busy
# machine can keep the call off its cores for longer than any wall time, so
# that a timer's signal came before the first iteration was done.
SELF_INTERRUPTING = textwrap.dedent(
    """
    import os, signal, sys, threading, time
    import vorlanix

    # Ctrl-C as a terminal delivers it: a process started in the background
    # of a script inherits SIGINT ignored, and Python then installs no handler.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    vorlanix.set_threads(2)
    if sys.argv[1] == "minimize":
        points, metric = vorlanix.start("R", 800), "H"
        call = lambda: vorlanix.minimize(points, metric)
    elif sys.argv[1] == "relax":
        points, metric = vorlanix.to_xyz(vorlanix.start("R", 8000)), "C"
        call = lambda: vorlanix.relax(points, metric)
    else:
        points, metric = vorlanix.uniform(400), "C"
        call = lambda: vorlanix.hop(points, metric, seconds=600)
    start_energy = vorlanix.energy(points, metric)
    began = time.perf_counter()
    sent = []
    def interrupt():
        while time.process_time() - processor_began < 1.0:
            time.sleep(0.01)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    processor_began = time.process_time()
    threading.Thread(target=interrupt, daemon=True).start()
    try:
        call()
        print("not interrupted")
    except KeyboardInterrupt as interruption:
        ended = time.perf_counter()
        r = interruption.result
        assert r.nit > 0 and r.energy < start_energy
        assert vorlanix.energy(r.x, metric) == r.energy
        mean = (ended - began) / r.nit
        print(f"interrupted after {r.nit} iterations, {ended - sent[0]:.3f} s after the signal, "
              f"{mean:.3f} s an iteration")
    """
)


@pytest.mark.parametrize("call", ["minimize", "relax", "hop"])
def test_ctrl_c_ends_a_long_call_with_keyboard_interrupt_and_the_result_so_far(call):
    done = subprocess.run(
        [sys.executable, "-c", SELF_INTERRUPTING, call],
        capture_output=True,
        text=True,
        timeout=120,
        env=os.environ,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("interrupted after "), done.stdout
    # The whole call would take minutes; it ends after the iteration it is
    # in. An iteration takes some 0.05 s here, but much longer on a busy
    # machine, so the bound is in iterations, with a floor for the noise.
    words = done.stdout.split()
    late, iteration = float(words[4]), float(words[-4])
    assert late < max(5, 3 * iteration), done.stdout


SELF_INTERRUPTED_WRITE = textwrap.dedent(
    """
    import os, signal, threading, time
    import vorlanix

    # Ctrl-C as a terminal delivers it: a process started in the background
    # of a script inherits SIGINT ignored, and Python then installs no handler.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    points = vorlanix.start("R", 500000)
    sent = []
    def interrupt():
        # Once the file is being written, which its hidden temporary beside
        # the target tells: a timer could fire before the call began.
        while not any(name.startswith(".") for name in os.listdir(".")):
            time.sleep(0.001)
        sent.append(time.time())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt, daemon=True).start()
    try:
        vorlanix.write("big.txt", points)
        print("not interrupted")
    except KeyboardInterrupt:
        # The signal came while the file was being written, and the exception
        # once it was complete and renamed over its target.
        assert os.stat("big.txt").st_mtime > sent[0] - 0.05
        assert os.listdir(".") == ["big.txt"], os.listdir(".")
        assert vorlanix.read("big.txt").tobytes() == points.tobytes()
        print("interrupted after the whole file")
    """
)


def test_ctrl_c_during_write_comes_after_the_whole_file(tmp_path):
    done = subprocess.run(
        [sys.executable, "-c", SELF_INTERRUPTED_WRITE],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=120,
        env=os.environ,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "interrupted after the whole file\n"


@pytest.mark.parametrize(
    "call",
    [
        lambda: vorlanix.minimize(vorlanix.start("R", 150), "L"),
        lambda: vorlanix.relax(vorlanix.to_xyz(vorlanix.start("R", 1000)), "C"),
        lambda: vorlanix.hop(150, "C", hops=10),
    ],
    ids=["minimize", "relax", "hop"],
)
def test_other_python_threads_run_during_a_long_call(call):
    span = {}

    def work():
        span["start"] = time.perf_counter()
        span["result"] = call()
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())  # pure Python: needs the GIL
        sum(range(200))
    worker.join()
    inside = [t for t in ticks if span["start"] < t < span["end"]]
    duration = span["end"] - span["start"]
    assert span["result"].nit > 10
    # Held throughout the call, the GIL would let this thread tick only at its
    # two ends; released, it ticks all along, with no long gap.
    assert len(inside) > 20, (len(inside), duration)
    gaps = [b - a for a, b in zip([span["start"]] + inside, inside + [span["end"]])]
    assert max(gaps) < 0.5 * duration, (max(gaps), duration)
