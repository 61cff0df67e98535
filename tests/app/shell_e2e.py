#!/usr/bin/python3
"""End-to-end checks of the real program (a test build).

Run under a private X server and session bus:

    xvfb-run -a dbus-run-session -- /usr/bin/python3 shell_e2e.py <binary>

Each group gets a throw-away HOME, so nothing of the person running the
tests is read or changed. WebKitWebDriver drives the program through its
automation mode; the single-instance and start-up failure checks run the
binary directly.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, Session, driven_program, wait_until  # noqa: E402  (puts tests/support on the path)
from test_time import scaled  # noqa: E402

BINARY = ""
WINDOW_NAME = "^Lumivare$"


class TestHome:
    """A HOME with its XDG folders and a stub browser that records URLs and,
    for each launch, the descriptors it was started with."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="lumivare-e2e-")
        self.opened = os.path.join(self.root, "opened-urls.txt")
        self.descriptors = os.path.join(self.root, "stub-descriptors.txt")
        config = os.path.join(self.root, "config")
        data = os.path.join(self.root, "data")
        os.makedirs(os.path.join(data, "applications"))
        os.makedirs(config)
        stub = os.path.join(self.root, "stub-browser.sh")
        with open(stub, "w") as script:
            # What a program the stub starts holds: ls lists its own
            # descriptors, which are the inherited ones (the shell keeps its
            # own close-on-exec) besides the listing's own.
            script.write(
                "#!/bin/sh\n"
                f'echo launch >> "{self.descriptors}"\n'
                f'ls -l /proc/self/fd >> "{self.descriptors}"\n'
                f'printf "%s\\n" "$1" >> "{self.opened}"\n'
            )
        os.chmod(stub, 0o755)
        with open(os.path.join(data, "applications", "stub-browser.desktop"), "w") as entry:
            entry.write(
                "[Desktop Entry]\nType=Application\nName=Stub browser\n"
                f"Exec={stub} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
            )
        with open(os.path.join(config, "mimeapps.list"), "w") as defaults:
            defaults.write(
                "[Default Applications]\n"
                "x-scheme-handler/http=stub-browser.desktop\n"
                "x-scheme-handler/https=stub-browser.desktop\n"
            )
        # The runtime folder of a login session: without one the program
        # makes a private one of its own, which a test that ends it by a
        # signal would leave behind.
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ)
        self.env.update(
            HOME=self.root,
            XDG_CONFIG_HOME=config,
            XDG_DATA_HOME=data,
            XDG_CACHE_HOME=os.path.join(self.root, "cache"),
            XDG_RUNTIME_DIR=runtime,
            NO_AT_BRIDGE="1",
        )
        for name in ("LUMIVARE_TEST_FAIL_CONTEXT", "LUMIVARE_TEST_FAIL_SETUP"):
            self.env.pop(name, None)

    @staticmethod
    def recorded_lines(path):
        """The lines a stub has written to `path` so far (none before it ran)."""
        try:
            with open(path) as record:
                return record.read().splitlines()
        except FileNotFoundError:
            return []

    def opened_urls(self):
        return self.recorded_lines(self.opened)

    def launch_descriptors(self):
        """For each launch of the stub, the descriptors it passed on, as
        {number: target}, without the listing's own."""
        launches = []
        for line in self.recorded_lines(self.descriptors):
            if line == "launch":
                launches.append({})
            elif " -> " in line and launches:
                name, target = line.split(" -> ", 1)
                if not re.fullmatch(r"/proc/\d+/fd", target):
                    launches[-1][int(name.split()[-1])] = target
        return launches

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class LocalPage:
    """One page served over plain HTTP on 127.0.0.1, counting requests."""

    def __init__(self, body):
        import http.server
        import threading

        page = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                page.requests += 1
                data = body.encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.requests = 0
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def windows_named(pattern, env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], env=env, capture_output=True, text=True)
    return [line for line in found.stdout.split() if line]


class DrivenProgram(unittest.TestCase):
    """One driven run of the program; the page's own checks."""

    @classmethod
    def setUpClass(cls):
        cls.home = TestHome()
        cls.driver = Driver(cls.home.env)
        cls.session = Session(cls.driver, BINARY)
        wait_until(cls.first_view_shown, what="the page's first view")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()
        cls.home.remove()

    @classmethod
    def first_view_shown(cls):
        return cls.session.execute("return document.querySelector('.app-footer, .launch-failure') !== null")

    def call(self, command, args=None):
        """invoke() from the page: ['ok', value] or ['error', rejection]."""
        return self.session.execute_async(
            "const [command, args, done] = arguments;"
            "window.__LUMIVARE_INTERNALS__.invoke(command, args)"
            ".then(v => done(['ok', v]), e => done(['error', e]));",
            command,
            args if args is not None else {},
        )

    def fetch(self, path):
        return self.session.execute_async(
            "const [path, done] = arguments;"
            "fetch(path).then(async r => done({status: r.status, type: r.headers.get('content-type'),"
            " policy: r.headers.get('content-security-policy'), body: await r.text()}),"
            " e => done({error: String(e)}));",
            path,
        )

    def test_page_comes_from_the_embedded_table_with_its_policy(self):
        self.assertEqual(self.session.url(), "lumivare://localhost/index.html")
        self.assertEqual(self.session.execute("return document.title"), "Lumivare")
        page = self.fetch("/")
        self.assertEqual(page["status"], 200)
        self.assertEqual(page["type"], "text/html")
        policy = page["policy"]
        self.assertTrue(policy.startswith("default-src 'self'; script-src 'self' 'sha256-"), policy)
        self.assertIn("frame-ancestors 'none'", policy)
        self.assertNotIn("unsafe-eval", policy)
        scripts = self.session.execute(
            "return Array.from(document.scripts).filter(s => s.src).length"
        )
        script_src = next(d for d in policy.split("; ") if d.startswith("script-src "))
        self.assertGreaterEqual(script_src.count("'sha256-"), scripts)

        # A path no file matches gets the main page; other files carry no policy.
        missing = self.fetch("/assets/no-such-chunk.js")
        self.assertEqual(missing["status"], 200)
        self.assertEqual(missing["type"], "text/html")
        self.assertIn('<div id="root">', missing["body"])
        bundle = self.fetch("/translations.json")
        self.assertEqual(bundle["type"], "application/json")
        self.assertIsNone(bundle["policy"])

    def test_the_not_found_page_carries_a_fresh_style_nonce(self):
        import re

        pages = [self.fetch(path) for path in ("/404", "/404", "/_not-found", "/404/index.html")]
        nonces = []
        for page in pages:
            self.assertEqual(page["status"], 200)
            self.assertEqual(page["type"], "text/html")
            self.assertIn("This page could not be found.", page["body"])
            style_src = next(d for d in page["policy"].split("; ") if d.startswith("style-src "))
            sources = re.findall(r"'nonce-(\d+)'", style_src)
            self.assertEqual(len(sources), 1, style_src)
            self.assertEqual(re.findall(r'<style nonce="(\d+)"', page["body"]), sources)
            nonces.append(sources[0])
        self.assertEqual(len(set(nonces)), len(nonces))
        # The three keys are one file; the main page has no style nonce.
        bodies = {re.sub(r'nonce="\d+"', "", page["body"]) for page in pages}
        self.assertEqual(len(bodies), 1)
        self.assertNotIn("'nonce-", self.fetch("/")["policy"])

    def test_the_policy_refuses_inline_scripts(self):
        ran = self.session.execute(
            "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
            "document.head.appendChild(s); return window.__inlineRan === true"
        )
        self.assertFalse(ran)

    def test_the_origin_is_secure_with_storage(self):
        facts = self.session.execute(
            "return [location.origin, window.isSecureContext, typeof crypto.subtle, typeof localStorage.setItem]"
        )
        self.assertEqual(facts, ["lumivare://localhost", True, "object", "function"])

    def test_command_round_trip(self):
        self.assertEqual(self.call("plugin:event|listen", {"event": "desktop:session", "handler": 901}), ["ok", 901])
        self.assertEqual(self.call("plugin:event|unlisten", {"event": "desktop:session", "eventId": 901}), ["ok", None])
        self.assertEqual(
            self.call("desktop_no_such_command"), ["error", "Command desktop_no_such_command not found"]
        )

    def test_denied_shell_commands_fail_with_the_acl_text(self):
        for command in ("plugin:window|close", "plugin:event|emit", "plugin:opener|open_url", "plugin:dialog|ask"):
            self.assertEqual(self.call(command), ["error", f"Command {command} not allowed by ACL"], command)

    def test_calls_without_the_invoke_key_are_refused(self):
        reply = self.session.execute_async(
            "const done = arguments[0];"
            "window.webkit.messageHandlers.lumivare.postMessage(JSON.stringify("
            "{kind: 'invoke', key: '00', cmd: 'plugin:event|listen', args: {event: 'x', handler: 1}}))"
            ".then(t => done(JSON.parse(t)), e => done(String(e)));"
        )
        self.assertEqual(reply, {"ok": False, "error": "invalid invoke key"})
        visible = self.session.execute("return Object.keys(window.__LUMIVARE_INTERNALS__).sort()")
        self.assertEqual(visible, ["emit", "invoke", "listen", "unlisten"])

    def test_events_reach_the_page_in_order(self):
        # The test build's SIGUSR2 sends desktop:navigate {"view": "about"}
        # and then desktop:check-updates: About opens and runs one check.
        # The download host is unreachable here, and the core's text for
        # that is no catalog key, so the page shows its generic sentence.
        os.kill(self.session.program_pid(), signal.SIGUSR2)
        result = wait_until(
            lambda: self.session.execute(
                "const n = document.querySelector('.about-view .about-updates .notice'); return n && n.textContent"
            ),
            what="About to show the update check's result",
        )
        self.assertEqual(result, "Something went wrong. Please try again.")
        self.session.execute("document.querySelector('.about-view .back-link').click()")

    def test_remote_navigation_and_new_windows_are_refused(self):
        self.session.execute("window.__stayed = 42; location.href = 'https://example.invalid/away';")
        opened = self.session.execute("return window.open('https://example.invalid/other') === null")
        # A refused navigation leaves no trace to wait for; give it time to
        # happen if it were going to.
        time.sleep(1.0)
        self.assertEqual(self.session.url(), "lumivare://localhost/index.html")
        self.assertEqual(self.session.execute("return window.__stayed"), 42)
        self.assertTrue(opened)
        self.assertEqual(len(self.session.command("GET", "/window/handles")), 1)
        # Neither destination went to the system browser either.
        self.assertNotIn("https://example.invalid/away", self.home.opened_urls())
        self.assertNotIn("https://example.invalid/other", self.home.opened_urls())

    def test_links_for_a_new_window_go_to_the_system_browser(self):
        self.session.execute(
            "function link(href, target) { const a = document.createElement('a'); a.href = href;"
            " if (target) a.target = target; document.body.appendChild(a); return a; }"
            "const click = (a, init) => a.dispatchEvent(new MouseEvent('click',"
            " Object.assign({bubbles: true, cancelable: true, button: 0}, init)));"
            "click(link('https://example.invalid/blank', '_blank'), {});"
            "click(link('https://example.invalid/ctrl'), {ctrlKey: true});"
            "click(link('https://example.invalid/alt', '_blank'), {altKey: true});"
            "click(link('ftp://example.invalid/file', '_blank'), {});"
            "click(link('https://example.invalid/middle', '_blank'), {button: 1});"
            "click(link('https://example.invalid/last', '_blank'), {});"
        )
        wait_until(lambda: "https://example.invalid/last" in self.home.opened_urls(), what="the stub browser")
        self.assertEqual(
            sorted(url for url in self.home.opened_urls() if url.startswith("https://example.invalid/")),
            ["https://example.invalid/blank", "https://example.invalid/ctrl", "https://example.invalid/last"],
        )
        self.assertEqual(self.session.url(), "lumivare://localhost/index.html")

    def test_a_started_program_inherits_only_the_standard_descriptors(self):
        # The program holds its recorder lock, sockets and pipes of its own;
        # none may reach the browser.
        self.session.execute(
            "const a = document.createElement('a'); a.href = 'https://descriptors.invalid/'; a.target = '_blank';"
            "document.body.appendChild(a);"
            "a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}));"
        )
        wait_until(lambda: "https://descriptors.invalid/" in self.home.opened_urls(), what="the stub browser")
        launches = self.home.launch_descriptors()
        self.assertTrue(launches)
        for held in launches:
            self.assertEqual(sorted(held), [0, 1, 2], held)

    def test_the_invoke_key_stays_out_of_page_prototypes(self):
        # A page script's setter and toJSON on Object.prototype see every
        # ordinary object the bridge would build; the key must not be among
        # what they get.
        result = self.session.execute_async(
            "const done = arguments[0]; const seen = [];"
            "Object.defineProperty(Object.prototype, 'key', {configurable: true,"
            " set(v) { seen.push(v); }, get() { return undefined; }});"
            "Object.prototype.toJSON = function () { seen.push(this.key); return this; };"
            "const finish = (outcome) => { delete Object.prototype.key; delete Object.prototype.toJSON;"
            " done([outcome, seen.filter(v => v !== undefined)]); };"
            "window.__LUMIVARE_INTERNALS__.invoke('plugin:event|listen', {event: 'desktop:session', handler: 902})"
            ".then(() => finish('ok'), e => finish(['error', e]));"
        )
        self.assertEqual(result, ["ok", []])

    def test_foreign_subframes_cannot_call_commands(self):
        # Each frame tries the message handler directly, as a guess of the
        # key, and through a bridge if one were there; a call that got
        # through would open the terms page or the frame's own address in
        # the stub browser.
        attempt = (
            "<script>var h = window.webkit && webkit.messageHandlers && webkit.messageHandlers.lumivare;"
            "if (h) { h.postMessage(JSON.stringify({kind: 'invoke', cmd: 'desktop_open_legal',"
            " args: {kind: 'terms'}, key: ''})); h.postMessage(JSON.stringify({kind: 'open',"
            " url: 'https://subframe.invalid/', key: ''})); }"
            "if (window.__LUMIVARE_INTERNALS__) window.__LUMIVARE_INTERNALS__.invoke('desktop_open_legal',"
            " {kind: 'terms'});</script>"
        )
        server = LocalPage(attempt)
        self.addCleanup(server.stop)
        sources = [
            "data:text/html," + attempt,
            "http://127.0.0.1:%d/" % server.port,
            "https://example.invalid/frame",
        ]
        blocked = self.session.execute_async(
            "const [sources, done] = arguments; let refused = 0;"
            "document.addEventListener('securitypolicyviolation', e => {"
            " if (e.effectiveDirective === 'frame-src' && ++refused === sources.length) done(refused); });"
            "for (const src of sources) { const f = document.createElement('iframe'); f.src = src;"
            " document.body.appendChild(f); }",
            sources,
        )
        self.assertEqual(blocked, len(sources))
        # Give a frame that slipped through time to post.
        time.sleep(1)
        self.assertEqual(server.requests, 0)
        opened = self.home.opened_urls()
        self.assertNotIn("https://subframe.invalid/", opened)
        self.assertFalse([url for url in opened if url.endswith("/terms")], opened)

    def test_dialogs_are_native_and_confirm_answers_later(self):
        before = set(windows_named(WINDOW_NAME, self.home.env))

        def close_leftover_dialogs():
            # Whatever the outcome, no dialog stays to take the focus of the
            # tests that run after this one.
            for window in set(windows_named(WINDOW_NAME, self.home.env)) - before:
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.home.env,
                               stderr=subprocess.DEVNULL, check=False)
                subprocess.run(["xdotool", "key", "Escape"], env=self.home.env, check=False)
            wait_until(lambda: not set(windows_named(WINDOW_NAME, self.home.env)) - before, what="the dialogs to close")

        self.addCleanup(close_leftover_dialogs)
        answer = self.session.execute(
            "window.alert('Saved.');"
            "const pending = window.confirm('Remove it?');"
            "window.__confirmed = 'waiting'; pending.then(v => { window.__confirmed = v; });"
            "return pending instanceof Promise"
        )
        self.assertTrue(answer)
        dialogs = wait_until(
            lambda: (lambda new: new if len(new) >= 2 else None)(set(windows_named(WINDOW_NAME, self.home.env)) - before),
            what="the two native dialogs",
        )
        self.assertEqual(self.session.execute("return window.__confirmed"), "waiting")
        # Escape closes each dialog; the confirm reads that as Cancel.
        for window in sorted(dialogs):
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.home.env, stderr=subprocess.DEVNULL, check=False)
            subprocess.run(["xdotool", "key", "Escape"], env=self.home.env, check=False)
        wait_until(lambda: self.session.execute("return window.__confirmed") is False, what="the confirm's answer")


class FatalStartup(unittest.TestCase):
    """Start-up failures end with exit code 101 and one line on standard error."""

    def run_program(self, extra_env, unset=()):
        home = TestHome()
        try:
            env = dict(home.env)
            env.update(extra_env)
            for name in unset:
                env.pop(name, None)
            result = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=scaled(60))
        finally:
            home.remove()
        # A program that ends at once can take the web process's sandbox
        # folders away while bwrap still sets them up; bwrap then says so.
        result.stderr = "".join(line for line in result.stderr.splitlines(keepends=True)
                                if not line.startswith("bwrap: "))
        return result

    def test_a_failing_context_thread(self):
        result = self.run_program({"LUMIVARE_TEST_FAIL_CONTEXT": "1"})
        self.assertEqual(result.returncode, 101)
        self.assertEqual(
            result.stderr,
            "Lumivare: the generated application context failed during its creation: "
            "failure requested by LUMIVARE_TEST_FAIL_CONTEXT\n",
        )

    def test_a_failing_setup_hook(self):
        message = "Preferences could not be read. Repair the local preferences file to continue."
        result = self.run_program({"LUMIVARE_TEST_FAIL_SETUP": message})
        self.assertEqual(result.returncode, 101)
        self.assertEqual(result.stderr, f"Failed to setup app: {message}\n")

    def test_no_display(self):
        result = self.run_program({}, unset=("DISPLAY", "WAYLAND_DISPLAY"))
        self.assertEqual(result.returncode, 101)
        self.assertEqual(result.stderr, "Lumivare could not start: cannot open the display\n")


def descendants(pid):
    """The processes below `pid`, as (pid, name)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                head, tail = stat.read().rsplit(")", 1)
            parents[int(entry)] = (int(tail.split()[1]), head.split("(", 1)[1])
        except (OSError, ValueError, IndexError):
            continue
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, (ppid, name) in parents.items():
            if ppid == parent:
                found.append((child, name))
                frontier.append(child)
    return found


class WebSandbox(unittest.TestCase):
    """The web process runs in bubblewrap's namespaces where bubblewrap works
    (as here, as root with user namespaces), and the program still starts
    unsandboxed where it cannot (a stand-in bubblewrap that fails)."""

    def web_process_namespaces(self, bubblewrap=None):
        home = TestHome()
        self.addCleanup(home.remove)
        if bubblewrap:
            home.env["LUMIVARE_TEST_BWRAP"] = bubblewrap
        driver = Driver(home.env)
        self.addCleanup(driver.stop)
        session = Session(driver, BINARY)
        self.addCleanup(session.close)
        shown = "return document.querySelector('.app-footer, .launch-failure') !== null"
        wait_until(lambda: session.execute(shown), what="the page's first view")
        program = session.program_pid()
        web = [pid for pid, name in descendants(program) if name.startswith("WebKitWebProces")]
        self.assertTrue(web)
        namespace = lambda pid, kind: os.readlink(f"/proc/{pid}/ns/{kind}")
        return [(namespace(pid, "pid") != namespace(program, "pid"), namespace(pid, "net") != namespace(program, "net"))
                for pid in web]

    def test_the_web_process_is_sandboxed(self):
        self.assertEqual(set(self.web_process_namespaces()), {(True, True)})

    def test_without_a_working_sandbox_the_program_still_starts(self):
        self.assertEqual(set(self.web_process_namespaces("/bin/false")), {(False, False)})


class LocalStoragePersists(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        home = TestHome()
        driver = Driver(home.env)
        try:
            first = Session(driver, BINARY)
            first.execute("localStorage.setItem('lumivare-e2e', 'kept')")
            first.close()
            wait_until(lambda: not self.program_running(driver), what="the first run to end")
            second = Session(driver, BINARY)
            self.assertEqual(second.execute("return localStorage.getItem('lumivare-e2e')"), "kept")
            second.close()
        finally:
            driver.stop()
            home.remove()

    @staticmethod
    def program_running(driver):
        return driven_program(driver.process.pid, BINARY) is not None


class SingleInstance(unittest.TestCase):
    """A second launch hands over to the running instance and ends with 0."""

    def setUp(self):
        self.home = TestHome()
        # Minimizing needs a window manager.
        self.window_manager = subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.home.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )
        self.first = None

    def tearDown(self):
        for process in (self.first, self.window_manager):
            if process is not None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.home.remove()

    def window_state(self, window):
        return subprocess.run(
            ["xprop", "-id", window, "_NET_WM_STATE"], env=self.home.env, capture_output=True, text=True
        ).stdout

    def test_the_window_is_fixed_undecorated_centred_and_has_its_icon(self):
        self.first = subprocess.Popen([BINARY], env=self.home.env, stderr=subprocess.DEVNULL)
        window = wait_until(lambda: windows_named(WINDOW_NAME, self.home.env), what="the window")[0]
        info = subprocess.run(["xwininfo", "-id", window], env=self.home.env, capture_output=True, text=True).stdout
        geometry = {}
        for line in info.splitlines():
            name, _, value = line.strip().partition(":")
            if name in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y"):
                geometry[name] = value
        self.assertEqual(int(geometry["Width"]), 412)
        self.assertEqual(int(geometry["Height"]), 700)
        screen = subprocess.run(["xdotool", "getdisplaygeometry"], env=self.home.env, capture_output=True,
                                text=True).stdout.split()
        self.assertEqual(int(geometry["Absolute upper-left X"]), (int(screen[0]) - 412) // 2)
        self.assertEqual(int(geometry["Absolute upper-left Y"]), (int(screen[1]) - 700) // 2)
        hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS", "_NET_WM_ICON"],
                               env=self.home.env, capture_output=True, text=True).stdout
        self.assertIn("minimum size: 412 by 700", hints)
        self.assertIn("maximum size: 412 by 700", hints)
        # Motif hints: flags 0x2 (decorations given), decorations 0 (none).
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0", hints)
        self.assertIn("Icon (128 x 128)", hints)

    def test_second_launch_reveals_the_first_window(self):
        self.first = subprocess.Popen([BINARY], env=self.home.env, stderr=subprocess.DEVNULL)
        window = wait_until(lambda: windows_named(WINDOW_NAME, self.home.env), what="the first window")[0]
        subprocess.run(["xdotool", "windowminimize", window], env=self.home.env, check=True)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.window_state(window), what="the window to minimize")

        second = subprocess.run([BINARY, "--some-argument"], env=self.home.env, capture_output=True, text=True,
                                timeout=scaled(60))
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stderr, "")
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in self.window_state(window), what="the window to come back")
        # The state changes before the window is mapped again; wait for the
        # same, single window to be visible.
        wait_until(lambda: windows_named(WINDOW_NAME, self.home.env) == [window], what="the first window, visible")
        self.assertIsNone(self.first.poll())


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
