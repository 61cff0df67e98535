#!/usr/bin/python3
"""Time from the start of the page to its first view, over cold starts of
the program (each in a fresh HOME), read through WebKitWebDriver.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 benchmarks/first_view_benchmark.py [--runs N] <binary>...

Runs the binaries in turn, N starts each (default 10), and prints per
binary the median and range of: the "lumivare:first-view" performance mark
when the page sets one; the page time at which the first view was first
seen by polling (the frame's footer or launch error, or the first page's
"connected" state); the wall time from asking the driver for a session
to seeing the view; and when the frame marks them, the times its bootstrap
reply and its translations arrived.

A bare WebKitGTK window (benchmarks/bare_webkit_window.c, built as its
comment says) passed as a further binary gives the engine's own start-up on
the same machine, the yardstick for the program's figures.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from shell_e2e import TestHome  # noqa: E402
from webdriver import Driver, Session, WebDriverError  # noqa: E402

VIEW_SHOWN = (
    "return (document.querySelector('.app-footer, .launch-failure') !== null"
    " || document.querySelector('[data-testid=bridge-status][data-state=connected]') !== null)"
    " ? [performance.now()].concat(['first-view', 'bootstrap', 'translations'].map("
    "name => performance.getEntriesByName('lumivare:' + name).map(e => e.startTime)[0] ?? null))"
    " : null"
)


def one_start(binary):
    home = TestHome()
    driver = Driver(home.env)
    try:
        began = time.monotonic()
        session = Session(driver, binary)
        while True:
            seen = session.execute(VIEW_SHOWN)
            if seen:
                break
        wall = (time.monotonic() - began) * 1000
        session.close()
        # The frame may mark its first view a moment after it is seen.
        try:
            marks = session.execute(VIEW_SHOWN) or seen
        except WebDriverError:
            marks = seen
        return marks[1], seen[0], wall, marks[2], marks[3]
    finally:
        driver.stop()
        home.remove()


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return f"median {statistics.median(values):7.1f} ms (min {min(values):.1f}, max {max(values):.1f})"


def main():
    args = sys.argv[1:]
    runs = 10
    if args[:1] == ["--runs"]:
        runs = int(args[1])
        args = args[2:]
    binaries = [os.path.abspath(path) for path in args]
    results = {binary: [] for binary in binaries}
    for _ in range(runs):
        for binary in binaries:
            results[binary].append(one_start(binary))
    for binary, samples in results.items():
        print(binary)
        print("  first-view mark     ", summary([s[0] for s in samples]))
        print("  view seen (page)    ", summary([s[1] for s in samples]))
        print("  session to view     ", summary([s[2] for s in samples]))
        print("  bootstrap replied   ", summary([s[3] for s in samples]))
        print("  translations read   ", summary([s[4] for s in samples]))


if __name__ == "__main__":
    main()
