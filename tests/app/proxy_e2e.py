#!/usr/bin/python3
"""The real program (a test build) where the network lets only the proxy
through, as on a company network: the service's origin names a port that
refuses every direct connection, and only the proxy that the environment
names (https_proxy, nothing exempt) reaches the service behind it. Signing
in and a recording's live transcript both work, and both went through the
proxy's CONNECT tunnels.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 proxy_e2e.py <lumivare> <e2e_scenario_service>
"""

import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_e2e  # noqa: E402
import web_e2e  # noqa: E402


class TunnellingProxy(threading.Thread):
    """An HTTP proxy on 127.0.0.1 that opens CONNECT tunnels to loopback
    ports, sending those for the `hidden` port to the `real` one, and
    records each CONNECT target."""

    def __init__(self, hidden, real):
        super().__init__(daemon=True)
        self.hidden, self.real = hidden, real
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.targets = []
        self.lock = threading.Lock()

    def run(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                data = client.recv(4096)
                if not data:
                    return
                head += data
            method, target, _ = head.split(b"\r\n", 1)[0].decode().split(" ", 2)
            with self.lock:
                self.targets.append(target)
            host, _, port = target.rpartition(":")
            if method != "CONNECT" or host != "127.0.0.1":
                client.sendall(b"HTTP/1.1 403 Forbidden\r\n\r\n")
                return
            port = self.real if int(port) == self.hidden else int(port)
            try:
                upstream = socket.create_connection(("127.0.0.1", port))
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                back = threading.Thread(target=self.relay, args=(upstream, client), daemon=True)
                back.start()
                self.relay(client, upstream)
                back.join()

    @staticmethod
    def relay(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def tunnels_to(self, port):
        with self.lock:
            return self.targets.count(f"127.0.0.1:{port}")

    def close(self):
        self.listener.close()


class LiveTranscriptBehindAProxy(record_e2e.RecordInTheProgram):
    # Only this scenario runs here.
    test_record_a_tone_play_it_back_and_upload_it = None
    test_the_page_reads_the_whole_listing = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        real = int(cls.home.env["LUMIVARE_TEST_API_ORIGIN"].rsplit(":", 1)[1])
        # A port bound and never listened on refuses every direct connection.
        cls.hidden = socket.socket()
        cls.hidden.bind(("127.0.0.1", 0))
        hidden = cls.hidden.getsockname()[1]
        cls.proxy = TunnellingProxy(hidden, real)
        cls.proxy.start()
        cls.hidden_port = hidden
        cls.home.env["LUMIVARE_TEST_API_ORIGIN"] = f"https://127.0.0.1:{hidden}"
        # Only the program behind the proxy: WebKitWebDriver, which starts
        # it, keeps its loopback connections direct.
        wrapper = os.path.join(cls.home.root, "behind-proxy.sh")
        with open(wrapper, "w") as script:
            script.write("#!/bin/sh\nunset no_proxy NO_PROXY HTTPS_PROXY all_proxy ALL_PROXY\n"
                         f"export https_proxy=http://127.0.0.1:{cls.proxy.port}\n"
                         f'exec "{web_e2e.BINARY}" "$@"\n')
        os.chmod(wrapper, 0o755)
        cls.program = web_e2e.BINARY
        web_e2e.BINARY = wrapper

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        web_e2e.BINARY = cls.program
        cls.proxy.close()
        cls.hidden.close()

    def test_signing_in_and_the_live_transcript_go_through_the_proxy(self):
        self.start_program("en_US")
        self.sign_in("ada@example.test", web_e2e.PASSWORD)
        self.signed_in_as("Analytical Engines")
        self.assertGreater(self.proxy.tunnels_to(self.hidden_port), 0)

        self.click("[aria-haspopup=menu]")
        self.click(".menu-item", "Record audio")
        self.click("#local-record-live-transcript")
        self.wait_for("return document.querySelector('#local-record-live-transcript').ariaChecked === 'true'",
                      "the live transcript asked for")
        self.press("button", "Start recording")
        # The service's lines can only have come through the proxy.
        self.wait_for("return document.querySelectorAll('.local-live-excerpts li').length === 3",
                      "the live transcript's lines")
        self.press("button", "Stop and save")
        self.wait_for("return document.querySelector('.local-record-review') !== null", "the saved recording")
        self.stop_program()


if __name__ == "__main__":
    web_e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    web_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
