#!/usr/bin/python3
"""Pictures of the real program (a test build) for looking at, against the
scripted fake service, in six locales and both themes: the sign-in screen
and Settings signed out; signed in, Activity, Settings, About after the
update check and the compact form; the send-assistant dialog and a queued
meeting; an answer on the Ask view and its citation; Upload with its jobs
(the documents picked in the native dialog) and the duplicate's dialog; the
Record view while recording, with the live transcript's preview and its
viewer showing the service's text, and the saved recording's details,
optimizing and optimized.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 web_screenshots.py [--smoke] <lumivare> <e2e_scenario_service> <folder>

Each state is reached once and then pictured in every locale and theme:
what the core holds (the session, the meeting, the upload jobs, the
recording) outlives the page's reload into the next preferences. Each
picture is read from the X server (window_picture.py says why) and checked
to be the window's size and not blank. --smoke takes one picture, of the
sign-in screen, for the test run.
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_e2e  # noqa: E402
import web_e2e  # noqa: E402
from web_e2e import PASSWORD, catalog  # noqa: E402
from webdriver import WebDriverError, wait_until  # noqa: E402
from window_picture import capture_window, check_picture, window_size  # noqa: E402

LOCALES = os.environ.get("SCREENSHOT_LOCALES", "en-US,es-ES,fr-FR,de-DE,hi-IN,ar-SA").split(",")
THEMES = ("light", "dark")
FOLDER = ""


class Screenshots(record_e2e.RecordInTheProgram):
    """Only the picture runs of this class run (see the bottom); the tests of
    its bases are web_e2e's and record_e2e's."""

    def shoot(self, name):
        self.page("return document.fonts.ready.then(() => true)")
        # The last change's paint reaches the X server after the script returns.
        time.sleep(0.4)
        size = tuple(self.page("return [window.innerWidth, window.innerHeight]"))
        # A file dialog's leftover can carry the window's name: the window
        # is the one of the page's size.
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.session.program_pid()),
                                "--name", "^Lumivare$"], env=self.home.env, capture_output=True, text=True)
        windows = [xid for xid in found.stdout.split() if window_size(xid) == size]
        self.assertEqual(len(windows), 1, f"the program's {size[0]}x{size[1]} window for {name}: {found.stdout.split()}")
        path = os.path.join(FOLDER, f"{name}.png")
        capture_window(windows[0], path)
        check_picture(path, *size)

    def set_preferences(self, locale, theme, compact=False):
        self.session.execute_async(
            "const [locale, theme, compact, done] = arguments;"
            "window.__LUMIVARE_INTERNALS__.invoke('desktop_set_preferences', {preferences: {locale, theme,"
            " pinned: false, compact, launchAtLogin: false,"
            " notifications: {meetingReminders: true, captureFinished: true, attention: true}}})"
            ".then(() => done(true), (e) => done(e));",
            locale, theme, compact,
        )
        self.page("setTimeout(() => location.reload(), 0)")
        time.sleep(0.5)

        def reloaded():
            try:
                return self.page("return document.querySelector('.app-footer') !== null && !window.__e2e")
            except WebDriverError:
                return False

        wait_until(reloaded, what="the page after reload")
        self.session.execute(web_e2e.HELPERS)
        self.wait_for("return document.documentElement.lang === arguments[0]", "the locale", locale)

    def each_variant(self, picture):
        """Calls picture(texts, tag) in every locale and theme."""
        for locale in LOCALES:
            texts = catalog(locale)
            for theme in THEMES:
                self.set_preferences(locale, theme)
                picture(texts, f"{locale}-{theme}")

    def press(self, selector, text):
        self.wait_for("const e = __e2e.find(arguments[0], arguments[1]); return !!e && !e.disabled",
                      f"{selector} {text} enabled", selector, text)
        self.click(selector, text)

    def open_menu_item(self, texts, key):
        self.click("[aria-haspopup=menu]")
        self.click(".menu-item", texts[key])

    def signed_out_views(self, texts, tag):
        self.shoot(f"real-sign-in-{tag}")
        self.click("[aria-label='%s']" % texts["Settings"])
        self.wait_for("return document.querySelector('#theme') !== null", "Settings")
        self.shoot(f"real-settings-signed-out-{tag}")

    def signed_in_views(self, texts, tag):
        self.shoot(f"real-activity-{tag}")
        self.click("[aria-label='%s']" % texts["Settings"])
        self.wait_for("return document.querySelector('.account-summary') !== null", "the account card")
        self.shoot(f"real-settings-{tag}")
        self.open_menu_item(texts, "Check for updates")
        self.wait_for("return document.querySelector('.about-updates .notice') !== null", "the check")
        self.shoot(f"real-about-{tag}")
        self.click("[aria-label='%s']" % texts["Collapse companion"])
        self.wait_for("return window.innerHeight === 128", "the compact form")
        self.shoot(f"real-compact-{tag}")
        self.click("[aria-label='%s']" % texts["Expand companion"])
        self.wait_for("return window.innerHeight === 700", "the full form")

    def fill_dispatch(self, texts):
        self.press(".capture-quick-actions button", texts["Send assistant"])
        self.wait_for("return document.querySelector('#meeting-url') !== null", "the dispatch dialog")
        self.page("__e2e.fill('#meeting-url', arguments[0])", "https://meet.google.com/abc-defg-hij")
        self.page("__e2e.fill('#capture-title', arguments[0])", "Planning sync")
        self.click(".check-row input")

    def dispatch_dialog(self, texts, tag):
        self.fill_dispatch(texts)
        self.shoot(f"real-activity-dispatch-{tag}")
        self.click("[aria-label='%s']" % texts["Close dialog"])

    def queued_meeting(self, texts, tag):
        self.wait_for("return document.querySelector('.meeting-card') !== null", "the meeting's card")
        self.shoot(f"real-activity-meeting-{tag}")
        self.click(".meeting-card")
        self.wait_for("return __e2e.text('.meeting-detail .status-badge')?.startsWith(arguments[0])",
                      "Queued", texts["Queued"])
        self.shoot(f"real-activity-meeting-detail-{tag}")

    def answer_and_citation(self, texts, tag):
        self.click(".primary-tabs .tab", texts["Ask"])
        self.click("#ask-current-scope")
        self.click("#ask-scope")
        self.click("[role=option]", texts["Document"])
        self.wait_for("return !document.querySelector('#ask-source').disabled", "the document list")
        self.click("#ask-source")
        self.click("[role=option]", "Launch plan.pdf")
        self.press(".scope-picker-actions button", texts["Use this scope"])
        self.wait_for("return document.querySelector('#question').placeholder === arguments[0]",
                      "a ready document", texts["Ask a question…"])
        self.page("__e2e.fillText('#question', arguments[0])", "When do we ship?")
        self.click("[aria-label='%s']" % texts["Send question"])
        self.wait_for("return document.querySelector('.message-assistant .answer-text') !== null", "the answer")
        self.shoot(f"real-ask-answer-{tag}")
        self.click(".citation")
        self.wait_for("return document.querySelector('.citation-quote') !== null", "the citation's excerpt")
        self.shoot(f"real-ask-citation-{tag}")
        self.click("[aria-label='%s']" % texts["Close dialog"])

    def upload_two_documents(self):
        """Two documents to a project through the native dialog: one becomes
        ready, the other waits as a duplicate (in English, whose job labels
        the waits read)."""
        self.upload_to_project(self.write_documents())
        self.wait_for("return __e2e.find('.upload-job button', 'Review duplicate') !== undefined", "the duplicate")
        self.assertEqual(self.tell_service("release-complete"), "ok")
        # The core refreshes processing jobs every 10 s.
        wait_until(lambda: "Ready for questions" in (self.job_label("Field notes.pdf"), self.job_label("Site survey.pdf")),
                   timeout=40, what="a ready document")

    def upload_jobs(self, texts, tag):
        self.click(".primary-tabs .tab", texts["Upload"])
        self.wait_for("return document.querySelectorAll('.upload-job').length === 2", "the two jobs")
        self.shoot(f"real-upload-{tag}")
        self.click(".upload-job button", texts["Review duplicate"])
        self.wait_for("return document.querySelector('.dialog-content') !== null", "the duplicate dialog")
        self.shoot(f"real-upload-duplicate-{tag}")
        self.click("[aria-label='%s']" % texts["Close dialog"])

    def recording(self, texts, tag):
        self.open_menu_item(texts, "Record audio")
        self.wait_for("return __e2e.text('.local-record-view h1') === arguments[0]", "the running recording",
                      texts["Recording audio"])
        self.wait_for("return document.querySelector('.local-record-level')?.value > 0", "an input level above 0")
        self.wait_for("return document.querySelectorAll('.local-live-excerpts li').length === 3"
                      " && document.querySelector('.local-live-partial') !== null", "the live preview's text")
        self.shoot(f"real-record-recording-{tag}")
        self.press(".local-live-actions button", texts["View transcript"])
        self.wait_for("return document.querySelectorAll('.local-live-transcript li').length === 3", "the live transcript")
        self.shoot(f"real-record-live-transcript-{tag}")
        self.click("[aria-label='%s']" % texts["Close dialog"])

    def saved_recording(self, texts, tag):
        self.wait_for("return document.querySelector('.local-record-saved-row') !== null", "the saved recording")
        self.shoot(f"real-record-saved-{tag}")
        self.click(".local-record-saved-row")
        self.wait_for("return __e2e.find('h3', arguments[0]) !== undefined", "Audio optimized", texts["Audio optimized"])
        self.shoot(f"real-record-optimized-{tag}")

    def test_smoke(self):
        self.start_program("en_US")
        self.set_preferences("en-US", "light")
        self.shoot("real-sign-in-en-US-light")

    def test_pictures(self):
        self.start_window_manager()
        self.start_program("en_US")
        english = catalog("en-US")
        self.each_variant(self.signed_out_views)

        self.set_preferences("en-US", "light")
        self.sign_in("ada@example.test", PASSWORD)
        self.signed_in_as("Analytical Engines")
        self.each_variant(self.signed_in_views)
        self.each_variant(self.dispatch_dialog)
        self.each_variant(self.answer_and_citation)

        # One meeting sent; it stays queued.
        self.set_preferences("en-US", "light")
        self.fill_dispatch(english)
        self.click(".dispatch-form button[type=submit]")
        self.wait_for("return __e2e.text('.meeting-detail .status-badge')?.startsWith('Queued')", "Queued")
        self.each_variant(self.queued_meeting)

        self.set_preferences("en-US", "light")
        self.upload_two_documents()
        self.each_variant(self.upload_jobs)

        # One recording, running while each variant is pictured.
        self.set_preferences("en-US", "light")
        self.open_menu_item(english, "Record audio")
        self.click("#local-record-live-transcript")
        self.wait_for("return document.querySelector('#local-record-live-transcript').ariaChecked === 'true'",
                      "the live transcript asked for")
        self.press("button", "Start recording")
        self.each_variant(self.recording)
        self.set_preferences("en-US", "light")
        self.open_menu_item(english, "Record audio")
        self.wait_for("return document.querySelector('.local-record-timer')?.textContent >= '0:03'", "three seconds")
        self.press("button", "Stop and save")
        # The details show the optimization running until the next status
        # poll brings its end.
        self.wait_for("return __e2e.find('h3', 'Optimizing audio…') !== undefined", "Optimizing audio…")
        self.shoot("real-record-optimizing-en-US-light")
        wait_until(lambda: self.page("return __e2e.find('h3', 'Audio optimized') !== undefined"),
                   timeout=40, what="Audio optimized")
        self.each_variant(self.saved_recording)


if __name__ == "__main__":
    smoke = "--smoke" in sys.argv
    if smoke:
        sys.argv.remove("--smoke")
    web_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    web_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    FOLDER = os.path.abspath(sys.argv.pop(1))
    os.makedirs(FOLDER, exist_ok=True)
    # Only the named run, whatever tests the bases grow.
    unittest.main(verbosity=2, defaultTest="Screenshots.test_smoke" if smoke else "Screenshots.test_pictures")
