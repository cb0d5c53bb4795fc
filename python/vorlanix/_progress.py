"""progress=True of the long calls: a tqdm bar where tqdm is installed, else
a status line on standard error like the commands' (rewritten in place,
at most every 0.2 s)."""

import sys
import time


class _StatusLine:
    def __init__(self, what, total):
        self._what = what
        self._total = total
        self._last = float("-inf")
        self._width = 0

    def update(self, count, text):
        now = time.monotonic()
        if now - self._last < 0.2:
            return
        self._last = now
        of = f" of {self._total}" if self._total else ""
        line = f"{self._what} {count}{of}  {text}"
        sys.stderr.write("\r" + line.ljust(self._width))
        sys.stderr.flush()
        self._width = len(line)

    def close(self):
        if self._width:
            sys.stderr.write("\n")
            sys.stderr.flush()


class _Bar:
    def __init__(self, tqdm, what, total):
        self._bar = tqdm(total=total, unit=what, leave=True)
        self._count = 0

    def update(self, count, text):
        self._bar.set_postfix_str(text, refresh=False)
        self._bar.update(count - self._count)
        self._count = count

    def close(self):
        self._bar.close()


def reporter(what, total=None):
    """A bar or a status line counting `what` (iterations, hops) up to total."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return _StatusLine(what, total)
    return _Bar(tqdm, what, total)
