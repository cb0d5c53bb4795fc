"""What the 3-D page's browser tests and its benchmark share: headless
Chromium driven by Selenium through ChromeDriver (WebGL in software, none of
Chromium's own traffic: updates, sync, field trials, which a closed network
refuses), and an even configuration of any size to show.

Chromium is found on the PATH or in VORLANIX_CHROMIUM, ChromeDriver likewise
(VORLANIX_CHROMEDRIVER).
"""
import math
import os
import shutil

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


class Missing(Exception):
    """Chromium or ChromeDriver is not to be found."""


def found(name, setting):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise Missing(f"{name} is not on the PATH (nor given in {setting})")
    return path


def start(profile, width=1000, height=700):
    """A new browser with an empty profile in the directory `profile`."""
    options = webdriver.ChromeOptions()
    options.binary_location = found("chromium", "VORLANIX_CHROMIUM")
    for flag in ("--headless", "--disable-gpu", "--use-gl=swiftshader",
                 "--enable-unsafe-swiftshader", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--window-size={width},{height}",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    # Chromium's sandbox refuses to start as root, and only there is it
    # turned off.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    service = Service(executable_path=found("chromedriver", "VORLANIX_CHROMEDRIVER"))
    return webdriver.Chrome(options=options, service=service)


def open_page(driver, page, timeout=120):
    """Loads the page from its file and waits for its first frame."""
    driver.get("file://" + page)
    WebDriverWait(driver, timeout).until(
        lambda d: d.execute_script("return document.body.dataset.ready === 'yes'"))
    driver.execute_async_script(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done()));")


def spiral(n):
    """n points on a golden-angle spiral: even, with defects and scars."""
    step = math.pi * (3 - math.sqrt(5))
    points = []
    for i in range(n):
        z = 1 - (2 * i + 1) / n
        r = math.sqrt(1 - z * z)
        points.append((r * math.cos(step * i), r * math.sin(step * i), z))
    return points


def write_points(path, points):
    """x y z lines, as vorlanix-inspect reads them."""
    with open(path, "w") as out:
        for p in points:
            out.write("%.17g %.17g %.17g\n" % p)
