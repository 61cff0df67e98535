"""How long the GUI and end-to-end tests wait for the program.

A sanitized build runs our code several times slower, and its start-up
(the web view's first page, the tray, the keyring) with it. Its CTest runs
set LUMIVARE_TEST_TIME_FACTOR (see cmake/layers.cmake), and every wait for
something the program must do is that many times longer there. Waits that
check the program keeps running for a while (a lower bound) stay as they are.
"""

import os


def time_factor():
    try:
        factor = float(os.environ.get("LUMIVARE_TEST_TIME_FACTOR", "1"))
    except ValueError:
        return 1.0
    return factor if factor >= 1.0 else 1.0


def scaled(seconds):
    """seconds, stretched by the build's time factor."""
    return seconds * time_factor()
