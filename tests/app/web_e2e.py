#!/usr/bin/python3
"""The web interface in the real program (a test build) against a scripted
fake service: sign-in roads, languages, themes, sign-out and the update
check; the meeting assistant on the Activity view and a question on the Ask
view, driven through WebKitWebDriver.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 web_e2e.py <lumivare> <e2e_scenario_service>

One throw-away HOME with its own unlocked keyring serves the whole
scenario, so the second run of the program finds what the first one kept.
"""

import json
import os
import subprocess
import sys
import time
import unittest
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import TestHome, windows_named  # noqa: E402
from webdriver import Driver, Session, wait_until  # noqa: E402
from test_time import scaled  # noqa: E402

BINARY = ""
SERVICE = ""
PASSWORD = "correct horse battery"

# Page helpers, run in the page: clicks by text and fills React inputs.
HELPERS = """
window.__e2e = {
  find(selector, text) {
    const all = Array.from(document.querySelectorAll(selector));
    return text == null ? all[0] : all.find((e) => e.textContent.trim() === text);
  },
  click(selector, text) {
    const element = this.find(selector, text);
    if (!element) return false;
    element.click();
    return true;
  },
  fill(selector, value) {
    const input = document.querySelector(selector);
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', {bubbles: true}));
  },
  notices() {
    return Array.from(document.querySelectorAll('.notice'), (n) => n.textContent.trim());
  },
  fillText(selector, value) {
    const area = document.querySelector(selector);
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    setter.call(area, value);
    area.dispatchEvent(new Event('input', {bubbles: true}));
  },
  text(selector) {
    return document.querySelector(selector)?.textContent.trim() ?? null;
  },
};
"""

MEETING_ID = "5b0d7c52-3f39-4d77-9a55-0c6a1b2e9f01"
RECORDING_ID = "8e6f5a40-1c2b-4d3e-8f70-9a1b2c3d4e05"
DOCUMENT_ID = "2c9a4f1e-7b3d-4e5a-9c8b-6d7e8f9a0b12"
STOPPED = ("Response stopped. The server may still finish this question; "
           "check recent conversations before asking again.")


def catalog(tag):
    with open(os.environ["LUMIVARE_TRANSLATION_BUNDLE"], encoding="utf-8") as bundle:
        return json.load(bundle)["catalogs"][tag]["messages"]


class WebScenario(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TestHome()
        cls.service = subprocess.Popen([SERVICE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(cls.service.stdout.readline())
        cls.home.env.update(
            LUMIVARE_TEST_API_ORIGIN=ready["origin"],
            LUMIVARE_TEST_CA_FILE=ready["caFile"],
            LUMIVARE_TEST_DOWNLOAD_HOST=ready["downloadHost"],
            NO_PROXY="127.0.0.1,localhost",
            no_proxy="127.0.0.1,localhost",
        )
        # The scenario's own keyring on this private bus, unlocked.
        unlock = subprocess.run(
            ["gnome-keyring-daemon", "--unlock", "--components=secrets"],
            input="lumivare-e2e", env=cls.home.env, capture_output=True, text=True, check=True,
        )
        for line in unlock.stdout.splitlines():
            name, _, value = line.partition("=")
            if name:
                cls.home.env[name] = value
        cls.driver = None
        cls.session = None

    @classmethod
    def tearDownClass(cls):
        cls.stop_program()
        cls.service.stdin.close()
        cls.service.wait(timeout=10)
        cls.home.remove()

    @classmethod
    def start_program(cls, language):
        cls.stop_program()
        cls.home.env["LANGUAGE"] = language
        cls.driver = Driver(cls.home.env)
        cls.session = Session(cls.driver, BINARY)
        wait_until(lambda: cls.session.execute("return document.querySelector('.app-footer') !== null"),
                   what="the first view")
        cls.session.execute(HELPERS)

    @classmethod
    def stop_program(cls):
        if cls.session is not None:
            cls.session.close()
            cls.session = None
        if cls.driver is not None:
            cls.driver.stop()
            cls.driver = None

    def page(self, script, *args):
        return self.session.execute(script, *args)

    def click(self, selector, text=None):
        clicked = self.page("return __e2e.click(arguments[0], arguments[1])", selector, text)
        self.assertTrue(clicked, f"{selector} {text}: {self.page('return document.body.innerText')}")

    def wait_for(self, script, what, *args):
        try:
            return wait_until(lambda: self.page(script, *args), what=what)
        except AssertionError:
            raise AssertionError(f"{what}: {self.page('return __e2e.notices()')}") from None

    def sign_in(self, email, password):
        self.page("__e2e.fill('input[type=email]', arguments[0])", email)
        self.page("__e2e.fill('input[autocomplete=current-password]', arguments[0])", password)
        self.click("button[type=submit]")

    def signed_in_as(self, workspace):
        self.wait_for("return document.querySelector('.workspace-band')?.textContent === arguments[0]",
                      f"the workspace band of {workspace}", workspace)
        self.assertFalse(self.page("return document.querySelector('[data-view=activity]').hidden"))

    def tell_service(self, line):
        self.service.stdin.write(line + "\n")
        self.service.stdin.flush()
        return self.service.stdout.readline().strip()

    def opened_in_browser(self, path):
        """Waits until the stub browser was sent to the web application's page `path`."""
        def destinations():
            return [parse_qs(urlsplit(url).query).get("destination", [""])[0] for url in self.home.opened_urls()]
        try:
            wait_until(lambda: path in destinations(), what=f"{path} in the stub browser")
        except AssertionError:
            raise AssertionError(f"{path}: {self.home.opened_urls()} {self.page('return __e2e.notices()')}") from None

    def refresh_until_badge(self, label):
        # The list's reload replaces the open detail with the meeting it read.
        self.click("[aria-label='Refresh activity']")
        self.wait_for("return __e2e.text('.meeting-detail .status-badge')?.startsWith(arguments[0])",
                      f"the badge {label}", label)

    def sign_out_from_menu(self, texts):
        self.click("[aria-haspopup=menu]")
        self.click(".menu-item", texts["Log out"])
        self.wait_for("return document.querySelector('.auth-shell') !== null", "the sign-in screen")

    def test_scenario(self):
        german = catalog("de-DE")
        arabic = catalog("ar-SA")

        # The system's language decides; a wrong password reads in German.
        self.start_program("de_DE")
        self.assertEqual(self.page("return [document.documentElement.lang, document.documentElement.dir]"),
                         ["de-DE", "ltr"])
        self.sign_in("ada@example.test", "not the password")
        self.wait_for("return __e2e.notices().includes(arguments[0])", "the German error",
                      german["The email or password is incorrect."])
        self.assertEqual(self.page("return document.querySelector('input[autocomplete=current-password]').value"),
                         "not the password")

        # Several workspaces: the chosen one is signed in.
        self.sign_in("team@example.test", PASSWORD)
        self.wait_for("return document.querySelectorAll('.workspace-choice').length === 2", "the workspace list")
        self.click(".workspace-choice strong", "Jacquard Looms")
        self.signed_in_as("Jacquard Looms")

        # Dark theme, chosen in Settings.
        self.click("[aria-label='%s']" % german["Settings"])
        self.wait_for("return document.querySelector('#theme') !== null", "Settings")
        self.click("#theme")
        self.click("[role=option]", german["Dark"])
        self.wait_for("return document.documentElement.dataset.theme === 'dark'", "the dark theme")
        self.wait_for("return !document.querySelector('#theme').disabled", "the saved preference")

        # A restart in Arabic: the session comes back from the keyring and
        # the stored theme is kept, not reset to the default.
        self.start_program("ar_SA")
        self.signed_in_as("Jacquard Looms")
        self.assertEqual(
            self.page("return [document.documentElement.lang, document.documentElement.dir,"
                      " document.documentElement.dataset.theme]"),
            ["ar-SA", "rtl", "dark"],
        )

        # The menu's update check opens About with the up-to-date text.
        self.click("[aria-haspopup=menu]")
        self.click(".menu-item", arabic["Check for updates"])
        self.wait_for("return __e2e.notices().includes(arguments[0])", "the up-to-date result",
                      arabic["You are using the latest eligible version."])
        self.assertIsNotNone(self.page("return document.querySelector('.about-view')"))

        # A clean sign-out leaves no notice.
        self.sign_out_from_menu(arabic)
        self.assertEqual(self.page("return __e2e.notices()"), [])

        # A refused revocation signs out with its warning.
        self.sign_in("ada@example.test", PASSWORD)
        self.signed_in_as("Analytical Engines")
        self.service.stdin.write("refuse-revocation\n")
        self.service.stdin.flush()
        self.assertEqual(self.service.stdout.readline().strip(), "ok")
        self.sign_out_from_menu(arabic)
        warning = arabic[
            "Signed out on this device. Could not revoke the cloud session. "
            "Revoke it from account security when you reconnect."
        ]
        self.wait_for("return __e2e.notices().includes(arguments[0])", "the revocation warning", warning)

    def pick_in_dialog(self, path):
        """Answers the native file dialog with a typed path."""
        def dialog():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Upload documents to Lumivare$"],
                                   env=self.home.env, capture_output=True, text=True)
            return found.stdout.split()
        window = wait_until(dialog, what="the file dialog")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=self.home.env, check=False)
        # The dialog takes its keys only once it has settled (focus, then the
        # location entry): a pause the slower sanitized program needs longer.
        time.sleep(scaled(0.5))
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], env=self.home.env, check=True)
        time.sleep(scaled(0.3))
        subprocess.run(["xdotool", "type", "--delay", "20", path], env=self.home.env, check=True)
        time.sleep(scaled(0.3))
        subprocess.run(["xdotool", "key", "Return"], env=self.home.env, check=True)

    def job_label(self, name):
        return self.page(
            "const card = Array.from(document.querySelectorAll('.upload-job'))"
            ".find((c) => c.querySelector('.file-name').textContent === arguments[0]);"
            "return card ? card.querySelector('.upload-job-copy .small').textContent : null;", name)

    def start_window_manager(self):
        """A window manager for the native file dialog, which takes its keys
        only from a managed window, and GTK's own dialog, not a portal's."""
        window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.home.env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(window_manager.wait)
        self.addCleanup(window_manager.terminate)
        self.home.env["GTK_USE_PORTAL"] = "0"

    def write_documents(self):
        """Two small PDF files in the test HOME; their paths."""
        documents = []
        for name in ("Field notes.pdf", "Site survey.pdf"):
            documents.append(os.path.join(self.home.root, name))
            with open(documents[-1], "wb") as out:
                out.write(b"%PDF-1.4\n% field data\n")
        return documents

    def upload_to_project(self, documents):
        """Picks two documents for the project "Field research" in the native
        dialog, the second through "Add files", and starts their upload (in
        English)."""
        self.click(".primary-tabs .tab", "Upload")
        self.wait_for("return document.querySelector('#upload-destination')?.disabled === false", "the destination list")
        self.click("#upload-destination")
        self.wait_for("return __e2e.find('[role=option]', 'Field research') !== undefined", "the project")
        self.click("[role=option]", "Field research")
        self.click(".upload-pick-area button", "Choose files")
        self.pick_in_dialog(documents[0])
        self.wait_for("return document.querySelectorAll('.selected-file-list li').length === 1", "the first pick")
        self.click(".upload-actions button", "Add files")
        self.pick_in_dialog(documents[1])
        self.wait_for("return document.querySelectorAll('.selected-file-list li').length === 2", "the second pick")
        self.click(".upload-actions button", "Upload")

    def test_upload_views(self):
        self.start_window_manager()
        documents = self.write_documents()
        self.start_program("en_US")
        if self.page("return document.querySelector('.auth-shell') !== null"):
            self.sign_in("ada@example.test", PASSWORD)
        self.signed_in_as("Analytical Engines")

        # Two documents to a project: one, then "Add files".
        self.upload_to_project(documents)

        # Both run at once; whichever is presigned first waits in its completion
        # call ("finalizing"): "Processing", with no job button.
        self.wait_for("return Array.from(document.querySelectorAll('.upload-job')).some((c) =>"
                      " c.querySelector('.upload-job-copy .small').textContent === 'Processing' &&"
                      " c.querySelector('.upload-job-top button') === null)", "the finalizing job as Processing")
        presigned = json.loads(self.tell_service("bodies /api/documents/presign"))
        self.assertEqual([body.get("projectId") for body in presigned], ["6f5e4d3c-2b1a-4098-8776-554433221100"] * 2)

        # The other is a duplicate until another copy is allowed.
        self.wait_for("return __e2e.find('.upload-job button', 'Review duplicate') !== undefined", "the duplicate")
        self.assertEqual(sorted(self.job_label(name) for name in ("Field notes.pdf", "Site survey.pdf")),
                         ["A matching document already exists", "Processing"])
        self.click(".upload-job button", "Review duplicate")
        self.click(".dialog-content button", "Upload another copy")
        self.wait_for("return document.querySelector('.dialog-content') === null", "the closed duplicate dialog")
        self.assertEqual(self.tell_service("release-complete"), "ok")

        # Both become ready (the core refreshes processing jobs every 10 s).
        wait_until(lambda: self.job_label("Field notes.pdf") == "Ready for questions"
                   and self.job_label("Site survey.pdf") == "Ready for questions",
                   timeout=40, what="both documents ready")
        self.click(".upload-job button", "Ask this document")
        self.wait_for("return __e2e.text('.scope-title') === 'Site survey.pdf' ||"
                      " __e2e.text('.scope-title') === 'Field notes.pdf'", "the Ask view on the document")

        # Minimized, the page is hidden and the meeting reads stop (they run
        # every 15 s on every view while it is shown).
        # A file dialog's leftover can carry the same name: minimize them all.
        named = windows_named("^Lumivare$", self.home.env)
        for window in named:
            subprocess.run(["xdotool", "windowminimize", window], env=self.home.env, check=True)
        self.wait_for("return document.visibilityState === 'hidden'", "the hidden page")
        reads = int(self.tell_service("count /api/meeting-sessions"))
        time.sleep(16)
        self.assertEqual(int(self.tell_service("count /api/meeting-sessions")), reads)
        for window in named:
            subprocess.run(["xdotool", "windowactivate", window], env=self.home.env, check=False)
        self.wait_for("return document.visibilityState === 'visible'", "the shown page")
        wait_until(lambda: int(self.tell_service("count /api/meeting-sessions")) > reads, what="a read once shown")

    def test_workspace_views(self):
        self.start_program("en_US")
        if self.page("return document.querySelector('.auth-shell') !== null"):
            self.sign_in("ada@example.test", PASSWORD)
        self.signed_in_as("Analytical Engines")

        # Send the assistant from a typed link.
        self.wait_for("return !__e2e.find('.capture-quick-actions button', 'Send assistant').disabled",
                      "an enabled Send assistant")
        self.click(".capture-quick-actions button", "Send assistant")
        self.page("__e2e.fill('#meeting-url', arguments[0])", "  https://meet.google.com/abc-defg-hij ")
        self.page("__e2e.fill('#capture-title', arguments[0])", "Planning sync")
        self.click(".check-row input")
        self.click(".dispatch-form button[type=submit]")
        self.wait_for("return __e2e.text('.dialog-heading h2') === 'Planning sync'", "the meeting's detail")
        self.assertEqual(json.loads(self.tell_service("bodies /api/meeting-bots/dispatch")), [{
            "meetingUrl": "https://meet.google.com/abc-defg-hij",
            "title": "Planning sync",
            "transcribe": True,
            "authorizationConfirmed": True,
        }])
        self.wait_for("return __e2e.text('.meeting-detail .status-badge')?.startsWith('Queued')", "Queued")

        # The scripted session moves on; the badge follows each load.
        for label in ("Joining", "Waiting for host", "Recording"):
            self.tell_service("advance")
            self.refresh_until_badge(label)
        self.assertEqual(self.page("return document.querySelector('.tab-live-badge')?.title"), "Ongoing meetings: 1")

        # Stop it: "Stopping" and the notice.
        self.click(".meeting-detail button", "Stop assistant")
        self.click(".stop-confirm button", "Stop assistant")
        self.wait_for("return __e2e.text('.meeting-detail .status-badge')?.startsWith('Stopping')", "Stopping")
        self.assertIn("Stop requested. The assistant may continue recording until the provider confirms it has stopped.",
                      self.page("return __e2e.notices()"))

        # Ready: reopened from the recent list, with its duration and timeline.
        self.tell_service("advance")
        self.click("[aria-label='Refresh activity']")
        self.wait_for("return document.querySelector('.recent-item') !== null", "the recent meeting")
        self.click("[aria-label='Close dialog']")
        self.click(".recent-item")
        self.wait_for("return __e2e.text('.meeting-detail .status-badge') === 'Ready · Recording duration 12:34'",
                      "the recording's duration")
        self.wait_for("return document.querySelectorAll('.event-list li').length === 5", "the timeline")
        self.assertEqual(
            self.page("return Array.from(document.querySelectorAll('.event-list li span'), (e) => e.textContent)"),
            ["Assistant left the meeting", "Recording notice shared", "Recording started", "Waiting for host",
             "Joining meeting"])
        self.click(".meeting-detail button", "Open in Lumivare")
        self.opened_in_browser("/recordings/" + RECORDING_ID)
        self.click("[aria-label='Close dialog']")

        # Ask about a document chosen in the scope dialog.
        self.click(".primary-tabs .tab", "Ask")
        self.click("#ask-current-scope")
        self.click("#ask-scope")
        self.click("[role=option]", "Document")
        self.wait_for("return !document.querySelector('#ask-source').disabled", "the document list")
        self.click("#ask-source")
        self.click("[role=option]", "Launch plan.pdf")
        self.wait_for("return !__e2e.find('.scope-picker-actions button', 'Use this scope').disabled",
                      "a scope to use")
        self.click(".scope-picker-actions button", "Use this scope")
        self.wait_for("return document.querySelector('#question').placeholder === 'Ask a question…'",
                      "a ready document")
        self.page("__e2e.fillText('#question', arguments[0])", "  When do we ship?  ")
        self.click("[aria-label='Send question']")
        answer = "<b>Ship</b> on <script>alert(1)</script> Monday."
        self.wait_for("return __e2e.text('.message-assistant .answer-text') === arguments[0]", "the answer", answer)
        self.assertIsNone(self.page("return document.querySelector('.message-assistant b, .message-assistant script')"))
        [body] = json.loads(self.tell_service("bodies /api/qa"))
        self.assertEqual(body["documentId"], DOCUMENT_ID)
        self.assertEqual(body["question"], "When do we ship?")
        self.assertIs(body["citeMode"], True)
        self.assertIsInstance(body["timeZone"], str)
        self.assertNotIn("requestId", body)

        # Its citation's source opens in the browser.
        self.click(".citation")
        self.wait_for("return __e2e.text('.citation-quote') === 'Launch on Monday.'", "the citation's excerpt")
        self.click(".citation-body button", "Open full source")
        self.opened_in_browser("/documents/" + DOCUMENT_ID)
        self.click("[aria-label='Close dialog']")

        # A question held by the service and stopped: the stop text stays
        # when the core's question_cancelled comes back, and the request is dropped.
        self.assertEqual(self.tell_service("hold-questions"), "ok")
        self.page("__e2e.fillText('#question', arguments[0])", "And the budget?")
        self.click("[aria-label='Send question']")
        self.wait_for("return document.querySelector('[aria-label=\"Stop response\"]') !== null", "a running question")
        # The button shows before the request reaches the service; a stop
        # before that leaves nothing there to abandon.
        wait_until(lambda: self.tell_service("count /api/qa") == "2", what="the held question at the service")
        self.click("[aria-label='Stop response']")
        self.assertEqual(self.tell_service("abandoned"), "abandoned")
        self.wait_for("return __e2e.text('.ask-feedback') === arguments[0]", "the stop text", STOPPED)
        self.assertEqual(self.page("return document.querySelectorAll('.message-assistant').length"), 1)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
