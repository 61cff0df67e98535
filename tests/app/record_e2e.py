#!/usr/bin/python3
"""Recording in the real program (a test build) through its web interface:
sign in against the scripted fake service, record a tone from the test
HOME's default ALSA device (a `file` PCM reading a named pipe fed in real
time), add a marker, stop, see the optimization fail on a blocked target and
succeed on retry, and play the saved recording back in the webview (through
the same device, whose playback a second pipe takes in real time), jumping
to the marker. Then upload it from its details and follow it to ready: its
part held in flight (quitting is refused), processing (quitting is allowed,
and the next run follows on), the marker synced and the recording opened in
the browser. Last, delete the local copy.

A second scenario lists many recordings, so that capture_status goes to the
page in parts: what the page reads is the whole listing, with the
recordings that did not change shared, frozen, between replies.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 record_e2e.py <lumivare> <e2e_scenario_service>
"""

import fcntl
import glob
import json
import math
import os
import re
import select
import shutil
import struct
import sys
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_e2e  # noqa: E402
from webdriver import WebDriverError, process_alive, wait_until  # noqa: E402

RATE = 48000
PIECE = 2048
SECONDS = 5
BUSY = "This recording is still updating. Wait a moment and try again; your saved audio is kept."
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


class ToneFeeder(threading.Thread):
    """Writes a 440 Hz tone into the pipe at the pace of real time, in pieces
    of what one read of the capture worker asks for (ALSA's `file` PCM
    answers every read with a whole period, however little the pipe gave).
    The pipe stays open while readers come and go (every open of the device,
    its format probe included, opens it anew): a reader that found it
    without a writer would read end-of-file, which the PCM turns into stale
    audio as fast as it is asked for, and the recording would stop as one
    that could not keep up."""

    def __init__(self, fifo):
        super().__init__(daemon=True)
        self.fifo = fifo
        self.stopped = threading.Event()
        # One second holds 440 whole periods, so the tone repeats seamlessly;
        # two of them let any piece be sliced out without computing it.
        second = struct.pack(f"<{RATE}h", *(int(8000 * math.sin(2 * math.pi * 440 * i / RATE)) for i in range(RATE)))
        self.tone = second * 2

    def run(self):
        # Waits for the first reader; later readers find the pipe open.
        fd = os.open(self.fifo, os.O_WRONLY)
        try:
            index = 0
            start, written = time.monotonic(), 0
            while not self.stopped.is_set():
                at = 2 * (index % RATE)
                try:
                    os.write(fd, self.tone[at:at + 2 * PIECE])
                except BrokenPipeError:
                    # No reader at the moment: the next one gets the tone
                    # from its own start on.
                    time.sleep(0.002)
                    start, written = time.monotonic(), 0
                    continue
                index += PIECE
                written += PIECE
                delay = start + written / RATE - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        finally:
            os.close(fd)

    def stop(self):
        self.stopped.set()
        # A feeder waiting in open() for its first reader is let through.
        try:
            os.close(os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK))
        except OSError:
            pass
        self.join(timeout=5)


class Speaker(threading.Thread):
    """Takes what the webview plays at the pace of real time, as a sound
    card would. Over ALSA's null device alone five seconds of audio play in
    milliseconds: the player's position reaches the end before it has
    started, it seeks back to the start while the end is still being
    delivered, and WebKit's player can then stay waiting with its position
    at 0. The pipe stays open for reading, so every open of the device finds
    a reader, and holds one page, so that what is written ahead of the pace
    is little."""

    CHANNELS = 2
    BYTES_PER_SECOND = RATE * CHANNELS * 2
    PAGE = 4096

    def __init__(self, fifo):
        super().__init__(daemon=True)
        self.fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, fcntl.F_SETPIPE_SZ, self.PAGE)
        self.stopped = threading.Event()

    def run(self):
        try:
            # The pace is kept from the first byte after a silence, so a
            # player that paused does not get its pause back as a burst.
            start, taken = None, 0
            while not self.stopped.is_set():
                ready, _, _ = select.select([self.fd], [], [], 0.05)
                if not ready:
                    start = None
                    continue
                try:
                    block = os.read(self.fd, self.PAGE)
                except BlockingIOError:
                    continue
                if not block:
                    # No player has the device open: the pipe reads as ended.
                    start = None
                    time.sleep(0.01)
                    continue
                if start is None:
                    start, taken = time.monotonic(), 0
                taken += len(block)
                delay = start + taken / self.BYTES_PER_SECOND - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        finally:
            os.close(self.fd)

    def stop(self):
        self.stopped.set()
        self.join(timeout=5)


def copy_recording(folder, count):
    """Copies the recording in `folder` `count` times beside it, each copy
    with an id of its own; answers the new ids."""
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as manifest:
        text = manifest.read()
    original = json.loads(text)["id"]
    ids = []
    for _ in range(count):
        copy_id = str(uuid.uuid4())
        target = os.path.join(os.path.dirname(folder), copy_id)
        shutil.copytree(folder, target)
        with open(os.path.join(target, "manifest.json"), "w", encoding="utf-8") as manifest:
            manifest.write(text.replace(original, copy_id))
        ids.append(copy_id)
    return ids


class RecordInTheProgram(web_e2e.WebScenario):
    # Only this scenario runs here, not the scenarios of its base (web_e2e
    # runs those).
    test_scenario = None
    test_upload_views = None
    test_workspace_views = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fifo = os.path.join(cls.home.root, "microphone.raw")
        os.mkfifo(cls.fifo)
        # The webview plays through the same default device, into a second
        # pipe drained at the pace of real time. The pipe lies in the
        # runtime folder (the cache folder when XDG_RUNTIME_DIR is not set),
        # which the web process's sandbox shares with it.
        runtime = cls.home.env.get("XDG_RUNTIME_DIR") or cls.home.env["XDG_CACHE_HOME"]
        os.makedirs(runtime, exist_ok=True)
        cls.speaker = os.path.join(runtime, "speaker.raw")
        os.mkfifo(cls.speaker)
        with open(os.path.join(cls.home.root, ".asoundrc"), "w") as alsa:
            alsa.write(
                'pcm.!default {\n  type asym\n'
                '  capture.pcm {\n    type file\n    slave.pcm "null"\n    file "/dev/null"\n'
                f'    infile "{cls.fifo}"\n    format "raw"\n  }}\n'
                '  playback.pcm {\n    type plug\n    slave {\n'
                f'      pcm {{ type file slave.pcm "null" file "{cls.speaker}" format "raw" }}\n'
                f'      format S16_LE\n      rate {RATE}\n      channels {Speaker.CHANNELS}\n    }}\n  }}\n'
                '  hint { show on description "Lumivare Test Microphone" }\n}\n'
                "ctl.!default { type hw card 0 }\n"
            )
        cls.speaker_drain = Speaker(cls.speaker)
        cls.speaker_drain.start()
        cls.home.env.pop("PULSE_SERVER", None)
        cls.feeder = ToneFeeder(cls.fifo)
        cls.feeder.start()

    @classmethod
    def tearDownClass(cls):
        cls.feeder.stop()
        cls.speaker_drain.stop()
        super().tearDownClass()

    def wait_for_timer(self, seconds):
        """Waits until the running recording's timer shows at least
        `seconds`. Not one exact reading: on a loaded machine the timer can
        pass a second between two looks, or between two of its own updates."""
        self.wait_for("const t = document.querySelector('.local-record-timer')?.textContent.match(/^(\\d+):(\\d\\d)$/);"
                      " return !!t && Number(t[1]) * 60 + Number(t[2]) >= arguments[0]",
                      f"{seconds} seconds", seconds)

    def start_recording_from_menu(self):
        """The menu's entry opens the start form; its button starts."""
        self.click("[aria-haspopup=menu]")
        self.click(".menu-item", "Record audio")
        self.press("button", "Start recording")
        self.wait_for("return document.querySelector('.local-record-view h1')?.textContent === 'Recording audio'",
                      "the running recording")

    def text_of(self, selector):
        return self.page("return document.querySelector(arguments[0])?.textContent ?? null", selector)

    def press(self, selector, text=None):
        self.wait_for(
            "const e = __e2e.find(arguments[0], arguments[1]); return !!e && !e.disabled",
            f"{selector} {text} enabled", selector, text)
        self.click(selector, text)

    def recording_folders(self):
        """The recordings' folders under the test HOME's captures folder."""
        found = []
        for parent, folders, _ in os.walk(self.home.root):
            if os.path.basename(parent) == "captures":
                found += [os.path.join(parent, name) for name in folders if UUID.fullmatch(name)]
        return found

    def saved_record(self):
        [manifest] = glob.glob(os.path.join(self.home.root, "**", "manifest.json"), recursive=True)
        with open(manifest, encoding="utf-8") as record:
            return json.load(record)

    def saved_recording_id(self):
        return self.saved_record()["id"]

    def saved_markers(self):
        return self.saved_record()["markers"]

    def progress(self):
        """The headline and detail of the details view's progress section."""
        return self.page("return [__e2e.text('.local-record-progress-copy h2'),"
                         " __e2e.text('.local-record-progress-copy p')]")

    def phases(self):
        return self.page("return Array.from(document.querySelectorAll('.local-record-phase'),"
                         " (p) => p.className.replace('local-record-phase is-', ''))")

    def wait_for_progress(self, headline, detail=None):
        def shown():
            current = self.progress()
            return current[0] == headline and (detail is None or re.fullmatch(detail, current[1] or ""))
        try:
            wait_until(shown, timeout=30, what=headline)
        except AssertionError:
            raise AssertionError(f"{headline}: {self.progress()} {self.page('return __e2e.notices()')}") from None

    def quit_from_menu(self):
        self.click("[aria-haspopup=menu]")
        self.click(".menu-item", "Quit Lumivare")

    def quit_and_follow_on_to_ready(self, timeout):
        """Quits from the menu during the processing follow-up, which holds
        quitting back no more, lets the service finish processing, and waits
        until the next run has followed the recording on to ready."""
        program = self.session.program_pid()
        self.click("[aria-haspopup=menu]")
        try:
            # The program may be gone before the click's script returns.
            self.page("__e2e.click('.menu-item', 'Quit Lumivare')")
        except WebDriverError:
            pass
        wait_until(lambda: not process_alive(program), what="the program to quit")
        self.assertEqual(self.tell_service("finish-processing"), "ok")
        self.start_program("en_US")
        self.signed_in_as("Analytical Engines")
        self.open_saved_recording()
        # The status ticker takes the follow-up up again within 15 s of the start.
        wait_until(lambda: self.page("return __e2e.text('.local-record-progress-copy')")
                   == "Your recording is ready to review in Lumivare.", timeout=timeout, interval=0.2,
                   what="the ready recording")

    def open_saved_recording(self):
        self.click(".primary-tabs .tab", "Activity")
        self.wait_for("return document.querySelector('.local-record-saved-row') !== null", "the saved recording")
        self.click(".local-record-saved-row")
        self.wait_for("return document.querySelector('.local-record-review') !== null", "the recording's details")

    def press_play(self):
        """Presses the player's play toggle with the pointer, as a user does:
        a page script's play() outside a user gesture is refused."""
        element = self.session.command("POST", "/element", {"using": "css selector", "value": ".local-record-play"})
        reference = next(iter(element.values()))
        origin = {"element-6066-11e4-a52e-4f735466cecf": reference}
        self.session.command("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [
                {"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
                {"type": "pointerDown", "button": 0},
                {"type": "pointerUp", "button": 0},
            ],
        }]})
        self.session.command("DELETE", "/actions")

    def test_record_a_tone_play_it_back_and_upload_it(self):
        self.start_program("en_US")
        self.sign_in("ada@example.test", web_e2e.PASSWORD)
        self.signed_in_as("Analytical Engines")

        self.start_recording_from_menu()
        self.wait_for("return document.querySelector('.local-record-level')?.value > 0", "an input level above 0")
        self.assertEqual(self.text_of(".local-record-live .badge"), "Recording")
        folders = self.recording_folders()
        self.assertEqual(len(folders), 1, folders)
        folder = folders[0]
        # A directory where the optimized file goes makes the optimization
        # fail when it installs its result.
        blocker = os.path.join(folder, "audio.opus")
        os.mkdir(blocker)

        self.wait_for_timer(2)
        self.wait_for("return document.querySelector('#local-record-marker') !== null",
                      "the marker input: " + str(self.page("return document.body.innerText")))
        self.page("__e2e.fill('#local-record-marker', arguments[0])", "Tone")
        self.press("button[aria-label='Add marker']")
        self.wait_for("return __e2e.find('p', 'Saved markers: 1') !== undefined", "the marker")

        self.wait_for_timer(SECONDS)
        self.press("button", "Stop and save")
        self.wait_for("return document.querySelector('.local-record-review') !== null", "the saved recording's details")

        # The idle poll (15 s) brings the failed optimization; with the way
        # cleared, its retry brings the optimized audio.
        wait_until(lambda: self.page("return __e2e.find('h3', 'Audio optimization needs attention') !== undefined"),
                   timeout=40, what="the optimization failing")
        self.assertTrue(os.path.isfile(os.path.join(folder, "audio.wav")))
        os.rmdir(blocker)
        self.press("button", "Retry optimization")
        wait_until(lambda: self.page("return __e2e.find('h3', 'Audio optimized') !== undefined"),
                   timeout=40, what="Audio optimized")
        self.assertTrue(os.path.isfile(os.path.join(folder, "audio.opus")))

        # Playback from the loopback server.
        self.wait_for("return document.querySelector('.local-record-player audio') !== null", "the player")
        source = self.page("return document.querySelector('.local-record-player audio').src")
        self.assertRegex(source, r"^http://127\.0\.0\.1:\d+/[0-9a-f-]{36}$")
        self.assertIsNone(self.page("return document.querySelector('.local-record-player audio').getAttribute('crossorigin')"))
        wait_until(lambda: self.page("return document.querySelector('.local-record-player audio').readyState >= 1"),
                   timeout=30, what="the audio's metadata")
        duration = self.page("return document.querySelector('.local-record-player audio').duration")
        # Stop is pressed once the timer shows five seconds, later on a loaded machine.
        self.assertGreater(duration, SECONDS - 0.6)
        self.assertLess(duration, SECONDS + 3)

        self.press_play()
        wait_until(lambda: self.page("return document.querySelector('.local-record-player audio').currentTime > 0.3"),
                   timeout=20, what="the playback advancing")

        # The marker moves the player to its time: the time the program
        # stored, which is where the recording was when the press arrived (on
        # a loaded machine that can be past the second the timer showed).
        [marker] = self.saved_markers()
        at = marker["atMs"] / 1000
        self.assertGreaterEqual(at, 2.0)
        self.click(".local-record-markers > .disclosure-toggle")
        shown = self.text_of(".local-record-markers .local-record-marker-time")
        self.assertEqual(shown, f"{int(at) // 60}:{int(at) % 60:02d}")
        self.page("document.querySelector('.local-record-player audio').pause()")
        self.click(".local-record-markers .link-button")
        wait_until(
            lambda: at - 0.05 <= self.page("return document.querySelector('.local-record-player audio').currentTime")
            < at + 1.2,
            timeout=10, what="the marker's seek")

        # Upload now: the only part is held by the service after its body.
        expected = json.loads(self.tell_service("expect-recording " + self.saved_recording_id()))
        self.press("button", "Upload now")
        self.wait_for_progress("Uploading audio", r"[\d.]+ K?B of [\d.]+ K?B sent")
        self.assertEqual(self.phases(), ["current", "not-started", "not-started"])
        self.assertIsNotNone(self.page("return document.querySelector('progress.local-record-bar[max]')"))

        # Quitting is refused while the part is in flight: the upload view opens.
        self.quit_from_menu()
        self.wait_for("return __e2e.notices().includes(arguments[0])", "the refused quit",
                      "An upload is still active. Finish or cancel it before quitting.")
        self.assertFalse(self.page("return document.querySelector('[data-view=upload]').hidden"))
        held = json.loads(self.tell_service("uploaded"))
        self.assertEqual((len(held["parts"]), held["completes"]), (1, []))
        self.open_saved_recording()

        # The part is confirmed; processing is followed while the window is shown.
        self.assertEqual(self.tell_service("release-part"), "ok")
        self.wait_for_progress("Transcribing audio")
        self.assertEqual(self.phases(), ["complete", "current", "not-started"])
        self.wait_for("return __e2e.find('.local-record-progress p', '40% of this step') !== undefined", "the step's percent")
        uploaded = json.loads(self.tell_service("uploaded"))
        [start] = uploaded["starts"]
        self.assertEqual((start["clientCaptureId"], start["contentType"]), (self.saved_recording_id(), "audio/ogg"))
        [part] = uploaded["parts"]
        self.assertEqual((part["number"], part["contentLength"], part["expect"]),
                         (1, str(start["sizeBytes"]), False))
        self.assertEqual(part["bytes"], start["sizeBytes"])
        self.assertEqual(len(uploaded["completes"]), 1)
        [markers] = uploaded["markers"]
        self.assertEqual([marker["label"] for marker in markers["markers"]], ["Tone"])

        # The follow-up does not hold quitting back; the next run follows on to ready.
        self.quit_and_follow_on_to_ready(timeout=40)
        # Its marker is synced: the local copy may go.
        self.wait_for("return !__e2e.find('.local-record-file-actions button', 'Delete local copy').disabled",
                      "a deletable local copy")
        self.assertEqual(len(json.loads(self.tell_service("uploaded"))["markers"]), 1)
        self.wait_for("return __e2e.text('.local-record-readiness') === null", "the readiness read")
        self.assertGreaterEqual(int(self.tell_service("count /api/recordings/" + expected["recordingId"])), 1)
        self.press(".local-record-progress-actions button", "Open in Lumivare")
        self.opened_in_browser("/recordings/" + expected["recordingId"])

        # Deleting the local copy asks first, then removes its folder. The
        # upload's task may still be ending just after ready, which refuses
        # the removal for a moment: press again, as a user would.
        def deleted():
            self.press(".local-record-file-actions button", "Delete local copy")
            self.wait_for("return document.querySelector('[role=dialog]') !== null", "the delete dialog")
            self.press("[role=dialog] button", "Delete local copy")
            wait_until(lambda: self.page("return __e2e.find('.notice-text', 'Local audio deleted.') !== undefined"
                                         " || __e2e.notices().includes(arguments[0])", BUSY),
                       timeout=10, what="the removal's answer")
            if self.page("return __e2e.find('.notice-text', 'Local audio deleted.') !== undefined"):
                return True
            time.sleep(0.5)
            return False
        wait_until(deleted, timeout=30, what="Local audio deleted.")
        self.assertIsNone(self.page("return document.querySelector('.local-record-review')"))
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(self.recording_folders(), [])

    # Reads capture_status from the page four ways: one call, the next one
    # (which names the first as its base), two at once naming the same
    # base, and one more; with the recordings shared and frozen or not.
    READS = (
        "const done = arguments[0];"
        "const shell = window.__LUMIVARE_INTERNALS__;"
        "(async () => {"
        "  const a = await shell.invoke('capture_status', {});"
        "  const b = await shell.invoke('capture_status', {});"
        "  const [c, d] = await Promise.all([shell.invoke('capture_status', {}),"
        "                                    shell.invoke('capture_status', {})]);"
        "  const e = await shell.invoke('capture_status', {});"
        "  const later = [b, c, d, e];"
        "  return {"
        "    replies: [a, ...later], length: JSON.stringify(a).length,"
        "    shared: later.map(r => r.captures.map((x, i) => x === a.captures[i])),"
        "    frozen: later.map(r => r.captures.map(x => Object.isFrozen(x) && Object.isFrozen(x.markers))),"
        "  };"
        "})().then(done, error => done({error: String(error)}));"
    )

    def record_once(self, markers):
        self.start_recording_from_menu()
        self.wait_for("return document.querySelector('#local-record-marker') !== null", "the marker input")
        for index in range(markers):
            self.page("__e2e.fill('#local-record-marker', arguments[0])", f"Marker {index + 1}")
            self.press("button[aria-label='Add marker']")
            self.wait_for("return __e2e.find('p', arguments[0]) !== undefined", f"marker {index + 1}",
                          f"Saved markers: {index + 1}")
        self.press("button", "Stop and save")
        self.wait_for("return document.querySelector('.local-record-review') !== null", "the saved recording")

    def listing(self):
        return self.session.execute_async(
            "const done = arguments[0];"
            "window.__LUMIVARE_INTERNALS__.invoke('capture_status', {}).then(done, e => done({error: e}));")

    def test_the_page_reads_the_whole_listing(self):
        # Whichever of this class's scenarios runs first, the other finds
        # no recordings; this one may find the other's session kept, and
        # signs out when it is done.
        self.start_program("en_US")
        self.wait_for("return !!document.querySelector('.workspace-band, input[type=email]')",
                      "the sign-in form or the signed-in workspace")
        if self.page("return document.querySelector('.workspace-band') === null"):
            self.sign_in("ada@example.test", web_e2e.PASSWORD)
        self.signed_in_as("Analytical Engines")
        self.assertEqual(self.recording_folders(), [])
        self.record_once(3)
        wait_until(lambda: self.listing()["captures"][0]["compression"]["state"] == "ready",
                   timeout=60, what="the optimized recording")
        self.stop_program()
        [folder] = self.recording_folders()
        ids = [os.path.basename(folder)] + copy_recording(folder, 39)

        self.start_program("en_US")
        self.signed_in_as("Analytical Engines")
        read = self.session.execute_async(self.READS)
        self.assertNotIn("error", read)
        # Large enough to go in parts.
        self.assertGreater(read["length"], 32 * 1024)
        first = read["replies"][0]
        self.assertIsNone(first["active"])
        self.assertEqual(sorted(r["id"] for r in first["captures"]), sorted(ids))
        for recording in first["captures"]:
            self.assertEqual(len(recording["markers"]), 3)
            self.assertEqual(recording["compression"]["state"], "ready")
        for reply in read["replies"][1:]:
            self.assertEqual(reply, first)
        self.assertEqual(read["shared"], [[True] * 40] * 4)
        self.assertEqual(read["frozen"], [[True] * 40] * 4)

        # While a recording runs, only what changes is new.
        self.start_recording_from_menu()
        read = self.session.execute_async(self.READS)
        self.assertNotIn("error", read)
        running = read["replies"][0]["active"]["id"]
        for reply in read["replies"]:
            self.assertEqual(reply["active"]["id"], running)
            self.assertEqual([r["id"] for r in reply["captures"]], [running] + [r["id"] for r in first["captures"]])
            self.assertEqual(reply["captures"][1:], first["captures"])
        for shared in read["shared"]:
            self.assertEqual(shared[1:], [True] * 40)
        self.press("button", "Stop and save")
        self.wait_for("return document.querySelector('.local-record-review') !== null", "the saved recording")
        self.sign_out_from_menu({"Log out": "Log out"})
        self.stop_program()
        for folder in self.recording_folders():
            shutil.rmtree(folder)


if __name__ == "__main__":
    web_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    web_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
