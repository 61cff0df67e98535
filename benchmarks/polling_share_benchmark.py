#!/usr/bin/python3
"""The program's and its web process's share of a core while a recording
runs with the record view open, so that the page polls capture_status every
500 ms as it does for a user, with many recordings on disk.

    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 \\
        benchmarks/polling_share_benchmark.py [--recordings N] [--markers N] [--seconds S] [--rounds R] \\
        [--threads] [--settle S] [--hold S] [--no-arecord] \\
        <lumivare> <e2e_scenario_service>

Use a test build without sanitizers (configure with -DLUMIVARE_TEST_BUILD=ON
-DLUMIVARE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo): the figures of
a sanitized build are the sanitizers'.

It signs in against the scenario service, records one recording with N
markers from the test microphone, and copies it to N-2 more on disk (with N
of 1, it removes it: only the running recording is listed). Then it
starts the program again, starts a recording from the record view and,
after a settling pause, reads the CPU time (user + system, all threads) of
the program and of its WebKitWebProcess over S seconds, R rounds. The
figures are shares of one core: 100 % is one core busy for the whole time.

Each round is paired with one of `arecord` (alsa-utils) capturing the same
test microphone for the same S seconds into a WAV file: the recording is
paused from its view, arecord runs, the recording is resumed and settles
again before the program's round. The two alternate, so a load that comes
and goes on the machine falls on both.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
import record_e2e  # noqa: E402
import web_e2e  # noqa: E402
from shell_e2e import descendants  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of a process and all its threads, in seconds."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the whole line (utime, stime) are 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_cpu(pid):
    """CPU seconds of each of a process's threads, by thread name and id."""
    threads = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(os.path.join(task, "stat"), encoding="utf-8", errors="replace") as stat:
                line = stat.read()
        except OSError:
            continue
        name = line[line.index("(") + 1:line.rindex(")")]
        fields = line.rsplit(")", 1)[1].split()
        threads[(name, os.path.basename(task))] = (int(fields[11]) + int(fields[12])) / TICKS
    return threads


def thread_shares(before, after, elapsed):
    """Each thread's share of a core between two thread_cpu readings, busiest first, names grouped."""
    grouped = {}
    for (name, tid), seconds in after.items():
        grouped[name] = grouped.get(name, 0.0) + seconds - before.get((name, tid), 0.0)
    return sorted(((name, seconds / elapsed * 100) for name, seconds in grouped.items()), key=lambda item: -item[1])


def web_process(program):
    # Thread and process names hold 15 bytes.
    found = [pid for pid, name in descendants(program) if name.startswith("WebKitWebProces")]
    if len(found) != 1:
        raise AssertionError(f"the program's WebKitWebProcess: {found}")
    return found[0]


class Scenario(record_e2e.RecordInTheProgram):
    test_record_a_tone_play_it_back_and_upload_it = None
    test_the_page_reads_the_whole_listing = None


def benchmark_scenario(options):
    """The scenario of one run, against the program and fake service named on the command line."""
    web_e2e.BINARY = os.path.abspath(options.binary)
    web_e2e.SERVICE = os.path.abspath(options.service)
    Scenario.setUpClass()
    return Scenario()


def start_signed_in(scenario):
    """The program started in English and signed in to the sample workspace."""
    scenario.start_program("en_US")
    scenario.sign_in("ada@example.test", web_e2e.PASSWORD)
    scenario.signed_in_as("Analytical Engines")


def record_the_first(scenario, markers):
    scenario.start_recording_from_menu()
    for index in range(markers):
        outcome = scenario.session.execute_async(
            "const [args, done] = arguments;"
            "window.__LUMIVARE_INTERNALS__.invoke('capture_status', {}).then(s => {"
            "  return window.__LUMIVARE_INTERNALS__.invoke('capture_marker', {id: s.active.id, label: args.label});"
            "}).then(v => done(['ok']), e => done(['error', String(e), JSON.stringify(e)]));",
            {"label": f"Marker {index + 1}"},
        )
        if outcome[0] != "ok":
            raise AssertionError(f"marker {index + 1}: {outcome}")
    scenario.press("button", "Stop and save")
    scenario.wait_for("return document.querySelector('.local-record-review') !== null", "the saved recording")


def copy_recordings(scenario, count):
    [manifest_path] = glob.glob(os.path.join(scenario.home.root, "**", "captures", "*", "manifest.json"),
                                recursive=True)
    if count < 0:
        shutil.rmtree(os.path.dirname(manifest_path))
        return
    record_e2e.copy_recording(os.path.dirname(manifest_path), count)


def measure(program, web, seconds, threads):
    began = time.monotonic()
    program_before, web_before = cpu_seconds(program), cpu_seconds(web)
    program_threads, web_threads = thread_cpu(program), thread_cpu(web)
    time.sleep(seconds)
    elapsed = time.monotonic() - began
    if threads:
        for who, pid, before in (("program", program, program_threads), ("web process", web, web_threads)):
            shares = thread_shares(before, thread_cpu(pid), elapsed)
            print(f"  {who}: " + ", ".join(f"{name} {share:.2f}" for name, share in shares if share >= 0.05))
    return ((cpu_seconds(program) - program_before) / elapsed * 100,
            (cpu_seconds(web) - web_before) / elapsed * 100)


def arecord_share(home, seconds):
    """arecord's share of a core while it captures the test microphone (the
    default device of the test HOME) for `seconds`, in the format the
    program records it: 16-bit mono at 48 kHz."""
    target = os.path.join(home.root, "arecord.wav")
    began = time.monotonic()
    process = subprocess.Popen(
        ["arecord", "-q", "-D", "default", "-f", "S16_LE", "-c", "1", "-r", "48000", "-d", str(round(seconds)),
         "-t", "wav", target], env=home.env)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - began
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise AssertionError(f"arecord ended with {process.returncode}")
    os.remove(target)
    return (usage.ru_utime + usage.ru_stime) / elapsed * 100


def pause_and_measure_arecord(scenario, seconds, settle):
    """Pauses the recording from its view, measures arecord on the freed
    microphone, resumes the recording and lets it settle."""
    scenario.press("button", "Pause")
    scenario.wait_for("return document.querySelector('.local-record-view h1')?.textContent === 'Recording paused'",
                      "the paused recording")
    share = arecord_share(scenario.home, seconds)
    scenario.press("button", "Resume")
    scenario.wait_for("return document.querySelector('.local-record-view h1')?.textContent === 'Recording audio'",
                      "the resumed recording")
    time.sleep(settle)
    return share


def summary(name, values):
    ordered = sorted(values)
    return (f"{name} min/median/max: {ordered[0]:.2f} / {ordered[len(ordered) // 2]:.2f} / {ordered[-1]:.2f} %")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--recordings", type=int, default=200)
    parser.add_argument("--markers", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", action="store_true", help="print each thread's share of every round")
    parser.add_argument("--settle", type=float, default=5,
                        help="seconds between the start of the recording and the first round")
    parser.add_argument("--hold", type=float, default=0,
                        help="seconds to keep recording after the rounds, to attach a profiler")
    parser.add_argument("--no-arecord", dest="arecord", action="store_false",
                        help="leave out the arecord round before each of the program's")
    parser.add_argument("binary")
    parser.add_argument("service")
    options = parser.parse_args()
    if options.recordings < 1:
        parser.error("--recordings counts the running recording: at least 1")
    scenario = benchmark_scenario(options)
    try:
        start_signed_in(scenario)
        record_the_first(scenario, options.markers)
        scenario.stop_program()
        # The running recording is the last of them.
        copy_recordings(scenario, options.recordings - 2)

        scenario.start_program("en_US")
        scenario.signed_in_as("Analytical Engines")
        scenario.start_recording_from_menu()
        listed = scenario.session.execute_async(
            "const done = arguments[0];"
            "window.__LUMIVARE_INTERNALS__.invoke('capture_status', {}).then(s => done(s.captures.length));")
        program = scenario.session.program_pid()
        web = web_process(program)
        time.sleep(options.settle)
        print(f"{listed} recordings, {options.markers} markers each, one recording; the record view open",
              flush=True)
        rounds = []
        for index in range(1, options.rounds + 1):
            anchor = pause_and_measure_arecord(scenario, options.seconds, options.settle) if options.arecord else None
            ours, page = measure(program, web, options.seconds, options.threads)
            rounds.append((ours, page, anchor))
            beside = f", arecord {anchor:.3f} %" if anchor is not None else ""
            print(f"round {index}: program {ours:.2f} % of a core, web process {page:.2f} %{beside}", flush=True)
        print(summary("program", [r[0] for r in rounds]))
        print(summary("web process", [r[1] for r in rounds]))
        if options.arecord:
            print(summary("arecord", [r[2] for r in rounds]))
        if options.hold > 0:
            print(f"holding {options.hold:.0f} s: program {program}, web process {web}", flush=True)
            time.sleep(options.hold)
    finally:
        Scenario.tearDownClass()


if __name__ == "__main__":
    main()
