#!/usr/bin/python3
"""The companion window, its menu and the tray icon against a real X server
(Xvfb), a window manager (openbox) and a private session bus with a fake
StatusNotifierWatcher (python3-dbusmock).

Run as: xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
            /usr/bin/python3 companion_gui_test.py <companion_probe>
with LUMIVARE_TRANSLATION_BUNDLE naming the generated translation bundle.
"""

import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from test_time import scaled  # noqa: E402
from tray_watcher import ITEM, FakeWatcher, expected_labels, wait_until  # noqa: E402

PROBE = sys.argv.pop(1)
SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False)


class Probe:
    """The probe program, fed lines on standard input; its answers are read
    from standard output."""

    def __init__(self, folder, **extra_environment):
        # A runtime folder of the test's own, as a login session has.
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        environment = dict(os.environ, PROBE_DIR=folder, XDG_RUNTIME_DIR=runtime, **extra_environment)
        self.process = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=environment, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self, timeout=30):
        line = self.lines.get(timeout=scaled(timeout))
        if line is None:
            raise AssertionError("the probe ended")
        return line

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.next_line()

    def command(self, name, arguments=None):
        answer = self.send("command %s %s" % (name, json.dumps(arguments or {})))
        match = re.match(r"answer (resolved|rejected) (.*)$", answer)
        if not match:
            raise AssertionError("unexpected answer: " + answer)
        return match.group(1) == "resolved", json.loads(match.group(2))


class ProbeTestCase(unittest.TestCase):
    """One probe program under a window manager and a fake tray watcher,
    shared by the tests of a class. Each test sets up the window state it
    needs and puts back what it changed, so the tests do not depend on the
    order they run in."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="lumivare-gui-")
        with open(os.path.join(cls.folder, "preferences.json"), "w", encoding="utf-8") as preferences:
            preferences.write('{"deviceId":"6f9619ff-8b86-4011-b42d-00c04fc964ff","preferences":{"locale":"de-DE"}}')
        cls.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
        wait_until(lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
                   "the window manager")
        cls.watcher = FakeWatcher()
        cls.bus = cls.watcher.bus

        cls.probe = Probe(cls.folder)
        ready = cls.probe.next_line()
        assert ready == "ready tray=1", ready
        found = wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Lumivare Probe$").stdout.split(),
                           "the companion window")
        cls.window = found[0]
        # The window as start-up left it, before any test changed it.
        wait_until(lambda: cls.geometry(cls)[2:] == (412, 700), "the window to be 412 x 700")
        cls.start_geometry = cls.geometry(cls)
        cls.started_iconic = cls.iconic(cls)

    @classmethod
    def tearDownClass(cls):
        for process in (cls.probe.process, cls.watcher.process, cls.window_manager):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=10)
        shutil.rmtree(cls.folder, ignore_errors=True)

    # What the X server and the window manager say about the window.
    def geometry(self):
        info = run("xwininfo", "-id", self.window).stdout
        value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def net_state(self):
        return run("xprop", "-id", self.window, "_NET_WM_STATE").stdout

    def iconic(self):
        return "Iconic" in run("xprop", "-id", self.window, "WM_STATE").stdout

    def stored_preferences(self):
        with open(os.path.join(self.folder, "preferences.json"), encoding="utf-8") as preferences:
            return json.load(preferences)["preferences"]

    # The tray item as the fake watcher's side of the bus sees it.
    def tray_item(self):
        return self.watcher.tray_item()

    def menu_entries(self):
        return self.watcher.menu_entries()

    def menu_labels(self):
        return self.watcher.menu_labels()

    def minimize(self):
        self.assertEqual(self.probe.command("desktop_hide"), (True, None))
        wait_until(self.iconic, "the window to be minimized")

    def reveal(self):
        """Brings the window back the way a user would: a second launch."""
        if self.iconic():
            self.assertEqual(run(PROBE).returncode, 0)
            wait_until(lambda: not self.iconic(), "the window to come back")


class CompanionGuiTest(ProbeTestCase):
    def test_start_up_fits_the_window_inside_the_work_area(self):
        x, y, width, height = self.start_geometry
        self.assertEqual((width, height), (412, 700))
        self.assertGreaterEqual(x, 12)
        self.assertGreaterEqual(y, 12)
        self.assertLessEqual(x + width, SCREEN_WIDTH - 12)
        self.assertLessEqual(y + height, SCREEN_HEIGHT - 12)
        self.assertFalse(self.started_iconic)

    def test_tray_menu_is_german_with_the_ellipsis(self):
        properties, _ = self.tray_item()
        self.assertEqual(properties.Get(ITEM, "Id"), "lumivare")
        self.assertEqual(properties.Get(ITEM, "Title"), "Lumivare")
        german = expected_labels("de-DE")
        self.assertNotEqual(german, expected_labels("en-US"))
        wait_until(lambda: self.menu_labels() == german, "the German menu")
        shortcuts = [entry and entry[1] for entry in self.menu_entries()]
        self.assertEqual(shortcuts, [[], [["Control", "Shift", "r"]], [], [], [["Control", "w"]], None,
                                     [["Control", "comma"]], [], [], None, [["Control", "q"]]])

    def test_effective_locale_rebuilds_the_menus(self):
        german = expected_labels("de-DE")

        def back_to_german():
            self.assertEqual(self.probe.command("desktop_set_effective_locale", {"locale": "de-DE"}), (True, None))
            wait_until(lambda: self.menu_labels() == german, "the German menu again")

        self.addCleanup(back_to_german)
        self.assertEqual(self.probe.command("desktop_set_effective_locale", {"locale": "ar-SA"}), (True, None))
        arabic = expected_labels("ar-SA")
        wait_until(lambda: self.menu_labels() == arabic, "the Arabic menu")
        self.assertEqual(self.probe.command("desktop_set_effective_locale", {"locale": "ar-SA"}), (True, None))
        resolved, error = self.probe.command("desktop_set_effective_locale", {"locale": "system"})
        self.assertFalse(resolved)
        self.assertEqual(error["code"], "locale_invalid")
        self.assertEqual(self.menu_labels(), arabic)

    def test_pinning_keeps_the_window_above(self):
        self.assertEqual(self.probe.command("desktop_set_pin", {"pinned": True}), (True, None))
        wait_until(lambda: "_NET_WM_STATE_ABOVE" in self.net_state(), "keep-above")
        self.assertTrue(self.stored_preferences()["pinned"])
        self.assertEqual(self.probe.command("desktop_set_pin", {"pinned": False}), (True, None))
        wait_until(lambda: "_NET_WM_STATE_ABOVE" not in self.net_state(), "keep-above to end")

    def test_compact_form_and_back(self):
        self.reveal()
        self.assertEqual(self.probe.command("desktop_set_compact", {"compact": True}), (True, None))
        wait_until(lambda: self.geometry()[2:] == (412, 128), "the compact window")
        self.assertTrue(self.stored_preferences()["compact"])
        resolved, applied = self.probe.command("desktop_set_preferences", {"preferences": {"theme": "dark"}})
        self.assertTrue(resolved)
        self.assertEqual(applied["compact"], False)
        wait_until(lambda: self.geometry()[2:] == (412, 700), "the full window")

    def test_context_menu_pops_up(self):
        self.reveal()
        run("xdotool", "mousemove", "--window", self.window, "100", "100")
        self.assertEqual(self.probe.command("desktop_show_context_menu"), (True, None))
        run("xdotool", "key", "Escape")

    def test_hide_minimizes(self):
        self.reveal()
        self.addCleanup(self.reveal)
        self.minimize()
        self.assertTrue(self.probe.send("window").endswith("minimized=1"))

    def test_second_launch_reveals(self):
        self.reveal()
        self.addCleanup(self.reveal)
        self.minimize()
        second = run(PROBE)
        self.assertEqual(second.returncode, 0)
        wait_until(lambda: not self.iconic(), "the window to come back")

    def test_tray_secondary_activation_reveals(self):
        self.reveal()
        self.addCleanup(self.reveal)
        self.minimize()
        properties, name = self.tray_item()
        item = dbus.Interface(self.bus.get_object(name, properties.object_path), ITEM)
        item.SecondaryActivate(0, 0)
        wait_until(lambda: not self.iconic(), "the tray to bring the window back")

    def test_close_request_minimizes_and_keeps_running(self):
        self.reveal()
        self.addCleanup(self.reveal)
        run("xdotool", "windowactivate", "--sync", self.window)
        run("xdotool", "key", "--clearmodifiers", "alt+F4")
        wait_until(self.iconic, "the closed window to be minimized")
        self.assertIsNone(self.probe.process.poll())

class QuitGuardGuiTest(ProbeTestCase):
    """Quitting ends the probe, so it has a probe of its own."""

    def test_quit_is_guarded(self):
        self.assertEqual(self.probe.send("capture on"), "done")
        self.assertEqual(self.probe.send("menu quit"), "done")
        wait_until(lambda: not self.iconic(), "the record view to come up")
        self.assertIsNone(self.probe.process.poll())
        self.assertEqual(self.probe.send("capture off"), "done")
        self.assertEqual(self.probe.send("uploads 1"), "done")
        self.assertEqual(self.probe.command("desktop_quit"), (True, None))
        self.assertIsNone(self.probe.process.poll())
        self.assertEqual(self.probe.send("uploads 0"), "done")
        self.probe.process.stdin.write("command desktop_quit {}\n")
        self.probe.process.stdin.flush()
        self.assertEqual(self.probe.process.wait(timeout=scaled(30)), 0)



class CompactRightAfterStartTest(unittest.TestCase):
    """The compact form asked for at once after start-up, while the window
    manager may still be placing and sizing the new window, and the full
    form after it: the window must take each size it is told, at the scale
    factors of ordinary and high-density screens. Each run starts a probe of
    its own."""

    RUNS = 3

    @classmethod
    def setUpClass(cls):
        cls.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
        wait_until(lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
                   "the window manager")

    @classmethod
    def tearDownClass(cls):
        cls.window_manager.terminate()
        cls.window_manager.wait(timeout=10)

    def start_probe(self, scale):
        folder = tempfile.mkdtemp(prefix="lumivare-gui-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "preferences.json"), "w", encoding="utf-8") as preferences:
            preferences.write('{"deviceId":"6f9619ff-8b86-4011-b42d-00c04fc964ff","preferences":{"locale":"en-US"}}')
        return Probe(folder, GDK_SCALE=str(scale))

    @staticmethod
    def end_probe(probe):
        if probe.process.poll() is None:
            probe.process.terminate()
            probe.process.wait(timeout=10)
        probe.process.stdin.close()
        probe.process.stdout.close()

    @staticmethod
    def size_of(window):
        info = run("xwininfo", "-id", window).stdout
        return tuple(int(re.search(name + r":\s+(\d+)", info).group(1)) for name in ("Width", "Height"))

    def test_quick_changes_end_in_the_last_form_asked_for(self):
        # Each burst asks for the other form five times over without waiting,
        # so a change is asked for while the one before is still on its way
        # to the window manager; the window must end in the last form asked.
        for scale, full, compact in [(1, (412, 700), (412, 128)), (2, (824, 1032), (824, 256))]:
            with self.subTest(scale=scale):
                probe = self.start_probe(scale)
                try:
                    self.assertTrue(probe.next_line().startswith("ready"))
                    window = wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--pid",
                                                    str(probe.process.pid)).stdout.split(),
                                        "the companion window")[0]
                    wait_until(lambda: self.size_of(window) == full, "the full window at scale %d" % scale)
                    compact_now = False
                    for burst in range(8):
                        for _ in range(5):
                            compact_now = not compact_now
                            self.assertEqual(probe.command("desktop_set_compact", {"compact": compact_now}),
                                             (True, None))
                        wanted = compact if compact_now else full
                        wait_until(lambda: self.size_of(window) == wanted,
                                   "the %s window at scale %d after burst %d"
                                   % ("compact" if compact_now else "full", scale, burst))
                finally:
                    self.end_probe(probe)

    def test_start_compact_expand(self):
        # The full height is limited by the work area: 1080 less twice the
        # margin of 12 logical pixels.
        for scale, full, compact in [(1, (412, 700), (412, 128)), (2, (824, 1032), (824, 256))]:
            for attempt in range(self.RUNS):
                with self.subTest(scale=scale, attempt=attempt):
                    probe = self.start_probe(scale)
                    try:
                        self.assertTrue(probe.next_line().startswith("ready"))
                        self.assertEqual(probe.command("desktop_set_compact", {"compact": True}), (True, None))
                        window = wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--pid",
                                                        str(probe.process.pid)).stdout.split(),
                                            "the companion window")[0]
                        wait_until(lambda: self.size_of(window) == compact, "the compact window at scale %d" % scale)
                        self.assertEqual(probe.command("desktop_set_compact", {"compact": False}), (True, None))
                        wait_until(lambda: self.size_of(window) == full, "the full window at scale %d" % scale)
                    finally:
                        self.end_probe(probe)


if __name__ == "__main__":
    unittest.main(verbosity=2)
