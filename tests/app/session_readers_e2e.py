#!/usr/bin/python3
"""Commands beside the page's polls, in the real program (a test build)
against the scripted fake service: while the page asks for the recordings
(capture_status) every 500 ms and for the projects (api_request), markers
on a running recording and playback URLs of the saved one are each sent
together with those reads, as the details view sends them, and none of them
may answer that the session is refreshing, since nothing changes the
session. Then a real token refresh (the project list refuses the token, the
refresh is held at the service) shows the other side: a command that only
tries the session answers session_refreshing while the refresh runs, and
the calls queued behind it all answer once it is done.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 session_readers_e2e.py <lumivare> <e2e_scenario_service>
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_e2e  # noqa: E402
import shell_e2e  # noqa: E402
import web_e2e  # noqa: E402
from webdriver import wait_until  # noqa: E402

REFRESH_PATH = "/api/auth/desktop/refresh"
PROJECTS = {"operation": "projects", "payload": {}}

# Page helpers: a poller that sends what the details view sends every
# 500 ms, and rounds of one command sent together with two recording
# polls and a project list. Every answer is kept as [command, "ok"] or
# [command, code].
CONCURRENCY = """
window.__reads = {
  answers: [],
  poller: null,
  invoke(command, args) {
    return window.__LUMIVARE_INTERNALS__.invoke(command, args).then(
      () => this.answers.push([command, 'ok']),
      (e) => this.answers.push([command, (e && e.code) || String(e)]));
  },
  poll(projects) {
    this.poller = setInterval(() => {
      this.invoke('capture_status', {});
      this.invoke('capture_status', {});
      this.invoke('api_request', projects);
    }, 500);
  },
  stop() { clearInterval(this.poller); },
  async rounds(command, args, count, projects) {
    this.done = false;
    for (let i = 0; i < count; i += 1) {
      await Promise.all([
        this.invoke(command, args),
        this.invoke('capture_status', {}),
        this.invoke('capture_status', {}),
        this.invoke('api_request', projects),
      ]);
    }
    this.done = true;
  },
  refusals() {
    return this.answers.filter(([, code]) => code === 'session_refreshing');
  },
  failures(command) {
    return this.answers.filter(([c, code]) => c === command && code !== 'ok');
  },
  count(command) {
    return this.answers.filter(([c, code]) => c === command && code === 'ok').length;
  },
};
"""


class SessionReadersInTheProgram(record_e2e.RecordInTheProgram):
    # Only this scenario runs here (record_e2e runs its own).
    test_record_a_tone_play_it_back_and_upload_it = None
    test_the_page_reads_the_whole_listing = None

    # invoke() from the page: ['ok', value] or ['error', rejection].
    call = shell_e2e.DrivenProgram.call

    def rounds(self, command, args, count):
        """Sends `count` rounds of `command` beside the reads, while the
        poller runs, and waits for every answer."""
        self.page("window.__reads.answers = []; window.__reads.rounds(arguments[0], arguments[1], arguments[2],"
                  " arguments[3])", command, args, count, PROJECTS)
        wait_until(lambda: self.page("return window.__reads.done"), timeout=120, interval=0.2,
                   what=f"{count} rounds of {command}")

    def test_commands_beside_the_polls_never_meet_a_refreshing_session(self):
        self.start_program("en_US")
        self.sign_in("ada@example.test", web_e2e.PASSWORD)
        self.signed_in_as("Analytical Engines")
        self.page(CONCURRENCY)

        self.click("[aria-haspopup=menu]")
        self.click(".menu-item", "Record audio")
        self.press("button", "Start recording")
        self.wait_for("return document.querySelector('.local-record-view h1')?.textContent === 'Recording audio'",
                      "the running recording")
        status = self.call("capture_status")
        self.assertEqual(status[0], "ok", status)
        recording = status[1]["active"]["id"]

        self.page("window.__reads.poll(arguments[0])", PROJECTS)
        try:
            self.rounds("capture_marker", {"id": recording, "label": "Beside the polls"}, 50)
            self.assertEqual(self.page("return window.__reads.refusals()"), [])
            self.assertEqual(self.page("return window.__reads.failures('capture_marker')"), [])
            self.assertEqual(self.page("return window.__reads.count('capture_marker')"), 50)

            stopped = self.call("capture_stop", {"id": recording})
            self.assertEqual(stopped[0], "ok", stopped)
            self.assertEqual(stopped[1]["state"], "saved_local")
            self.assertEqual(len(stopped[1]["markers"]), 50)

            self.rounds("capture_playback_url", {"id": recording}, 100)
            self.assertEqual(self.page("return window.__reads.refusals()"), [])
            self.assertEqual(self.page("return window.__reads.failures('capture_playback_url')"), [])
            self.assertEqual(self.page("return window.__reads.count('capture_playback_url')"), 100)
        finally:
            self.page("window.__reads.stop()")

        # A real refresh: the project list refuses the token, and the
        # refresh that follows is held at the service.
        refreshes = int(self.tell_service("count " + REFRESH_PATH))
        self.assertEqual(self.tell_service("hold-refresh"), "ok")
        self.assertEqual(self.tell_service("expire-token"), "ok")
        try:
            self.page("window.__refreshed = null; window.__LUMIVARE_INTERNALS__.invoke('api_request', arguments[0])"
                      ".then(() => { window.__refreshed = 'ok'; }, (e) => { window.__refreshed = e.code; })",
                      PROJECTS)
            wait_until(lambda: int(self.tell_service("count " + REFRESH_PATH)) > refreshes, timeout=30,
                       what="the held refresh")
            # Nothing is open, so the poll only tries the session: it is refused.
            refused = self.call("capture_status")
            self.assertEqual(refused[0], "error", refused)
            self.assertEqual(refused[1]["code"], "session_refreshing", refused)
            # A command that waits for the session queues behind the refresh.
            self.page("window.__queued = null; window.__LUMIVARE_INTERNALS__.invoke('capture_playback_url',"
                      " {id: arguments[0]}).then(() => { window.__queued = 'ok'; },"
                      " (e) => { window.__queued = e.code; })", recording)
        finally:
            self.assertEqual(self.tell_service("release-refresh"), "ok")
        wait_until(lambda: self.page("return window.__refreshed"), what="the refreshed request")
        self.assertEqual(self.page("return window.__refreshed"), "ok")
        wait_until(lambda: self.page("return window.__queued"), what="the queued playback URL")
        self.assertEqual(self.page("return window.__queued"), "ok")
        self.assertEqual(int(self.tell_service("count " + REFRESH_PATH)), refreshes + 1)
        status = self.call("capture_status")
        self.assertEqual(status[0], "ok", status)


if __name__ == "__main__":
    web_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    web_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
