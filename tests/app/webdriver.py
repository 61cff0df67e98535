"""A small WebDriver client for driving the program with WebKitWebDriver.

Only what the end-to-end tests need: start the driver on a free loopback
port, open a session that launches the program, run scripts in its page,
read elements, end the session.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_time import scaled  # noqa: E402


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def child_pids(parent):
    """The pids of the processes whose parent is `parent`."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == parent:
                    children.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return children


def driven_program(driver_pid, binary):
    """The pid of the driver's child that runs `binary`, or None. A child that
    has ended no longer names its executable, so it is not found."""
    for pid in child_pids(driver_pid):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(binary):
                return pid
        except OSError:
            continue
    return None


def end_processes(pids, grace=5.0):
    """SIGTERM to each pid, then SIGKILL to those still there after `grace`
    seconds (a hung program may never reach its SIGTERM handler)."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    remaining = list(pids)
    while remaining and time.monotonic() < deadline:
        time.sleep(0.05)
        remaining = [pid for pid in remaining if process_alive(pid)]
    for pid in remaining:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def end_process(process, grace=10.0):
    """Ends a child started with Popen: SIGTERM, then SIGKILL if it is still
    there after `grace` seconds; reaps it either way."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def process_alive(pid):
    """Whether the process lives and is not a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(condition, timeout=20.0, interval=0.05, what="condition"):
    """Polls until condition() returns a true value; returns that value.
    The timeout is stretched by the build's time factor."""
    deadline = time.monotonic() + scaled(timeout)
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class Driver:
    """A WebKitWebDriver process on a free port."""

    def __init__(self, env=None):
        self.port = free_port()
        # The driver's stderr, and with it the driven program's, is kept and
        # copied to the test's own when the driver stops: a sanitizer report
        # that ends the program (WebDriver then only says "session deleted
        # because of page crash or hang") shows in the failed test's output.
        # A file, not the test's own stream: a program left running after its
        # driver would hold that open and keep CTest waiting.
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            stdout=subprocess.DEVNULL,
            stderr=self.log,
            env=env,
        )
        wait_until(self._ready, what="WebKitWebDriver to listen")

    def _ready(self):
        try:
            self.request("GET", "/status", timeout=1)
            return True
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(request, timeout=scaled(timeout)) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {error.code} {detail}") from None

    def stop(self):
        # A program whose session did not end (a failed or hung test) would
        # outlive its driver, so it is ended first.
        end_processes(child_pids(self.process.pid))
        end_process(self.process)
        if not self.log.closed:
            self.log.seek(0)
            sys.stderr.write(self.log.read().decode(errors="replace"))
            sys.stderr.flush()
            self.log.close()


class Session:
    """One driven run of the program."""

    def __init__(self, driver, binary, args=("--automation",)):
        self.driver = driver
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": binary, "args": list(args)},
                    "timeouts": {"script": int(scaled(15000)), "pageLoad": int(scaled(30000))},
                }
            }
        }
        value = driver.request("POST", "/session", capabilities)
        self.id = value["sessionId"]
        self.binary = binary

    def command(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.id}{path}", body)

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs `script` with a final callback argument; returns what it passed."""
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def url(self):
        return self.command("GET", "/url")

    def program_pid(self):
        """The pid of the program the driver launched."""
        pid = driven_program(self.driver.process.pid, self.binary)
        if pid is None:
            raise AssertionError("the driven program's process was not found")
        return pid

    def close(self):
        try:
            self.command("DELETE", "")
        except (OSError, WebDriverError):
            pass
