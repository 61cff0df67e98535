#!/usr/bin/python3
"""The memory of the program and of its WebKitWebProcess over a long
recording with the record view open and the live transcript on, as a user
leaves it through a meeting: signed in against the scenario service, the
record view polling as it does, the test microphone fed in real time.

    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 \\
        benchmarks/recording_memory_benchmark.py [--minutes M] [--every S] [--no-live] \\
        <lumivare> <e2e_scenario_service>

Use a test build without sanitizers (configure with -DLUMIVARE_TEST_BUILD=ON
-DLUMIVARE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo): only a test
build reaches the fake service and so the live transcript, and a sanitized
build's figures are the sanitizers' (its allocator keeps freed memory in
quarantine and its shadow grows with every page touched).

Every S seconds (60 by default) it reads RSS, PSS and anonymous memory
from /proc/PID/smaps_rollup of both processes and prints one line; at the
end the first, smallest, largest and last reading of each and the growth
after the first minute. On a machine that other programs share, PSS moves
with theirs (a shared library's pages are divided among all that map it);
the anonymous memory is the process's own. The recording must still be running at every reading: one
that stopped by itself ends the benchmark with an error.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
from polling_share_benchmark import Scenario, benchmark_scenario, start_signed_in, web_process  # noqa: E402

RUNNING = "return document.querySelector('.local-record-view h1')?.textContent === 'Recording audio'"


def rollup(pid):
    """RSS, PSS and anonymous memory of a process in KiB, from its smaps_rollup."""
    figures = {}
    with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as lines:
        for line in lines:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss", "Anonymous"):
                figures[name] = int(rest.split()[0])
    return figures["Rss"], figures["Pss"], figures["Anonymous"]


def start_recording(scenario, live):
    scenario.click("[aria-haspopup=menu]")
    scenario.click(".menu-item", "Record audio")
    if live:
        scenario.click("#local-record-live-transcript")
        scenario.wait_for("return document.querySelector('#local-record-live-transcript').ariaChecked === 'true'",
                          "the live transcript asked for")
    scenario.press("button", "Start recording")
    scenario.wait_for(RUNNING, "the running recording")
    if live:
        scenario.wait_for("return document.querySelectorAll('.local-live-excerpts li').length > 0",
                          "the live transcript's lines")


def mib(kib):
    return kib / 1024


def summary(name, readings):
    """First, smallest, largest and last of one column, and the spread after the first minute."""
    later = readings[1:] or readings
    return (f"{name}: first {mib(readings[0]):.1f}, min {mib(min(readings)):.1f}, max {mib(max(readings)):.1f}, "
            f"last {mib(readings[-1]):.1f} MiB; after the first reading: "
            f"last - second {mib(later[-1] - later[0]):+.1f}, max - min {mib(max(later) - min(later)):.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--every", type=float, default=60, help="seconds between readings")
    parser.add_argument("--no-live", dest="live", action="store_false", help="record without the live transcript")
    parser.add_argument("binary")
    parser.add_argument("service")
    options = parser.parse_args()
    scenario = benchmark_scenario(options)
    try:
        start_signed_in(scenario)
        start_recording(scenario, options.live)
        program = scenario.session.program_pid()
        web = web_process(program)
        print(f"program {program}, web process {web}; live transcript {'on' if options.live else 'off'}",
              flush=True)
        print("minute  program RSS   PSS  anon (MiB)   web RSS   PSS  anon (MiB)", flush=True)
        columns = {f"{who} {kind}": [] for who in ("program", "web") for kind in ("RSS", "PSS", "anonymous")}
        began = time.monotonic()
        readings = int(options.minutes * 60 / options.every) + 1
        for index in range(readings):
            # Sleep to the reading's own moment, so a slow look does not shift the rest.
            time.sleep(max(0.0, began + index * options.every - time.monotonic()))
            if not scenario.page(RUNNING):
                raise AssertionError(f"the recording stopped by itself before reading {index}: "
                                     + str(scenario.page("return document.body.innerText")))
            ours, page = rollup(program), rollup(web)
            for key, value in zip(columns, ours + page):
                columns[key].append(value)
            minute = (time.monotonic() - began) / 60
            print(f"{minute:6.1f}  {mib(ours[0]):11.1f} {mib(ours[1]):5.1f} {mib(ours[2]):5.1f}   "
                  f"{mib(page[0]):11.1f} {mib(page[1]):5.1f} {mib(page[2]):5.1f}", flush=True)
        for name, values in columns.items():
            print(summary(name, values), flush=True)
        scenario.press("button", "Stop and save")
        scenario.wait_for("return document.querySelector('.local-record-review') !== null", "the saved recording")
        scenario.stop_program()
    finally:
        Scenario.tearDownClass()


if __name__ == "__main__":
    main()
