#!/usr/bin/python3
"""A recording upload killed in the middle of a part, resumed by the next run
of the real program (a test build) through its web interface.

A 40,000,000-byte WAV with two markers (made here) is uploaded in three
parts of 16 MiB against the scripted fake service. Quitting is refused while
the first part is in flight; the service then stalls the second part
halfway and the program is killed with SIGKILL. The next run restores the
session from the keyring, shows the recording waiting, and resumes: part 2
from its first byte, then part 3, never part 1 again. Quitting is allowed
during the processing follow-up; the run after that follows the recording
to ready with both markers synced.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 upload_resume_e2e.py <lumivare> <e2e_scenario_service>
"""

import hashlib
import json
import os
import random
import signal
import struct
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_e2e  # noqa: E402
import web_e2e  # noqa: E402
from webdriver import process_alive, wait_until  # noqa: E402

RATE = 48000
SIZE = 40_000_000
PART = 16_777_216
RECORDING_ID = str(uuid.uuid4())
MARKERS = [
    {"id": str(uuid.uuid4()), "atMs": 1500, "label": "Opening", "createdAt": "2026-03-04T05:06:08.000Z",
     "synced": False},
    {"id": str(uuid.uuid4()), "atMs": 240000, "label": None, "createdAt": "2026-03-04T05:10:06.000Z",
     "synced": False},
]
# The resumed pass re-reads the whole file, waits for the status ticker's
# next pass (every 15 s) and sends 23 MB: room for a slow build.
RESUME_LIMIT = 150


def wav_fixture():
    """A mono 16-bit WAV of exactly SIZE bytes, its samples from a seeded
    generator, so that no two parts carry the same bytes."""
    data = SIZE - 44
    header = b"RIFF" + struct.pack("<I", SIZE - 8) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", data)
    return header + random.Random(20).randbytes(data)


class UploadResumesAfterAKill(record_e2e.RecordInTheProgram):
    test_record_a_tone_play_it_back_and_upload_it = None
    test_the_page_reads_the_whole_listing = None

    @classmethod
    def setUpClass(cls):
        # The scenario's HOME, service and keyring, without the piped microphone.
        super(record_e2e.RecordInTheProgram, cls).setUpClass()
        cls.audio = wav_fixture()
        captures = os.path.join(cls.home.env["XDG_CONFIG_HOME"], "com.lumivare.desktop", "captures")
        cls.folder = os.path.join(captures, RECORDING_ID)
        os.makedirs(cls.folder, mode=0o700)
        cls.media = os.path.join(cls.folder, "audio.wav")
        with open(cls.media, "wb") as out:
            out.write(cls.audio)
        digest = hashlib.sha256(cls.audio).hexdigest()
        duration = (SIZE - 44) // 2 * 1000 // RATE
        # Saved, with the original WAV chosen for the upload.
        manifest = {
            "version": 1, "id": RECORDING_ID,
            "owner": {"apiOrigin": cls.home.env["LUMIVARE_TEST_API_ORIGIN"], "accountId": "acct-engines",
                      "userId": "user-ada"},
            "title": "Board meeting", "state": "saved_local",
            "createdAt": "2026-03-04T05:06:07.000Z", "updatedAt": "2026-03-04T05:13:07.000Z",
            "durationMs": duration, "sizeBytes": SIZE, "sampleRate": RATE, "channels": 1,
            "deviceName": "Microphone", "mediaSha256": digest, "projectId": None,
            "markers": MARKERS, "upload": None, "admissionAttempted": False, "liveRequested": False,
            "asset": {"format": "wav", "fileName": "audio.wav", "contentType": "audio/wav", "sizeBytes": SIZE,
                      "sha256": digest, "sampleRate": RATE, "channels": 1, "durationMs": duration},
            "compression": {"state": "ready", "error": None}, "error": None,
        }
        with open(os.path.join(cls.folder, "manifest.json"), "w") as out:
            out.write(json.dumps(manifest, separators=(",", ":")))

    @classmethod
    def tearDownClass(cls):
        super(record_e2e.RecordInTheProgram, cls).tearDownClass()

    def manifest(self):
        with open(os.path.join(self.folder, "manifest.json"), encoding="utf-8") as record:
            return json.load(record)

    def uploaded(self):
        return json.loads(self.tell_service("uploaded"))

    def wait_for_headline(self, headline, timeout):
        try:
            wait_until(lambda: self.progress()[0] == headline, timeout=timeout, interval=0.2, what=headline)
        except AssertionError:
            raise AssertionError(f"{headline}: {self.progress()} {self.manifest()['state']}"
                                 f" {self.page('return __e2e.notices()')}") from None

    def test_a_killed_upload_resumes_at_its_unconfirmed_part(self):
        expected = json.loads(self.tell_service(f"expect-recording {RECORDING_ID} {PART}"))
        self.start_program("en_US")
        self.sign_in("ada@example.test", web_e2e.PASSWORD)
        self.signed_in_as("Analytical Engines")
        self.open_saved_recording()
        self.press("button", "Upload now")

        # Part 1 arrives whole and its confirmation is held: quitting is refused.
        try:
            wait_until(lambda: len(self.uploaded()["parts"]) == 1, timeout=60, interval=0.2, what="part 1")
        except AssertionError:
            # A refused press shows its reason among the notices.
            raise AssertionError(f"part 1: {self.manifest()['state']} {self.page('return __e2e.notices()')}") from None
        self.wait_for_progress("Uploading audio")
        self.quit_from_menu()
        self.wait_for("return __e2e.notices().includes(arguments[0])", "the refused quit",
                      "An upload is still active. Finish or cancel it before quitting.")
        self.open_saved_recording()

        # Part 1 is confirmed; part 2 stops moving halfway through its body.
        self.assertEqual(self.tell_service(f"stall-after {PART // 2}"), "ok")
        self.assertEqual(self.tell_service("wait-stalled"), "stalled")
        stored = self.manifest()
        self.assertEqual(stored["state"], "uploading")
        self.assertEqual((stored["upload"]["partCount"], stored["upload"]["parts"]),
                         (3, [{"partNumber": 1, "etag": "etag-1"}]))

        program = self.session.program_pid()
        os.kill(program, signal.SIGKILL)
        wait_until(lambda: not process_alive(program), what="the killed program to end")
        self.stop_program()
        self.assertEqual(self.tell_service("unstall"), "ok")

        # The next run shows the recording waiting. Its media is kept out of
        # place until the view has shown that, so the status ticker cannot
        # resume it first; once back, the ticker's next pass resumes it.
        os.rename(self.media, self.media + ".aside")
        self.start_program("en_US")
        self.signed_in_as("Analytical Engines")
        self.open_saved_recording()
        self.wait_for_progress("Waiting for connection", "Upload will retry automatically when a connection is available.")
        self.assertEqual(self.manifest()["state"], "upload_waiting")
        os.rename(self.media + ".aside", self.media)

        # Part 2 again from its first byte, then part 3; never part 1 again.
        self.wait_for_headline("Transcribing audio", RESUME_LIMIT)
        uploaded = self.uploaded()
        offsets = [0, PART, 2 * PART]
        self.assertEqual([(part["number"], part["bytes"], part["sha256"]) for part in uploaded["parts"]],
                         [(number + 1, len(self.audio[offset:offset + PART]),
                           hashlib.sha256(self.audio[offset:offset + PART]).hexdigest())
                          for number, offset in enumerate(offsets)])
        self.assertEqual([part["contentLength"] for part in uploaded["parts"]],
                         [str(PART), str(PART), str(SIZE - 2 * PART)])
        self.assertEqual((len(uploaded["starts"]), len(uploaded["completes"])), (1, 1))
        self.assertEqual([part["etag"] for part in uploaded["completes"][0]["parts"]], ["etag-1", "etag-2", "etag-3"])
        [markers] = uploaded["markers"]
        self.assertEqual([(marker["id"], marker["atMs"], marker["label"]) for marker in markers["markers"]],
                         [(marker["id"], marker["atMs"], marker["label"]) for marker in MARKERS])

        # The follow-up does not hold quitting back; the next run follows on to ready.
        self.quit_and_follow_on_to_ready(timeout=RESUME_LIMIT)
        stored = self.manifest()
        self.assertEqual((stored["state"], stored["upload"]["completed"]), ("ready", True))
        self.assertEqual([marker["synced"] for marker in stored["markers"]], [True, True])
        uploaded = self.uploaded()
        self.assertEqual((len(uploaded["parts"]), len(uploaded["completes"]), len(uploaded["markers"])), (3, 1, 1))
        self.assertEqual(expected["recordingId"], stored["upload"]["recordingId"])


if __name__ == "__main__":
    web_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    web_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
