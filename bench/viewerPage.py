#!/usr/bin/env python3
"""Size and frame time of vorlanix-inspect's 3-D page at 10^3, 10^4, 10^5
points (golden-angle spirals), in headless Chromium, whose WebGL runs in
software (SwiftShader) on the processor: indicative figures only, a real
graphics card draws far faster.

    bench/viewerPage.py BUILD_DIR [--sizes 1000,10000,100000] [--frames 40]

Per size: the page's bytes; the wall time of vorlanix-inspect --no-energy
--html; the time from navigation to the first frame; and the median, lowest
and highest time of a frame while the view turns (each frame rendered and
read back, one pixel of it, which waits for the drawing to end: so that
it is the drawing itself that is timed).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "inspect", "browser"))
import page_support  # noqa: E402

FRAMES = """
const [count, done] = arguments;
const v = window.vorlanixViewer, gl = v.renderer.getContext(), times = [];
const pixel = new Uint8Array(4);
for (let i = 0; i < count; ++i) {
  v.camera.position.applyAxisAngle(v.camera.up, 0.02);
  v.camera.lookAt(0, 0, 0);
  const start = performance.now();
  v.render();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  times.push(performance.now() - start);
}
done(times);
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="the build directory (with inspect/vorlanix-inspect)")
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--frames", type=int, default=40)
    args = parser.parse_args()
    inspect = os.path.join(args.build, "inspect", "vorlanix-inspect")

    with tempfile.TemporaryDirectory(prefix="vorlanix-page-bench-") as work:
        driver = page_support.start(os.path.join(work, "profile"), 1200, 800)
        driver.set_script_timeout(600)
        print("points\tpage bytes\twrite s\tfirst frame s\tframe ms median\tmin\tmax\tcanvas")
        for n in map(int, args.sizes.split(",")):
            source, page = os.path.join(work, f"s{n}.txt"), os.path.join(work, f"s{n}.html")
            page_support.write_points(source, page_support.spiral(n))
            started = time.perf_counter()
            subprocess.run([inspect, source, "--no-energy", "--html", page], check=True,
                           stdout=subprocess.DEVNULL)
            written = time.perf_counter() - started
            started = time.perf_counter()
            page_support.open_page(driver, page, timeout=600)
            shown = time.perf_counter() - started
            times = driver.execute_async_script(FRAMES, args.frames)
            canvas = driver.execute_script(
                "const c = document.getElementById('view'); return c.width + 'x' + c.height")
            print(f"{n}\t{os.path.getsize(page)}\t{written:.2f}\t{shown:.2f}\t"
                  f"{statistics.median(times):.1f}\t{min(times):.1f}\t{max(times):.1f}\t{canvas}",
                  flush=True)
        driver.quit()


if __name__ == "__main__":
    main()
