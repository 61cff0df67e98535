#!/usr/bin/python3
"""The program as it ships: its licence notices opened through the command.

Run under a private X server and session bus, with the test build's program
and the web interface's folder:

    xvfb-run -a dbus-run-session -- /usr/bin/python3 shipping_e2e.py <program> <web folder>
"""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import TestHome  # noqa: E402
from webdriver import Driver, Session, wait_until  # noqa: E402

PROGRAM = ""
WEB = ""
NOTICES = "THIRD_PARTY_NOTICES.txt"
# Libraries the notices must name whatever else the program links: the ones
# it loads by name at run time (the tray's app-indicator library), and the
# header-only ones compiled into it.
LOADED_BY_NAME = ["libayatana-appindicator3.so.1"]
COMPILED_IN = ["libboost1.81-dev", "nlohmann-json3-dev"]


class ViewerHome(TestHome):
    """A test HOME whose default program for text files is a stub that
    records the path it was asked to open."""

    def __init__(self):
        super().__init__()
        self.viewed = os.path.join(self.root, "viewed-files.txt")
        viewer = os.path.join(self.root, "stub-viewer.sh")
        with open(viewer, "w") as script:
            script.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.viewed}"\n')
        os.chmod(viewer, 0o755)
        data, config = self.env["XDG_DATA_HOME"], self.env["XDG_CONFIG_HOME"]
        with open(os.path.join(data, "applications", "stub-viewer.desktop"), "w") as entry:
            entry.write(f"[Desktop Entry]\nType=Application\nName=Stub viewer\nExec={viewer} %f\nMimeType=text/plain;\n")
        with open(os.path.join(config, "mimeapps.list"), "a") as defaults:
            defaults.write("text/plain=stub-viewer.desktop\n")

    def viewed_files(self):
        try:
            with open(self.viewed) as record:
                return record.read().splitlines()
        except FileNotFoundError:
            return []


def open_notices_through_the_command(test, program):
    """Starts `program` driven through WebDriver, calls desktop_open_licenses
    from its page and answers the path the desktop was asked to open."""
    home = ViewerHome()
    test.addCleanup(home.remove)
    driver = Driver(home.env)
    test.addCleanup(driver.stop)
    session = Session(driver, program)
    test.addCleanup(session.close)
    wait_until(lambda: session.execute("return document.querySelector('.app-footer, .launch-failure') !== null"),
               what="the page's first view")
    answer = session.execute_async(
        "const done = arguments[0];"
        "window.__LUMIVARE_INTERNALS__.invoke('desktop_open_licenses', {})"
        ".then(v => done(['ok', v]), e => done(['error', e]));"
    )
    test.assertEqual(answer, ["ok", None])
    return wait_until(home.viewed_files, what="the text viewer to be started")


def needed(elf):
    """The sonames an ELF file names as NEEDED."""
    dynamic = subprocess.run(["readelf", "-d", elf], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))


def own_libraries(program):
    """The program's own shared layers, where the build made them shared."""
    listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    return sorted(set(re.findall(r"=> (\S*/liblumivare_\w+\.so)", listing)))


def assert_notices_cover_the_program(test, path, program):
    with open(path, encoding="utf-8") as notices:
        text = notices.read()
    loaded = set()
    for line in re.findall(r"^Loaded: (.*)$", text, re.MULTILINE):
        loaded.update(line.split(", "))
    linked = set()
    for elf in [program] + own_libraries(program):
        linked |= {name for name in needed(elf) if not name.startswith("liblumivare_")}
    test.assertTrue({"libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libcurl.so.4", "libssl.so.3", "libopus.so.0"}
                    <= linked, linked)
    test.assertEqual(sorted(linked - loaded), [])
    test.assertEqual(sorted(set(LOADED_BY_NAME) - loaded), [])
    headings = set(re.findall(r"^(\S+) \S+ \((?:Debian|npm) package\)$", text, re.MULTILINE))
    test.assertEqual(sorted(set(COMPILED_IN) - headings), [])
    # Every package of the web interface's production tree, with its licence.
    with open(os.path.join(WEB, "package-lock.json")) as lock_file:
        lock = json.load(lock_file)
    production = {key.rsplit("node_modules/", 1)[1] for key, meta in lock["packages"].items()
                  if key and not meta.get("dev")}
    test.assertTrue({"react", "react-dom", "@fontsource-variable/plus-jakarta-sans"} <= production, production)
    test.assertEqual(sorted(production - headings), [])
    test.assertIn("SIL OPEN FONT LICENSE", text)
    test.assertIn("MIT License", text)


class BuildTreeNotices(unittest.TestCase):
    def test_the_command_opens_the_notices_beside_the_program(self):
        opened = open_notices_through_the_command(self, PROGRAM)
        self.assertEqual(opened, [os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), NOTICES)])
        assert_notices_cover_the_program(self, opened[0], PROGRAM)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    WEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
