#!/usr/bin/env python3
"""Replays hostile and unlucky use against a running browser-shell launcher and prints what held.

    scripts/probe-hardening.py [--launcher build/debug/torvane2-launcher] [--url URL]

Without --url the launcher is started with --serve in a sandbox HOME and stopped afterwards.
With --url (the "serving" address with its token) the probes drive that launcher; the saves
probe then needs the launcher to run on this machine, since it hands it a local file.
Each probe is one function that returns (held, detail). The exit code is the number of probes
that did not hold.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request


class Launcher:
    """The address and token of a browser-shell launcher, with a JSON command call."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.base = f"{parts.scheme}://{parts.netloc}"
        self.token = urllib.parse.parse_qs(parts.query).get("token", [""])[0]

    def call(self, command, args=None, timeout=30.0):
        """(answer object, seconds taken); the answer is None when no answer came in time."""
        req = urllib.request.Request(
            f"{self.base}/invoke/{command}",
            data=json.dumps(args or {}).encode(),
            headers={"Content-Type": "application/json", "X-Launcher-Token": self.token},
            method="POST",
        )
        t0 = time.monotonic()
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                body = json.loads(r.read())
        except urllib.error.HTTPError as e:
            body = json.loads(e.read() or b"{}")
        except (TimeoutError, OSError):
            body = None
        return body, time.monotonic() - t0


def start_launcher(binary, home):
    env = dict(os.environ, HOME=home, TOR_NO_UPDATE_CHECK="1")
    proc = subprocess.Popen([binary, "--serve"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = proc.stderr.readline()
        if not line:
            break
        m = re.search(r"\[launcher\] serving (\S+)", line)
        if m:
            # Keep draining standard error so the launcher never blocks on a full pipe.
            threading.Thread(target=lambda: proc.stderr.read(), daemon=True).start()
            return proc, m.group(1)
    proc.kill()
    raise SystemExit("the launcher did not start serving")


def probe_no_waits_during_saves(launcher, scratch):
    """Item 15: a saves operation stuck on a slow source must not make other commands wait.

    An import reads from a FIFO nobody writes to, so it stays under way for as long as the probe
    likes. Meanwhile stop_game and get_settings must answer within 100 ms, play and a second saves
    command must answer at once (a busy refusal), and 20 parallel get_status calls must all come
    back. The FIFO is then closed and the import ends.
    """
    fifo = os.path.join(scratch, "slow-source.zip")
    os.mkfifo(fifo)
    result = {}
    importer = threading.Thread(
        target=lambda: result.update(answer=launcher.call("saves_import_zip", {"path": fifo},
                                                          timeout=120)))
    importer.start()
    time.sleep(0.5)
    notes = []
    held = True
    if not importer.is_alive():
        return False, f"the import ended at once, nothing to probe: {result.get('answer')}"

    for name in ("stop_game", "get_settings"):
        times = []
        for _ in range(5):
            answer, secs = launcher.call(name, timeout=5)
            times.append(secs)
            if answer is None or not answer.get("ok"):
                held = False
                notes.append(f"{name} failed: {answer}")
        median = statistics.median(times) * 1000
        notes.append(f"{name} median {median:.0f} ms, worst {max(times) * 1000:.0f} ms")
        held &= max(times) < 0.1

    for name, args in (("play", {"diagnostic": False}),
                       ("saves_delete_backup", {"id": "x"})):
        answer, secs = launcher.call(name, args, timeout=5)
        notes.append(f"{name} in {secs * 1000:.0f} ms: {answer and answer.get('error')}")
        held &= answer is not None and not answer.get("ok") and secs < 1.0

    answers = []
    def status():
        answers.append(launcher.call("get_status", timeout=20))
    threads = [threading.Thread(target=status) for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ok = [secs for answer, secs in answers if answer and answer.get("ok")]
    notes.append(f"get_status x20: {len(ok)} answered, slowest {max(ok, default=0):.2f} s")
    held &= len(ok) == 20
    # One more quick command after the flood: nothing is left holding the workers.
    answer, secs = launcher.call("get_settings", timeout=5)
    notes.append(f"get_settings after the flood: {secs * 1000:.0f} ms")
    held &= answer is not None and answer.get("ok") and secs < 0.1
    held &= importer.is_alive()

    # Let the import end: a writer that closes at once gives it an empty archive.
    fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    os.close(fd)
    importer.join(timeout=30)
    return held, "; ".join(notes)


PROBES = [
    ("15 no command waits for a saves operation", probe_no_waits_during_saves),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--launcher", default="build/debug/torvane2-launcher")
    ap.add_argument("--url", help="serving address with token of a running launcher")
    opts = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="tor-probe-")
    proc = None
    try:
        url = opts.url
        if not url:
            home = os.path.join(scratch, "home")
            os.makedirs(home)
            proc, url = start_launcher(opts.launcher, home)
        launcher = Launcher(url)
        failed = 0
        for title, probe in PROBES:
            held, detail = probe(launcher, scratch)
            failed += not held
            print(f"{'held  ' if held else 'FAILED'} {title}: {detail}", flush=True)
        return failed
    finally:
        if proc:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
