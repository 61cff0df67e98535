#!/usr/bin/python3
"""Playback and export of a saved recording in the program's own webview.

Run under a private X server and a session bus with an unlocked keyring:

    xvfb-run -a dbus-run-session -- sh -c \
      'printf pw | gnome-keyring-daemon --unlock --components=secrets; \
       /usr/bin/python3 playback_e2e.py <binary>'

A signed-in session is put into the keyring and a saved recording into the
application folder before the program starts. The service origin leads
nowhere, so the session's refresh at bootstrap fails and the session stays.
The page asks for a playback URL, seeks in an audio element and plays it to
its end; the element is muted, since the page plays without a
user's gesture. ALSA's default device is a null sink, so a sound server is
not needed. The export opens the real save dialog (GTK's own chooser, with
a window manager), where a typed path picks the file.
"""

import hashlib
import json
import os
import shutil
import stat
import struct
import subprocess
import time
import sys
import tempfile
import unittest

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, Session, wait_until  # noqa: E402
from test_time import scaled  # noqa: E402

BINARY = ""
API_ORIGIN = "https://127.0.0.1:9"
RECORDING_ID = "3f2b8c1d-4e5a-4b6c-8d7e-9f0a1b2c3d4e"
RATE = 16000
SECONDS = 1.5


def wav_bytes():
    frames = int(RATE * SECONDS)
    samples = b"".join(struct.pack("<h", int(8000 * ((i // 40) % 2 * 2 - 1))) for i in range(frames))
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(samples))
    return header + samples


def session_record():
    return {
        "accessToken": "access-e2e", "accessTokenExpiresAt": "2030-01-01T00:00:00.000Z",
        "refreshToken": "refresh-e2e", "refreshTokenExpiresAt": "2030-02-01T00:00:00.000Z",
        "sessionId": "sess-e2e", "deviceId": "dev-e2e",
        "user": {"id": "user-e2e", "email": "ada@example.test"},
        "accountId": "acct-e2e", "role": "member", "plan": "team", "workspaceName": "Engines",
    }


def store_session():
    schema = Secret.Schema.new("org.freedesktop.Secret.Generic", Secret.SchemaFlags.NONE,
                               {"service": Secret.SchemaAttributeType.STRING,
                                "username": Secret.SchemaAttributeType.STRING})
    attributes = {"service": "com.lumivare.desktop.production", "username": "device-session"}
    stored = Secret.password_store_sync(schema, attributes, Secret.COLLECTION_DEFAULT, "Lumivare e2e",
                                        json.dumps(session_record(), separators=(",", ":")), None)
    assert stored, "the keyring refused the session"


def seed_recording(captures):
    audio = wav_bytes()
    folder = os.path.join(captures, RECORDING_ID)
    os.makedirs(folder, mode=0o700)
    with open(os.path.join(folder, "audio.wav"), "wb") as out:
        out.write(audio)
    frames = (len(audio) - 44) // 2
    manifest = {
        "version": 1, "id": RECORDING_ID,
        "owner": {"apiOrigin": API_ORIGIN, "accountId": "acct-e2e", "userId": "user-e2e"},
        "title": "Played back", "state": "saved_local",
        "createdAt": "2026-01-02T03:04:05.678Z", "updatedAt": "2026-01-02T03:04:05.678Z",
        "durationMs": frames * 1000 // RATE, "sizeBytes": len(audio), "sampleRate": RATE, "channels": 1,
        "deviceName": "Microphone", "mediaSha256": hashlib.sha256(audio).hexdigest(), "projectId": None,
        "markers": [], "upload": None, "admissionAttempted": False, "liveRequested": False, "asset": None,
        "compression": {"state": "pending", "error": None}, "error": None,
    }
    with open(os.path.join(folder, "manifest.json"), "w") as out:
        out.write(json.dumps(manifest, separators=(",", ":")))


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], capture_output=True, text=True, check=False).stdout


class PlaybackInTheWebview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="lumivare-playback-e2e-")
        config = os.path.join(cls.root, "config")
        captures = os.path.join(config, "com.lumivare.desktop", "captures")
        os.makedirs(captures, mode=0o700)
        seed_recording(captures)
        with open(os.path.join(cls.root, ".asoundrc"), "w") as alsa:
            alsa.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
        store_session()
        runtime = os.path.join(cls.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ)
        env.update(HOME=cls.root, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(cls.root, "data"),
                   XDG_CACHE_HOME=os.path.join(cls.root, "cache"), XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1",
                   LUMIVARE_TEST_API_ORIGIN=API_ORIGIN, NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost")
        env.pop("PULSE_SERVER", None)
        env.update(GTK_USE_PORTAL="0")
        cls.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
        cls.driver = Driver(env)
        cls.session = Session(cls.driver, BINARY)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()
        cls.window_manager.terminate()
        cls.window_manager.wait()
        shutil.rmtree(cls.root, ignore_errors=True)

    def call(self, command, args=None):
        return self.session.execute_async(
            "const [command, args, done] = arguments;"
            "window.__LUMIVARE_INTERNALS__.invoke(command, args)"
            ".then(v => done(['ok', v]), e => done(['error', e]));",
            command, args if args is not None else {})

    def test_a_recording_plays_to_its_end_and_seeks(self):
        wait_until(lambda: self.session.execute("return !!window.__LUMIVARE_INTERNALS__"), what="the bridge")
        booted = self.call("desktop_bootstrap")
        self.assertEqual(booted[0], "ok", booted)
        self.assertIsNotNone(booted[1]["session"], booted)
        answer = self.call("capture_playback_url", {"id": RECORDING_ID})
        self.assertEqual(answer[0], "ok", answer)
        url = answer[1]
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/[0-9a-f-]{36}$")
        self.session.execute(
            "const audio = new Audio(); window.__audio = audio; window.__events = [];"
            "for (const name of ['loadedmetadata', 'ended', 'seeking', 'seeked', 'error', 'stalled'])"
            " audio.addEventListener(name, () => {"
            " window.__events.push(name); if (name === 'error') window.__error = audio.error && audio.error.code; });"
            "audio.muted = true; audio.preload = 'auto'; audio.src = arguments[0]; audio.load();",
            url)
        self.wait_for_event("loadedmetadata")
        self.assertAlmostEqual(self.session.execute("return window.__audio.duration"), SECONDS, delta=0.05)
        self.session.execute("window.__audio.currentTime = 0.5;")
        self.wait_for_event("seeked")
        self.session.execute(
            "window.__audio.play().catch(e => { window.__events.push('refused:' + e.name); });")
        self.wait_for_event("ended")
        self.assertAlmostEqual(self.session.execute("return window.__audio.currentTime"), SECONDS, delta=0.05)

    def test_b_an_export_through_the_save_dialog_copies_the_audio(self):
        wait_until(lambda: self.session.execute("return !!window.__LUMIVARE_INTERNALS__"), what="the bridge")
        target = os.path.join(self.root, "exports", "Meeting copy.wav")
        os.makedirs(os.path.dirname(target))
        self.session.execute(
            "window.__export = null;"
            "window.__LUMIVARE_INTERNALS__.invoke('capture_export', {id: arguments[0]})"
            ".then(v => { window.__export = ['ok', v]; }, e => { window.__export = ['error', e]; });",
            RECORDING_ID)
        window = wait_until(lambda: xdotool("search", "--onlyvisible", "--name", "^Export recording$").split(),
                            timeout=30, what="the save dialog")
        xdotool("windowactivate", "--sync", window[0])
        time.sleep(scaled(0.5))
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("type", "--delay", "20", target)
        time.sleep(scaled(0.3))
        xdotool("key", "Return")
        answer = wait_until(lambda: self.session.execute("return window.__export"), timeout=30, what="the export")
        self.assertEqual(answer, ["ok", None])
        audio = os.path.join(self.root, "config", "com.lumivare.desktop", "captures", RECORDING_ID, "audio.wav")
        with open(target, "rb") as copy, open(audio, "rb") as original:
            self.assertEqual(copy.read(), original.read())
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
        self.assertEqual([name for name in os.listdir(os.path.dirname(target)) if name.startswith(".lumivare")], [])

    def wait_for_event(self, name):
        def seen():
            events = self.session.execute("return window.__events")
            if "error" in events or any(event.startswith("refused") for event in events):
                raise AssertionError(self.session.execute("return [window.__events, window.__error]"))
            return name in events
        try:
            wait_until(seen, timeout=30, what=name)
        except AssertionError:
            raise AssertionError(self.session.execute(
                "const a = window.__audio; return [window.__events, a.readyState, a.networkState, a.currentTime]"))

if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
