"""The document dialog for real: GTK's own file chooser (no portal here) on
Xvfb with a window manager. It is found by its title; a typed path picks a
file; Escape cancels and gives an empty list."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from test_time import scaled  # noqa: E402

PROBE = sys.argv[1] if len(sys.argv) > 1 else ""


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False)


def wait_until(condition, timeout=30.0):
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class DocumentDialogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
        cls.folder = tempfile.TemporaryDirectory()
        cls.document = os.path.join(cls.folder.name, "Quarterly Report.PDF")
        with open(cls.document, "wb") as out:
            out.write(b"%PDF-1.4\n")

    @classmethod
    def tearDownClass(cls):
        cls.window_manager.terminate()
        cls.window_manager.wait()
        cls.folder.cleanup()

    def open_dialog(self):
        environment = dict(os.environ, GTK_USE_PORTAL="0", HOME=self.folder.name)
        probe = subprocess.Popen([PROBE], stdout=subprocess.PIPE, text=True, env=environment)
        window = wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                        "^Upload documents to Lumivare$").stdout.split())
        self.assertTrue(window, "the dialog did not appear")
        run("xdotool", "windowactivate", "--sync", window[0])
        time.sleep(scaled(0.5))
        return probe

    def answer(self, probe):
        out, _ = probe.communicate(timeout=scaled(60))
        return json.loads(out.strip().splitlines()[-1])

    def test_a_typed_path_picks_that_file(self):
        probe = self.open_dialog()
        run("xdotool", "key", "--clearmodifiers", "ctrl+l")
        time.sleep(scaled(0.3))
        run("xdotool", "type", "--delay", "20", self.document)
        time.sleep(scaled(0.3))
        run("xdotool", "key", "Return")
        self.assertEqual(self.answer(probe), [self.document])

    def test_b_escape_gives_nothing(self):
        probe = self.open_dialog()
        run("xdotool", "key", "Escape")
        self.assertEqual(self.answer(probe), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
