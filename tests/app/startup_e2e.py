#!/usr/bin/python3
"""Start-up of the real program (a test build) from what earlier runs can
leave in its application folder.

Run under a private X server and session bus, with LUMIVARE_TRANSLATION_BUNDLE
naming the generated translation bundle:

    xvfb-run -a dbus-run-session -- /usr/bin/python3 startup_e2e.py <binary>

Every case gets a throw-away HOME and XDG_CONFIG_HOME. The program's
standard error goes to a file of its own, apart from the wrapper's. A fake
StatusNotifierWatcher shows when start-up has got as far as the tray, and
what the tray menu says.
"""

import fcntl
import json
import os
import re
import stat
import subprocess
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from shell_e2e import TestHome, descendants  # noqa: E402
from test_time import scaled  # noqa: E402
from tray_watcher import FakeWatcher, expected_labels, wait_until  # noqa: E402
from webdriver import end_process  # noqa: E402

BINARY = ""
APPLICATION_ID = "com.lumivare.desktop"
DEFAULT_PREFERENCES = (
    '{"locale":"system","theme":"system","pinned":false,"compact":false,'
    '"notifications":{"meetingReminders":true,"captureFinished":true,"attention":true},"launchAtLogin":false}'
)
DEVICE_ID = "6f9619ff-8b86-4011-b42d-00c04fc964ff"
FAILED = "Failed to setup app: "
PREFERENCES_INVALID = "Preferences could not be read. Repair the local preferences file to continue."
PREFERENCES_UNAVAILABLE = "Lumivare could not read its local preferences."
QUEUE_UNAVAILABLE = "The upload queue could not be read. Repair access to the application folder before continuing."
QUEUE_INVALID = ("The upload queue is damaged. Preserve the application folder and contact support before "
                 "attempting recovery.")
STORAGE_UNAVAILABLE = ("Lumivare could not save the recording. Free some disk space and check access to its "
                       "application folder.")
RECORDER_IN_USE = "Another Lumivare instance is using local recordings. Close it and try again."

# A GLib or GTK message of another process (a WebKit helper inherits the
# program's standard error): "(WebKitWebProcess:1234): Gtk-WARNING **: ...".
# GLib writes "(name:pid): Domain-LEVEL **: ..." for structured messages and
# "** (name:pid): LEVEL **: ..." for g_warning and its kin; the web process
# uses the second form when, say, it cannot reach the accessibility bus.
OTHER_PROCESS_LINE = re.compile(r"^(?:\*\* )?\((?P<name>[^():]+):(?P<pid>\d+)\): ")

WATCHER = None


def setUpModule():
    global WATCHER
    WATCHER = FakeWatcher()


def tearDownModule():
    WATCHER.stop()


def own_lines(text, pid):
    """The lines of standard error that this process wrote: GLib messages of
    other processes, each with the blank line GLib puts before it, are left
    out."""
    lines = text.splitlines()
    foreign = [bool(m) and int(m.group("pid")) != pid for m in map(OTHER_PROCESS_LINE.match, lines)]
    return [line for index, line in enumerate(lines)
            if not foreign[index] and not (line == "" and index + 1 < len(lines) and foreign[index + 1])]


def mode_of(path):
    info = os.lstat(path)
    return stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode)


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def write_text(path, text, mode=0o600):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, mode)


def upload_job(identifier, state, **extra):
    members = {"id": identifier, "fileId": "file-" + identifier, "name": identifier + ".pdf", "state": state,
               "documentId": None, "projectId": None, "totalBytes": 2048, "sentBytes": 1024, "error": None,
               "path": "/tmp/" + identifier + ".pdf", "accountId": "account-1", "userId": "user-1",
               "mime": "application/pdf"}
    members.update(extra)
    return members


class Case:
    """One throw-away HOME with its application folder path, and the runs of
    the program in it."""

    def __init__(self):
        self.home = TestHome()
        self.folder = os.path.join(self.home.env["XDG_CONFIG_HOME"], APPLICATION_ID)
        self.error_log = os.path.join(self.home.root, "program-stderr.txt")
        self.process = None

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def make_folder(self, *names):
        os.makedirs(self.path(*names), mode=0o700, exist_ok=True)

    def start(self):
        with open(self.error_log, "wb") as log:
            self.process = subprocess.Popen([BINARY], env=self.home.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=log)
        return self.process

    def finish(self, timeout=30):
        """Waits for the program to end: (exit code, its own stderr lines)."""
        code = self.process.wait(timeout=scaled(timeout))
        return code, self.stderr_lines()

    def stop(self):
        if self.process is not None:
            end_process(self.process)

    def stderr_lines(self):
        with open(self.error_log, encoding="utf-8", errors="replace") as log:
            lines = own_lines(log.read(), self.process.pid)
        # A program that ends at once can take the web process's sandbox
        # folder away while bwrap still sets it up; bwrap then says so.
        return [line for line in lines if not line.startswith("bwrap: ")]

    def remove(self):
        self.stop()
        self.home.remove()


class StartupTestCase(unittest.TestCase):
    def new_case(self):
        case = Case()
        self.addCleanup(case.remove)
        return case

    def assert_fails_with(self, case, message):
        case.start()
        code, lines = case.finish()
        self.assertEqual(code, 101, lines)
        self.assertEqual(lines, [FAILED + message])

    def assert_new_preferences(self, case):
        """preferences.json as a first start writes it; returns its device id."""
        path = case.path("preferences.json")
        self.assertEqual(mode_of(path), (stat.S_IFREG, 0o600))
        text = read_bytes(path).decode("utf-8")
        found = re.fullmatch(r'\{"deviceId":"([^"]*)","preferences":(.*)\}', text)
        self.assertIsNotNone(found, text)
        device_id = found.group(1)
        parsed = uuid.UUID(device_id)
        self.assertEqual((parsed.version, parsed.variant), (4, uuid.RFC_4122))
        self.assertEqual(str(parsed), device_id)  # canonical, lower case
        self.assertEqual(text, '{"deviceId":"%s","preferences":%s}' % (device_id, DEFAULT_PREFERENCES))
        return device_id

    def start_until_tray(self, case):
        """Starts the program and waits until its tray item registers, which
        start-up does after the state is registered and the menu built."""
        WATCHER.forget_items()
        process = case.start()

        def registered():
            if process.poll() is not None:
                return "ended"
            return WATCHER.find_tray_item(process.pid)

        found = wait_until(registered, "the program's tray item")
        if found == "ended":
            self.fail("the program ended with %s: %s" % (process.returncode, case.stderr_lines()))
        # Still running a moment later.
        with self.assertRaises(subprocess.TimeoutExpired):
            process.wait(timeout=1.5)
        return found

    def assert_quiet_and_stop(self, case):
        case.stop()
        self.assertEqual(case.stderr_lines(), [])


class FirstStart(StartupTestCase):
    def test_first_start_creates_the_application_folder(self):
        case = self.new_case()
        self.assertFalse(os.path.exists(case.folder))
        self.start_until_tray(case)

        self.assertEqual(mode_of(case.folder), (stat.S_IFDIR, 0o700))
        self.assertEqual(sorted(os.listdir(case.folder)), ["captures", "preferences.json"])
        self.assert_new_preferences(case)
        self.assertEqual(mode_of(case.path("captures")), (stat.S_IFDIR, 0o700))
        self.assertEqual(os.listdir(case.path("captures")), ["recorder.lock"])
        lock_path = case.path("captures", "recorder.lock")
        self.assertEqual(mode_of(lock_path), (stat.S_IFREG, 0o600))
        self.assertEqual(os.path.getsize(lock_path), 0)

        # The running program holds the lock, on a descriptor that a program
        # it starts (the browser) does not inherit.
        with open(lock_path, "rb") as other:
            with self.assertRaises(BlockingIOError):
                fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
        descriptors = f"/proc/{case.process.pid}/fd"
        held = [fd for fd in os.listdir(descriptors) if os.readlink(os.path.join(descriptors, fd)) == lock_path]
        self.assertEqual(len(held), 1)
        with open(f"/proc/{case.process.pid}/fdinfo/{held[0]}") as info:
            flags = int(re.search(r"^flags:\s+([0-7]+)$", info.read(), re.M).group(1), 8)
        self.assertTrue(flags & os.O_CLOEXEC)
        self.assertEqual(flags & os.O_ACCMODE, os.O_RDWR)
        self.assert_quiet_and_stop(case)


class FatalStartup(StartupTestCase):
    """Start-up failures end with exit code 101 and one line on standard
    error; what start-up wrote before the failure stays."""

    def test_a_recorder_lock_held_elsewhere(self):
        case = self.new_case()
        case.make_folder("captures")
        lock_path = case.path("captures", "recorder.lock")
        write_text(lock_path, "left by an earlier run")
        with open(lock_path, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assert_fails_with(case, RECORDER_IN_USE)
        self.assert_new_preferences(case)
        # Opened, never truncated or written.
        self.assertEqual(read_bytes(lock_path), b"left by an earlier run")
        self.assertFalse(os.path.exists(case.path("upload-queue.json")))

    def test_where_the_application_folder_is(self):
        # A damaged preferences.json shows which folder start-up read.
        for name, config_home in [("XDG_CONFIG_HOME unset", None), ("XDG_CONFIG_HOME relative", "relative/config")]:
            with self.subTest(name):
                case = self.new_case()
                if config_home is None:
                    del case.home.env["XDG_CONFIG_HOME"]
                else:
                    case.home.env["XDG_CONFIG_HOME"] = config_home
                folder = os.path.join(case.home.root, ".config", APPLICATION_ID)
                os.makedirs(folder)
                write_text(os.path.join(folder, "preferences.json"), " ")
                self.assert_fails_with(case, PREFERENCES_INVALID)
        with self.subTest("neither XDG_CONFIG_HOME nor HOME"):
            case = self.new_case()
            del case.home.env["XDG_CONFIG_HOME"]
            del case.home.env["HOME"]
            self.assert_fails_with(case, "The configuration folder of the current user could not be found.")

    def test_preferences_that_cannot_be_used(self):
        cases = [
            ("whitespace only", " \n\t \n", PREFERENCES_INVALID),
            ("empty", "", PREFERENCES_INVALID),
            ("deviceId twice", '{"deviceId":"%s","deviceId":"%s","preferences":{}}' % (DEVICE_ID, DEVICE_ID),
             PREFERENCES_INVALID),
            ("theme twice", '{"deviceId":"%s","preferences":{"theme":"dark","theme":"dark"}}' % DEVICE_ID,
             PREFERENCES_INVALID),
            ("no preferences member", '{"deviceId":"%s"}' % DEVICE_ID, PREFERENCES_INVALID),
            ("locale in the wrong case", '{"deviceId":"%s","preferences":{"locale":"de-de"}}' % DEVICE_ID,
             PREFERENCES_INVALID),
            ("a folder in its place", None, PREFERENCES_UNAVAILABLE),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                case = self.new_case()
                case.make_folder()
                if text is None:
                    os.mkdir(case.path("preferences.json"))
                else:
                    write_text(case.path("preferences.json"), text)
                self.assert_fails_with(case, message)
                if text is not None:
                    self.assertEqual(read_bytes(case.path("preferences.json")).decode(), text)
                # Start-up stopped before the recordings folder.
                self.assertEqual(os.listdir(case.folder), ["preferences.json"])

    def test_an_upload_queue_that_cannot_be_used(self):
        ready = upload_job("a", "ready")
        cases = [
            ("cut short", json.dumps([ready])[:-3], QUEUE_INVALID),
            ("text after the array", json.dumps([ready]) + " []", QUEUE_INVALID),
            ("an object, not an array", json.dumps(ready), QUEUE_INVALID),
            ("a job without its path", json.dumps([{k: v for k, v in ready.items() if k != "path"}]), QUEUE_INVALID),
            ("state given twice", json.dumps([ready])[:-2] + ', "state": "ready"}]', QUEUE_INVALID),
            ("a folder in its place", None, QUEUE_UNAVAILABLE),
        ]
        device_ids = set()
        for name, text, message in cases:
            with self.subTest(name):
                case = self.new_case()
                case.make_folder()
                if text is None:
                    os.mkdir(case.path("upload-queue.json"))
                else:
                    write_text(case.path("upload-queue.json"), text)
                self.assert_fails_with(case, message)
                if text is not None:
                    self.assertEqual(read_bytes(case.path("upload-queue.json")).decode(), text)
                # preferences.json, written before the queue was read, stays;
                # each first start makes a device id of its own.
                device_ids.add(self.assert_new_preferences(case))
                self.assertFalse(os.path.exists(case.path("captures")))
        self.assertEqual(len(device_ids), len(cases))

    def test_recordings_storage_that_is_refused(self):
        def captures_link(case, elsewhere):
            os.symlink(elsewhere, case.path("captures"))

        def captures_file(case, elsewhere):
            write_text(case.path("captures"), "")

        def lock_link(case, elsewhere):
            case.make_folder("captures")
            write_text(os.path.join(elsewhere, "recorder.lock"), "")
            os.symlink(os.path.join(elsewhere, "recorder.lock"), case.path("captures", "recorder.lock"))

        def lock_folder(case, elsewhere):
            case.make_folder("captures", "recorder.lock")

        for name, prepare in [("captures is a link to a folder elsewhere", captures_link),
                              ("captures is a file", captures_file),
                              ("recorder.lock is a link", lock_link),
                              ("recorder.lock is a folder", lock_folder)]:
            with self.subTest(name):
                case = self.new_case()
                case.make_folder()
                elsewhere = os.path.join(case.home.root, "elsewhere")
                os.mkdir(elsewhere, 0o755)
                prepare(case, elsewhere)
                before = sorted(os.listdir(elsewhere))
                self.assert_fails_with(case, STORAGE_UNAVAILABLE)
                # Nothing was followed into the other folder.
                self.assertEqual(mode_of(elsewhere), (stat.S_IFDIR, 0o755))
                self.assertEqual(sorted(os.listdir(elsewhere)), before)
                if before:
                    self.assertEqual(os.path.getsize(os.path.join(elsewhere, "recorder.lock")), 0)


class StartsFromEarlierState(StartupTestCase):
    def test_interrupted_upload_jobs_are_repaired_in_memory_only(self):
        case = self.new_case()
        case.make_folder("captures")
        # Left by an earlier run; a device id that start-up does not examine.
        preferences = '{"deviceId":"not-a-uuid","preferences":{"theme":"dark"},"later":1}'
        write_text(case.path("preferences.json"), preferences)
        write_text(case.path("captures", "recorder.lock"), "")
        queue = json.dumps([upload_job("a", "uploading"), upload_job("b", "ready", documentId="doc-b")], indent=3)
        queue += "\n\n"
        write_text(case.path("upload-queue.json"), queue)

        self.start_until_tray(case)
        self.assertEqual(read_bytes(case.path("upload-queue.json")).decode(), queue)
        # The interface applies the stored theme once it has read it, which
        # may write the preferences again in their own form: the values stay.
        stored = json.loads(read_bytes(case.path("preferences.json")))
        self.assertEqual((stored["deviceId"], stored["preferences"]["theme"]), ("not-a-uuid", "dark"))
        self.assertEqual(sorted(os.listdir(case.folder)), ["captures", "preferences.json", "upload-queue.json"])
        self.assert_quiet_and_stop(case)

    def test_leftover_temporaries_of_our_own_are_removed(self):
        """What runs killed in the middle of a write leave: the temporary
        files named as the program names its own go, and only those."""
        case = self.new_case()
        case.make_folder("captures")
        write_text(case.path("preferences.json"), '{"deviceId":"%s","preferences":{}}' % DEVICE_ID)
        elsewhere = os.path.join(case.home.root, "elsewhere")
        os.mkdir(elsewhere)
        write_text(os.path.join(elsewhere, "kept.txt"), "not ours")
        recording = str(uuid.uuid4())
        case.make_folder("captures", recording)
        write_text(case.path("captures", recording, "manifest.json"), "{}")
        write_text(case.path("captures", recording, "audio.wav"), "RIFF")

        def tmp(stem, identifier=None):
            return "%s.%s.tmp" % (stem, identifier or uuid.uuid4())

        ours = [tmp("preferences"), tmp("upload-queue"),
                os.path.join("captures", recording, tmp("manifest")),
                os.path.join("captures", recording, tmp("audio.opus"))]
        upper = str(uuid.uuid4()).upper()
        version1 = str(uuid.uuid1())
        files_that_stay = [
            tmp("preferences", upper), tmp("preferences", version1), tmp("preferences") + ".bak",
            tmp("notes"), tmp("manifest"), tmp("preferences.json"), "preferences.tmp",
            os.path.join("captures", tmp("manifest")),
            os.path.join("captures", recording, tmp("audio")),
            os.path.join("captures", recording, tmp("preferences")),
            os.path.join("captures", recording, tmp("manifest.json")),
            os.path.join("captures", recording, "x" + tmp("manifest")),
        ]
        folders_that_stay = [tmp("upload-queue"), os.path.join("captures", recording, tmp("audio.opus"))]
        links_that_stay = [tmp("preferences"), os.path.join("captures", recording, tmp("manifest"))]
        # Folders that are no recording's, or a link to one elsewhere.
        not_a_recording = os.path.join("captures", "not-a-recording")
        case.make_folder(not_a_recording)
        files_that_stay.append(os.path.join(not_a_recording, tmp("manifest")))
        linked = os.path.join("captures", str(uuid.uuid4()))
        os.symlink(elsewhere, case.path(linked))
        outside = os.path.join(elsewhere, tmp("manifest"))
        write_text(outside, "outside")

        for name in ours + files_that_stay:
            write_text(case.path(name), "left over")
        for name in folders_that_stay:
            case.make_folder(name)
            write_text(case.path(name, "inside"), "kept")
        for name in links_that_stay:
            os.symlink(os.path.join(elsewhere, "kept.txt"), case.path(name))

        self.start_until_tray(case)
        for name in ours:
            self.assertFalse(os.path.lexists(case.path(name)), name)
        for name in files_that_stay:
            self.assertEqual(read_bytes(case.path(name)), b"left over", name)
        for name in folders_that_stay:
            self.assertEqual(read_bytes(case.path(name, "inside")), b"kept", name)
        for name in links_that_stay:
            self.assertTrue(os.path.islink(case.path(name)), name)
        self.assertTrue(os.path.islink(case.path(linked)))
        self.assertEqual(sorted(os.listdir(elsewhere)), sorted(["kept.txt", os.path.basename(outside)]))
        self.assertEqual(read_bytes(os.path.join(elsewhere, "kept.txt")), b"not ours")
        self.assertEqual(sorted(os.listdir(case.path("captures", recording))),
                         sorted(["manifest.json", "audio.wav"] +
                                [os.path.basename(n) for n in files_that_stay + folders_that_stay + links_that_stay
                                 if n.startswith(os.path.join("captures", recording))]))
        self.assert_quiet_and_stop(case)

    def test_the_stored_locale_picks_the_menu_language(self):
        german, english = expected_labels("de-DE"), expected_labels("en-US")
        self.assertNotEqual(german, english)
        for locale, labels in [("de-DE", german), ("system", english)]:
            with self.subTest(locale):
                case = self.new_case()
                case.make_folder()
                write_text(case.path("preferences.json"),
                           '{"deviceId":"%s","preferences":{"locale":"%s"}}' % (DEVICE_ID, locale))
                self.start_until_tray(case)
                self.assertEqual(WATCHER.menu_labels(case.process.pid), labels)
                self.assert_quiet_and_stop(case)



def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        pairs = [entry.split(b"=", 1) for entry in environ.read().split(b"\0") if b"=" in entry]
    return {name.decode(): value.decode() for name, value in pairs}


def sandboxed_web_processes(pid):
    """The program's web processes that run in a PID namespace of their own."""
    own = os.readlink(f"/proc/{pid}/ns/pid")
    found = []
    for child, name in descendants(pid):
        try:
            if name.startswith("WebKitWebProces") and os.readlink(f"/proc/{child}/ns/pid") != own:
                found.append(child)
        except OSError:
            continue
    return found


class WithoutALoginSession(StartupTestCase):
    """Started from su or ssh there is no usable XDG_RUNTIME_DIR, and the web
    engine's sandbox would put its sockets under a home folder whose path can
    be too long for a socket. The program makes a private runtime folder of
    its own, keeps the sandbox and removes the folder when it quits."""

    def long_home_case(self):
        case = self.new_case()
        home = os.path.join(case.home.root, "home-of-a-user-with-a-long-name", "x" * 60)
        os.makedirs(home)
        self.assertGreater(len(home), 100)
        case.home.env["HOME"] = home
        # The cache folder is where GLib puts the runtime folder when none
        # is named: under the home folder by default.
        del case.home.env["XDG_CACHE_HOME"]
        return case

    def quit_from_the_tray(self, case, lines=()):
        WATCHER.click(expected_labels("en-US")[-1], case.process.pid)
        self.assertEqual(case.finish(), (0, list(lines)))

    def runtime_folder_of(self, case):
        """The runtime folder the program runs with, as its web engine's
        network process inherits it (the program's own /proc environment
        shows only what it was started with)."""
        network = wait_until(lambda: [pid for pid, name in descendants(case.process.pid)
                                      if name.startswith("WebKitNetwork")], "the network process")
        return environment_of(network[0])["XDG_RUNTIME_DIR"]

    def test_a_private_runtime_folder_keeps_the_sandbox(self):
        for name in ("unset", "not private", "missing", "too long"):
            with self.subTest(name):
                case = self.long_home_case()
                given = os.path.join(case.home.root, "given-runtime")
                if name == "unset":
                    case.home.env.pop("XDG_RUNTIME_DIR", None)
                elif name == "not private":
                    os.makedirs(given)
                    os.chmod(given, 0o755)
                    case.home.env["XDG_RUNTIME_DIR"] = given
                elif name == "missing":
                    case.home.env["XDG_RUNTIME_DIR"] = os.path.join(given, "missing")
                else:
                    # Private, but too long a path for the sandbox's sockets.
                    os.makedirs(os.path.join(case.home.env["HOME"], "runtime"), mode=0o700)
                    case.home.env["XDG_RUNTIME_DIR"] = os.path.join(case.home.env["HOME"], "runtime")
                try:
                    self.start_until_tray(case)
                    process = case.process
                    wait_until(lambda: process.poll() is not None or sandboxed_web_processes(process.pid),
                               "a sandboxed web process")
                    self.assertIsNone(process.poll(), case.stderr_lines())

                    runtime = self.runtime_folder_of(case)
                    self.assertTrue(runtime.startswith("/tmp/lumivare-runtime-"), runtime)
                    self.assertLess(len(runtime), 40)
                    self.assertEqual(mode_of(runtime), (stat.S_IFDIR, 0o700))
                    self.assertEqual(os.stat(runtime).st_uid, os.geteuid())
                    self.quit_from_the_tray(case)
                    self.assertFalse(os.path.lexists(runtime))
                    if name == "not private":
                        self.assertEqual(mode_of(given), (stat.S_IFDIR, 0o755))
                finally:
                    case.stop()

    def test_without_a_working_bubblewrap_the_program_says_it_runs_unsandboxed(self):
        case = self.new_case()
        case.home.env["LUMIVARE_TEST_BWRAP"] = "/bin/false"
        self.start_until_tray(case)
        self.assertEqual(sandboxed_web_processes(case.process.pid), [])
        self.quit_from_the_tray(case, ["Lumivare web sandbox: bubblewrap cannot run here; the web pages run without it"])

    def test_a_usable_runtime_folder_is_kept(self):
        case = self.long_home_case()
        given = case.home.env["XDG_RUNTIME_DIR"]  # private, made by the test home
        self.start_until_tray(case)
        self.assertEqual(self.runtime_folder_of(case), given)
        self.quit_from_the_tray(case)
        self.assertTrue(os.path.isdir(given))


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
