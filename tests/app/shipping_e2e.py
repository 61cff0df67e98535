#!/usr/bin/python3
"""The program as it ships: its licence notices opened through the command,
in the build tree and installed, and what `cmake --install` puts under a
prefix (the program, its notices, the desktop entry, the icons), held
against what the running window really sets.

Run under a private X server and session bus, with the test build's program
and the web interface's folder:

    xvfb-run -a dbus-run-session -- /usr/bin/python3 shipping_e2e.py <program> <web folder>
"""

import configparser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import TestHome, windows_named  # noqa: E402
from webdriver import Driver, Session, wait_until  # noqa: E402
from test_time import scaled  # noqa: E402

PROGRAM = ""
WEB = ""
NOTICES = "THIRD_PARTY_NOTICES.txt"
APP_ID = "com.lumivare.desktop"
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
        return self.recorded_lines(self.viewed)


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
    # Every package of the web interface's production tree, with its licence,
    # and none that only its development tree holds (npm's "dev" and
    # "devOptional").
    with open(os.path.join(WEB, "package-lock.json")) as lock_file:
        lock = json.load(lock_file)
    packages = {key: meta for key, meta in lock["packages"].items() if key}
    production = {key.rsplit("node_modules/", 1)[1] for key, meta in packages.items()
                  if not meta.get("dev") and not meta.get("devOptional")}
    tooling = {key.rsplit("node_modules/", 1)[1] for key in packages} - production
    test.assertTrue({"react", "react-dom", "@fontsource-variable/plus-jakarta-sans"} <= production, production)
    test.assertTrue({"@types/react", "csstype", "vite"} <= tooling, tooling)
    test.assertEqual(sorted(production - headings), [])
    test.assertEqual(sorted(tooling & headings), [])
    test.assertIn("SIL OPEN FONT LICENSE", text)
    test.assertIn("MIT License", text)


class BuildTreeNotices(unittest.TestCase):
    def test_the_command_opens_the_notices_beside_the_program(self):
        opened = open_notices_through_the_command(self, PROGRAM)
        self.assertEqual(opened, [os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), NOTICES)])
        assert_notices_cover_the_program(self, opened[0], PROGRAM)


def png_size(path):
    with open(path, "rb") as image:
        head = image.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def read_entry(path):
    """The keys of a desktop entry's [Desktop Entry] group, as written."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


class Installed(unittest.TestCase):
    """`cmake --install` of the program's build into a temporary folder:
    staged there (DESTDIR) for the prefix PREFIX, or, when PREFIX is a
    folder name, with that folder inside it as the prefix itself."""

    PREFIX = "/usr"

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="lumivare-install-")
        staged = os.path.isabs(cls.PREFIX)
        cls.prefix = cls.PREFIX if staged else os.path.join(cls.folder, cls.PREFIX)
        build = os.path.dirname(os.path.realpath(PROGRAM))
        # Stripped: the test build's debug information is most of its size.
        subprocess.run(["cmake", "--install", build, "--prefix", cls.prefix, "--strip"],
                       env=dict(os.environ, DESTDIR=cls.folder if staged else ""), check=True,
                       stdout=subprocess.DEVNULL, timeout=scaled(120))
        cls.root = cls.folder + cls.prefix if staged else cls.prefix
        cls.program = os.path.join(cls.root, "bin", "lumivare")
        cls.entry_path = os.path.join(cls.root, "share", "applications", APP_ID + ".desktop")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def entry(self):
        return read_entry(self.entry_path)


class InstalledTree(Installed):
    """Staged under the prefix /usr."""

    def installed_icon_sizes(self):
        theme = os.path.join(self.root, "share", "icons", "hicolor")
        sizes = []
        for folder in sorted(os.listdir(theme)):
            width, height = png_size(os.path.join(theme, folder, "apps", APP_ID + ".png"))
            self.assertEqual(folder, f"{width}x{height}")
            sizes.append((width, height))
        return sorted(sizes)

    def test_the_notices_are_installed_as_the_build_made_them(self):
        with open(os.path.join(self.root, "share", "lumivare", NOTICES), "rb") as installed, \
                open(os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), NOTICES), "rb") as built:
            self.assertEqual(installed.read(), built.read())
        self.assertTrue(os.access(self.program, os.X_OK))

    def test_the_desktop_entry_is_valid_and_launches_the_installed_program(self):
        validation = subprocess.run(["desktop-file-validate", self.entry_path], capture_output=True, text=True)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))
        entry = self.entry()
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Lumivare")
        self.assertEqual(entry["Exec"], self.PREFIX + "/bin/lumivare")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupNotify"], "true")
        self.assertTrue(entry["Categories"])

    def test_the_window_matches_its_launcher_and_icons(self):
        home = TestHome()
        self.addCleanup(home.remove)
        program = subprocess.Popen([self.program], env=home.env, stderr=subprocess.DEVNULL)

        def stop():
            program.terminate()
            try:
                program.wait(timeout=scaled(10))
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()

        self.addCleanup(stop)
        window = wait_until(lambda: windows_named("^Lumivare$", home.env), what="the window")[0]
        facts = subprocess.run(["xprop", "-id", window, "WM_CLASS", "_NET_WM_ICON"], env=home.env,
                               capture_output=True, text=True, check=True).stdout
        # WM_CLASS is the instance name, then the class that docks match
        # against the launcher's StartupWMClass.
        classes = re.search(r'^WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"$', facts, re.MULTILINE)
        self.assertIsNotNone(classes, facts)
        self.assertEqual(classes.group(2), self.entry()["StartupWMClass"])
        self.assertEqual(classes.group(2), "Lumivare")
        window_sizes = sorted({(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", facts)})
        self.assertTrue(window_sizes, facts)
        # The window's list goes on to 256 pixels, which the launcher's
        # theme keeps too; an X property cannot carry that size.
        installed = self.installed_icon_sizes()
        self.assertEqual(sorted(set(window_sizes) - set(installed)), [])
        self.assertEqual(installed, window_sizes + [(256, 256)])

    def test_the_installed_program_opens_its_installed_notices(self):
        opened = open_notices_through_the_command(self, self.program)
        self.assertEqual(opened, [os.path.join(self.root, "share", "lumivare", NOTICES)])
        assert_notices_cover_the_program(self, opened[0], self.program)


def program_processes(program):
    """The pids of the processes running the file `program`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.path.realpath(f"/proc/{entry}/exe") == os.path.realpath(program):
                    found.append(int(entry))
            except OSError:
                continue
    return found


def exec_argv(value):
    """The command line GLib makes of an entry's Exec value (with no field
    codes to expand): the value read as a string key, then split as the
    shell would."""
    from gi.repository import GLib
    text = f"[Desktop Entry]\nExec={value}\n"
    keys = GLib.KeyFile()
    keys.load_from_data(text, len(text.encode()), GLib.KeyFileFlags.NONE)
    command = keys.get_string("Desktop Entry", "Exec").replace("%%", "%")
    return GLib.shell_parse_argv(command)[1]


class DesktopEntryExec(unittest.TestCase):
    """The Exec value the install step writes for the program's path
    (cmake/desktop_exec.cmake), read back as the launcher reads it."""

    def test_every_path_reads_back_as_itself(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "desktop_exec.cmake")
        cases = [
            ("/usr/bin/lumivare", "/usr/bin/lumivare"),
            ("/opt/my apps/bin/lumivare", '"/opt/my apps/bin/lumivare"'),
            ("/opt/100%/bin/lumivare", "/opt/100%%/bin/lumivare"),
            ('/o/"q" $HOME `x` \\b/l', '"/o/\\\\"q\\\\" \\\\$HOME \\\\`x\\\\` \\\\\\\\b/l"'),
            ("/o/it's #1 (a;b) & <c>|~*?/lumivare", None),
            ("/o/tab\there/new\nline/lumivare", None),
            ("/opt/Zoë's apps/bin/lumivare", None),
        ]
        with tempfile.TemporaryDirectory() as folder:
            written = os.path.join(folder, "exec.txt")
            for path, expected in cases:
                with self.subTest(path):
                    subprocess.run(["cmake", "-D", f"path={path}", "-D", f"out={written}", "-P", script], check=True)
                    with open(written, encoding="utf-8") as value:
                        text = value.read()
                    if expected is not None:
                        self.assertEqual(text, expected)
                    self.assertEqual(exec_argv(text), [path])


class InstalledUnderAPrefixWithSpaces(Installed):
    """Into a prefix whose path has a space and characters a desktop entry's
    command line reserves: the installed entry launches the installed
    program through GLib (`gio launch`)."""

    # No "%": the entry doubles it as it should, but GLib looks for the
    # program by the command line's first word before it expands "%%".
    PREFIX = "my apps \"Zoë's\" $HOME `x` #1 (&)"

    def test_the_installed_entry_launches_the_installed_program(self):
        validation = subprocess.run(["desktop-file-validate", self.entry_path], capture_output=True, text=True)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))
        self.assertEqual(exec_argv(self.entry()["Exec"]), [self.program])

        home = TestHome()
        self.addCleanup(home.remove)
        self.assertEqual(program_processes(self.program), [])
        # Into a file, not a pipe: the program inherits gio's output and
        # keeps it open while it runs.
        with tempfile.TemporaryFile("w+") as said:
            launch = subprocess.run(["gio", "launch", self.entry_path], env=home.env, stdout=said, stderr=said,
                                    timeout=scaled(30))
            said.seek(0)
            self.assertEqual((launch.returncode, said.read()), (0, ""))
        started = wait_until(lambda: program_processes(self.program), what="the installed program")

        def stop():
            for pid in program_processes(self.program):
                os.kill(pid, 15)
            wait_until(lambda: not program_processes(self.program), what="the installed program to end")

        self.addCleanup(stop)
        self.assertEqual(len(started), 1, started)
        wait_until(lambda: windows_named("^Lumivare$", home.env), what="the window")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    WEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
