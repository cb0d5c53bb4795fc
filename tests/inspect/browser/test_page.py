"""vorlanix-inspect --html in a real browser: headless Chromium, driven by
Selenium through ChromeDriver, opens the page from its file and the scene,
the pixels, the pointer and the network are checked from outside.

With VORLANIX_SCREENSHOTS set to a directory, the screenshots are kept
there for a person to look at.
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import pytest

pytest.importorskip("selenium")
sys.path.insert(0, os.path.dirname(__file__))
import page_support  # noqa: E402
from page_support import spiral  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

INSPECT = os.environ["VORLANIX_INSPECT_EXECUTABLE"]

# The legend's colours by neighbour count, as the SVG picture documents them.
COLOUR_OF_NEIGHBOURS = {4: "#003d6b", 5: "#0072b2", 6: "#e4e4e4", 7: "#d55e00", 8: "#8f3a00"}


def icosahedron():
    t = (1 + math.sqrt(5)) / 2
    corners = []
    for a in (-1, 1):
        for b in (-t, t):
            corners += [(0, a, b), (a, b, 0), (b, 0, a)]
    return [tuple(c / math.sqrt(1 + t * t) for c in p) for p in corners]


@pytest.fixture(scope="module")
def workdir():
    with tempfile.TemporaryDirectory(prefix="vorlanix-page-") as path:
        yield path


@pytest.fixture(scope="module")
def browser(workdir):
    try:
        driver = page_support.start(os.path.join(workdir, "profile"))
    except page_support.Missing as missing:
        pytest.skip(str(missing))
    yield driver
    driver.quit()


def make_page(workdir, name, points, *options):
    source = os.path.join(workdir, name + ".txt")
    page_support.write_points(source, points)
    page = os.path.join(workdir, name + ".html")
    run = subprocess.run([INSPECT, source, "--json", "--html", page, *options],
                         capture_output=True, text=True, check=True)
    return page, json.loads(run.stdout)


def open_page(driver, page):
    driver.get_log("performance")  # what came before this page
    page_support.open_page(driver, page)


SCENE = """
const v = window.vorlanixViewer;
const cells = v.scene.getObjectByName('cells'), start = cells.userData.cellStart;
const colour = cells.geometry.attributes.color, byColour = {};
const hexAt = (i) => '#' + [0, 1, 2].map((j) => Math.round(colour.getComponent(i, j) * 255)
    .toString(16).padStart(2, '0')).join('');
let mixed = 0;
for (let k = 0; k + 1 < start.length; ++k) {
  const c = hexAt(start[k]);
  for (let i = start[k] + 1; i < start[k + 1]; ++i) if (hexAt(i) !== c) ++mixed;
  byColour[c] = (byColour[c] || 0) + 1;
}
return { points: v.scene.getObjectByName('points').geometry.attributes.position.count,
         cells: start.length - 1, byColour, mixed };
"""

PIXELS = """
const gl = window.vorlanixViewer.renderer.getContext();
const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight, px = new Uint8Array(4 * w * h);
gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
const counts = {};
for (let i = 0; i < px.length; i += 4) {
  const c = '#' + [px[i], px[i + 1], px[i + 2]].map((x) => x.toString(16).padStart(2, '0')).join('');
  counts[c] = (counts[c] || 0) + 1;
}
return { total: w * h, counts };
"""


def requests_leaving(driver, page):
    """What the page asked for besides its own file, and any request from
    the browser that would cross a network."""
    own, network = [], []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] != "Network.requestWillBeSent":
            continue
        params = message["params"]
        url = params["request"]["url"]
        if params.get("documentURL") == "file://" + page:
            own.append(url)
        if url.split(":", 1)[0] in ("http", "https", "ws", "wss", "ftp"):
            network.append(url)
    assert "file://" + page in own
    return [u for u in own if u != "file://" + page] + network


def keep_screenshot(driver, name):
    directory = os.environ.get("VORLANIX_SCREENSHOTS")
    if directory:
        driver.save_screenshot(os.path.join(directory, name + ".png"))


@pytest.mark.parametrize("name, points", [("icosahedron", icosahedron()), ("spiral400", spiral(400))])
def test_scene_pixels_and_network(browser, workdir, name, points):
    page, report = make_page(workdir, name, points)
    open_page(browser, page)

    scene = browser.execute_script(SCENE)
    assert scene["points"] == len(points)
    assert scene["cells"] == len(points)
    assert scene["mixed"] == 0, "a cell with more than one colour"
    expected = {COLOUR_OF_NEIGHBOURS[int(n)]: count for n, count in report["neighbours"].items()}
    assert scene["byColour"] == expected

    # Not blank: the sphere covers a good part of the canvas, and every
    # neighbour colour in the configuration reaches the screen.
    pixels = browser.execute_script(PIXELS)
    white = pixels["counts"].get("#ffffff", 0)
    assert white < 0.8 * pixels["total"]
    for colour in expected:
        assert pixels["counts"].get(colour, 0) > 20, colour

    assert requests_leaving(browser, page) == []
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
    keep_screenshot(browser, name)


def test_pointing_turning_and_reset(browser, workdir):
    page, report = make_page(workdir, "pointer", spiral(400))
    open_page(browser, page)
    canvas = browser.find_element(By.ID, "view")
    tip = browser.find_element(By.ID, "tip")

    # The point under the pointer, named with its cell.
    ActionChains(browser).move_to_element(canvas).perform()
    assert tip.is_displayed()
    words = tip.text.split()
    assert words[0] == "point" and 0 <= int(words[1]) < 400
    assert "neighbours" in words and "nearest" in words
    ActionChains(browser).move_to_element_with_offset(canvas, -canvas.size["width"] // 2 + 3, 0).perform()
    assert not tip.is_displayed()  # off the sphere

    camera = "return window.vorlanixViewer.camera.position.toArray()"
    start = browser.execute_script(camera)
    (ActionChains(browser).move_to_element(canvas).click_and_hold()
     .move_by_offset(120, 40).move_by_offset(60, 20).release().perform())
    WebDriverWait(browser, 10).until(lambda d: d.execute_script(camera) != start)
    turned = browser.execute_script(camera)
    assert math.dist(turned, start) > 0.1
    assert math.isclose(math.hypot(*turned), math.hypot(*start), rel_tol=1e-6)

    browser.find_element(By.TAG_NAME, "body").send_keys("r")
    WebDriverWait(browser, 10).until(lambda d: math.dist(d.execute_script(camera), start) < 1e-9)

    # By touch: a tap names the point, and stays; two fingers apart zoom in.
    box = browser.execute_script("const r = arguments[0].getBoundingClientRect();"
                                 "return [r.left + r.width / 2, r.top + r.height / 2];", canvas)
    touch = lambda kind, *points: browser.execute_cdp_cmd(  # noqa: E731
        "Input.dispatchTouchEvent",
        {"type": kind, "touchPoints": [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]})
    browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 2})
    ActionChains(browser).move_to_element_with_offset(canvas, -canvas.size["width"] // 2 + 3, 0).perform()
    touch("touchStart", (box[0] + 30, box[1]))
    touch("touchEnd")
    assert tip.is_displayed() and tip.text.startswith("point ")
    touch("touchStart", (box[0] - 20, box[1]), (box[0] + 20, box[1]))
    for step in range(1, 6):
        touch("touchMove", (box[0] - 20 - 15 * step, box[1]), (box[0] + 20 + 15 * step, box[1]))
    touch("touchEnd")
    WebDriverWait(browser, 10).until(
        lambda d: math.hypot(*d.execute_script(camera)) < 0.9 * math.hypot(*start))
