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
import fcntl
import json
import os
import re
import select
import shutil
import signal
import socket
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
    """The address and token of a browser-shell launcher, with a JSON command call. `proc` and
    `home` are set when this script started it (probes that kill or measure it need them)."""

    def __init__(self, url, binary, proc=None, home=None):
        self.binary, self.proc, self.home = binary, proc, home
        self.connect(url)

    def connect(self, url):
        parts = urllib.parse.urlsplit(url)
        self.base = f"{parts.scheme}://{parts.netloc}"
        self.token = urllib.parse.parse_qs(parts.query).get("token", [""])[0]

    def restart(self):
        """Starts the launcher again in the same HOME (after a probe killed it)."""
        self.proc, url = start_launcher(self.binary, self.home)
        self.connect(url)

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


def start_serving(binary, env):
    """A launcher with --serve in the given environment, in a session of its own: (process, url)."""
    proc = subprocess.Popen([binary, "--serve"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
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


def start_launcher(binary, home):
    env = dict(os.environ, HOME=home, TOR_NO_UPDATE_CHECK="1")
    env.pop("RECOMPLAUNCHER", None)
    return start_serving(binary, env)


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


def vm_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def ok(answer):
    return answer is not None and answer.get("ok")


def error_of(answer):
    return (answer or {}).get("error") or "no answer"


def make_slot(folder, name, files):
    """A port save slot: a folder named after the game's title id holding the given files."""
    slot = os.path.join(folder, name)
    os.makedirs(slot, exist_ok=True)
    for rel, data in files.items():
        path = os.path.join(slot.encode(), rel if isinstance(rel, bytes) else rel.encode())
        with open(path, "wb") as f:
            if isinstance(data, int):
                f.truncate(data)  # sparse: big to read, cheap to make
            else:
                f.write(data)
    return slot


def overview(launcher):
    answer, _ = launcher.call("saves_overview", {"user": None})
    return answer["value"]


def probe_half_deleted_backup(launcher, scratch):
    """Item 30.4: a backup that lost files (a delete stopped half-way) is refused by restore.

    A slot of 8 files is backed up, 5 files of the backup's copies are removed as an interrupted
    delete leaves them (its record still there), and the slot is changed. Restoring the backup
    must be refused and leave the slot as it is; a folder moved aside for deleting is never listed.
    """
    o = overview(launcher)
    slot = make_slot(o["portDir"], "BTUS40417-PROBEDEL",
                     {f"DATA{i}.BIN": os.urandom(100) for i in range(8)})
    answer, _ = launcher.call("saves_backup", {"side": "port", "user": "", "slot": None})
    if not ok(answer):
        return False, f"no backup: {error_of(answer)}"
    bid = answer["value"]["id"]
    copies = os.path.join(o["backupsDir"], bid, "savedata", "BTUS40417-PROBEDEL")
    for i in range(5):
        os.remove(os.path.join(copies, f"DATA{i}.BIN"))
    with open(os.path.join(slot, "DATA7.BIN"), "wb") as f:
        f.write(b"changed")
    answer, _ = launcher.call("saves_restore", {"id": bid, "slot": None})
    kept = len(os.listdir(slot)) == 8
    os.makedirs(os.path.join(o["backupsDir"], "." + bid + "-x.deleting", "savedata"))
    listed = [b["id"] for b in overview(launcher)["backups"]]
    held = not ok(answer) and kept and not any(i.endswith(".deleting") for i in listed)
    return held, (f"restore: {error_of(answer) if not ok(answer) else 'accepted'}; "
                  f"slot kept whole: {kept}; listed: {listed}")


def probe_settings_over_limit(launcher, scratch):
    """Item 30.5: a settings record over the reader's 1 MiB is refused and the file kept."""
    before, _ = launcher.call("get_settings")
    settings = dict(before["value"], extraEnv="PROBE=" + "x" * (1 << 20),
                    saveBackupsKeep=50)
    answer, _ = launcher.call("save_settings", {"settings": settings})
    after, _ = launcher.call("get_settings")
    held = not ok(answer) and after["value"] == before["value"]
    return held, f"save: {error_of(answer) if not ok(answer) else 'accepted'}; unchanged: " \
                 f"{after['value'] == before['value']}"


def probe_sweep_spares_live_work(launcher, scratch):
    """Item 30.8: a second launcher starting on the same HOME leaves the first one's work alone.

    A backup folder under way, named with the running launcher's process id, must survive a
    second --serve starting (its start-up sweep) and a backup taken by it; one named with an
    ended process's id is removed.
    """
    if not launcher.proc:
        return True, "skipped: needs a launcher started here"
    o = overview(launcher)
    live = os.path.join(o["backupsDir"], f".20231114-221320-port-auto.{launcher.proc.pid}.partial")
    dead_pid = subprocess.run(["sh", "-c", "echo $$"], capture_output=True, text=True).stdout.strip()
    dead = os.path.join(o["backupsDir"], f".20231114-221320-port-auto.{dead_pid}.partial")
    for d in (live, dead):
        os.makedirs(os.path.join(d, "savedata"), exist_ok=True)
    second, _ = start_launcher(launcher.binary, launcher.home)
    second.terminate()
    second.wait(timeout=20)
    held = os.path.isdir(live) and not os.path.isdir(dead)
    shutil.rmtree(live, ignore_errors=True)
    return held, f"live work kept: {os.path.isdir(live) or held}; ended work removed: " \
                 f"{not os.path.isdir(dead)}"


def probe_archive_limits_agree(launcher, scratch):
    """Item 30.8: export refuses what import would refuse; Finder litter and names that differ
    only in bytes that are not UTF-8 are handled the same both ways."""
    o = overview(launcher)
    notes, held = [], True
    cases = [
        ("a 70 MiB file", {"BIG.BIN": 70 << 20}),
        ("5,000 files", {f"F{i}": b"" for i in range(5000)}),
        ("names that differ only in bytes that are not UTF-8", {b"F\xff": b"1", b"F\xfe": b"2"}),
    ]
    for title, files in cases:
        slot = make_slot(o["portDir"], "BTUS40417-PROBEZIP", files)
        dest = os.path.join(scratch, "limits.zip")
        answer, _ = launcher.call("saves_export_zip", {"slots": ["BTUS40417-PROBEZIP"], "dest": dest})
        shutil.rmtree(slot)
        refused = not ok(answer) and not os.path.exists(dest)
        held &= refused
        notes.append(f"{title}: {error_of(answer) if refused else 'exported'}")
    slot = make_slot(o["portDir"], "BTUS40417-PROBEZIP",
                     {"DATA.BIN": b"d", "._DATA.BIN": b"fork", ".DS_Store": b"view"})
    dest = os.path.join(scratch, "litter.zip")
    answer, _ = launcher.call("saves_export_zip", {"slots": ["BTUS40417-PROBEZIP"], "dest": dest})
    shutil.rmtree(slot)
    import zipfile
    names = zipfile.ZipFile(dest).namelist() if ok(answer) else []
    litter = [n for n in names if "._" in n or "DS_Store" in n]
    held &= ok(answer) and not litter
    notes.append(f"Finder litter exported: {litter}")
    with zipfile.ZipFile(dest, "a") as z:
        z.writestr("BTUS40417-PROBEZIP/._DATA.BIN", "fork")
        z.writestr("BTUS40417-PROBEZIP/.DS_Store", "view")
    answer, _ = launcher.call("saves_import_zip", {"path": dest})
    imported = sorted(os.listdir(os.path.join(o["portDir"], "BTUS40417-PROBEZIP"))) if ok(answer) else []
    held &= ok(answer) and "._DATA.BIN" not in imported and ".DS_Store" not in imported
    notes.append(f"imported: {imported}")
    shutil.rmtree(os.path.join(o["portDir"], "BTUS40417-PROBEZIP"), ignore_errors=True)
    return held, "; ".join(notes)


def probe_input_map_round_trip(launcher, scratch):
    """Item 30.8: what the controls view is shown can be saved back, whatever the file holds."""
    shown, _ = launcher.call("get_input_map")
    path = shown["value"]["path"]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("[keyboard]\ncross = Left Shift\ncircle = C\nbad key = X\n")
    shown, _ = launcher.call("get_input_map")
    answer, _ = launcher.call("save_input_map", {"bindings": shown["value"]["bindings"]})
    os.remove(path)
    return ok(answer), f"save of what was shown: {error_of(answer) if not ok(answer) else 'ok'}"


def probe_param_sfo_memory(launcher, scratch):
    """Item 30.8: a 1 GiB PARAM.SFO costs no memory during saves_copy (peak RSS measured)."""
    if not launcher.proc:
        return True, "skipped: needs a launcher started here"
    o = overview(launcher)
    slot = make_slot(o["portDir"], "BTUS40417-PROBESFO",
                     {"DATA.BIN": b"data", "PARAM.SFO": 1 << 30})
    before = vm_kib(launcher.proc.pid, "VmHWM")
    answer, secs = launcher.call("saves_copy", {"from": "port", "to": "rpcs3", "user": "00000001",
                                                "slot": "BTUS40417-PROBESFO"}, timeout=300)
    after = vm_kib(launcher.proc.pid, "VmHWM")
    shutil.rmtree(slot, ignore_errors=True)
    shutil.rmtree(os.path.join(o["rpcs3Dir"], "BTUS40417-PROBESFO"), ignore_errors=True)
    grew = (after - before) // 1024
    held = ok(answer) and grew < 64
    return held, (f"copy: {error_of(answer) if not ok(answer) else 'ok'} in {secs:.1f} s; "
                  f"peak RSS {before // 1024} -> {after // 1024} MiB (+{grew} MiB)")


def probe_special_files(launcher, scratch):
    """Item 30.1: a FIFO or a link to /dev/zero where a small file is read stalls nothing and
    costs no memory: the reader answers at once, and the next UI-thread command too."""
    shown, _ = launcher.call("get_input_map")
    input_map = shown["value"]["path"]
    mods, _ = launcher.call("list_mods")
    pack = os.path.join(mods["value"]["dir"], "probe-pack")
    os.makedirs(os.path.dirname(input_map), exist_ok=True)
    os.makedirs(pack, exist_ok=True)
    details, held = [], True
    before = vm_kib(launcher.proc.pid, "VmHWM") if launcher.proc else 0
    for kind in ("fifo", "/dev/zero"):
        for path in (input_map, os.path.join(pack, "info.txt")):
            if kind == "fifo":
                os.mkfifo(path)
            else:
                os.symlink("/dev/zero", path)
            try:
                command = "get_input_map" if path == input_map else "list_mods"
                answer, secs = launcher.call(command, timeout=20)
                after, next_secs = launcher.call("get_settings", timeout=20)
                quick = answer is not None and after is not None and secs < 10 and next_secs < 10
                held = held and quick
                details.append(f"{kind} at {os.path.basename(path)}: "
                               f"{'answered' if answer else 'NO ANSWER'} in {secs:.2f} s")
            finally:
                os.remove(path)
    shutil.rmtree(pack, ignore_errors=True)
    if launcher.proc:
        grew = (vm_kib(launcher.proc.pid, "VmHWM") - before) // 1024
        held = held and grew < 64
        details.append(f"peak RSS +{grew} MiB")
    return held, "; ".join(details)


def probe_killed_export(launcher, scratch):
    """Item 30.8: kill -9 during an export leaves no partial archive in the player's folder.

    The launcher is killed while it writes a 128 MiB export, then started again; the folder must
    show no file, and the next export there must leave only its archive.
    """
    if not launcher.proc:
        return True, "skipped: needs a launcher started here"
    o = overview(launcher)
    noise = os.urandom(32 << 20)
    slot = make_slot(o["portDir"], "BTUS40417-PROBEEXP", {f"BIG{i}": noise for i in range(4)})
    folder = os.path.join(scratch, "exports")
    os.makedirs(folder)
    t = threading.Thread(target=lambda: launcher.call(
        "saves_export_zip", {"slots": None, "dest": os.path.join(folder, "saves.zip")}, timeout=120))
    t.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not os.listdir(folder):
        time.sleep(0.01)
    launcher.proc.kill()
    launcher.proc.wait()
    t.join()
    left = os.listdir(folder)
    launcher.restart()
    answer, _ = launcher.call("saves_export_zip",
                              {"slots": None, "dest": os.path.join(folder, "saves.zip")}, timeout=120)
    after = os.listdir(folder)
    shutil.rmtree(slot, ignore_errors=True)
    visible = [n for n in left if not n.startswith(".")]
    held = bool(left) and not visible and ok(answer) and after == ["saves.zip"]
    return held, f"left by the kill: {left}; after the next export: {after}"


def probe_stopped_prepare(launcher, scratch):
    """Item 30.3: SIGTERM, or SIGINT/SIGHUP to its group, stops a headless prepare mid-build.

    In a sandbox of stand-ins the build hangs at its lift step; the signal must end the build's
    whole process group, the launcher must close with an "Exit code" line, and the setup lock
    must be free when it has ended.
    """
    sandbox_tool = os.path.join(os.path.dirname(launcher.binary), "tests", "torvane_sandbox")
    if not os.path.exists(sandbox_tool):
        return True, f"skipped: no {sandbox_tool}"
    notes, held = [], True
    for name, sig, group in (("SIGTERM", signal.SIGTERM, False), ("SIGINT", signal.SIGINT, True),
                             ("SIGHUP", signal.SIGHUP, True)):
        box = tempfile.mkdtemp(dir=scratch)
        out = subprocess.run([sandbox_tool, box], capture_output=True, text=True, check=True).stdout
        env = dict(os.environ)
        env.update(line.split("=", 1) for line in out.splitlines())
        clt_bin = os.path.join(env["TOR_STANDIN_STATE"], "CommandLineTools", "usr", "bin")
        os.makedirs(clt_bin, exist_ok=True)
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "standins", "bin", "xcrun"), clt_bin)
        pidfile = os.path.join(box, "build.pid")
        env.update(RECOMPLAUNCHER="1", TOR_NO_UPDATE_CHECK="1", TOR_STANDIN_HANG_AT="lift",
                   TOR_STANDIN_PIDFILE=pidfile)
        proc = subprocess.Popen([launcher.binary, "--prepare", "--game", env["TOR_SAMPLE_DISC"]],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        lines = []
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith("==> lift"):
                break
        build_group = os.getpgid(int(open(pidfile).read()))
        if group:
            os.killpg(proc.pid, sig)
        else:
            proc.send_signal(sig)
        lines += proc.stdout.read().splitlines()
        code = proc.wait(timeout=60)
        try:
            os.killpg(build_group, 0)
            build_alive = True
            os.killpg(build_group, signal.SIGKILL)
        except ProcessLookupError:
            build_alive = False
        lock = os.path.join(env["HOME"], "Library/Application Support/torvane-recomp-2",
                            "prepare.lock")
        with open(lock, "a") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                lock_free = True
            except BlockingIOError:
                lock_free = False
        last = lines[-1] if lines else ""
        held &= code == 43 and last.startswith("Exit code 43") and not build_alive and lock_free
        notes.append(f"{name}: exit {code}, build left running: {build_alive}, lock free: "
                     f"{lock_free}, last line {last[:24]!r}")
    return held, "; ".join(notes)


def outside_folder(scratch, name):
    """A folder outside the launcher's folders holding a few files; (path, its contents)."""
    folder = os.path.join(scratch, name)
    for rel, data in (("DATA.BIN", b"precious"), ("sub/deep.txt", b"deep")):
        os.makedirs(os.path.dirname(os.path.join(folder, rel)), exist_ok=True)
        with open(os.path.join(folder, rel), "wb") as f:
            f.write(data)
    return folder, tree_of(folder)


def tree_of(folder):
    out = {}
    for base, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def probe_linked_slot_delete(launcher, scratch):
    """Links: deleting a save slot that is a link (a slot kept in a synced folder) backs up the
    folder it points to and removes the link only; the folder stays whole."""
    o = overview(launcher)
    outside, whole = outside_folder(scratch, "synced-slot")
    link = os.path.join(o["portDir"], "BTUS40417-PROBELINK")
    os.makedirs(o["portDir"], exist_ok=True)
    os.symlink(outside, link)
    listed = any(s["name"] == "BTUS40417-PROBELINK" for s in overview(launcher)["port"])
    answer, _ = launcher.call("saves_delete_slot",
                              {"side": "port", "user": "", "slot": "BTUS40417-PROBELINK"})
    backed = ok(answer) and os.path.isfile(os.path.join(
        o["backupsDir"], answer["value"]["id"], "savedata", "BTUS40417-PROBELINK", "DATA.BIN"))
    kept = tree_of(outside) == whole
    gone = not os.path.lexists(link)
    held = listed and ok(answer) and backed and kept and gone
    return held, (f"listed: {listed}; delete: {error_of(answer) if not ok(answer) else 'ok'}; "
                  f"backed up: {backed}; target whole: {kept}; link removed: {gone}")


def probe_linked_backup_delete(launcher, scratch):
    """Links: a backup folder that is a link is shown as unreadable, and deleting or restoring
    it by id never empties the folder it points to."""
    o = overview(launcher)
    outside, _ = outside_folder(scratch, "linked-backup")
    bid = "20200101-000000-port-auto"
    record = {"id": bid, "created": 1577836800, "reason": "auto", "side": "port", "user": "",
              "slots": [], "titles": {}, "bytes": 0, "digest": "0000000000000000"}
    with open(os.path.join(outside, "backup.json"), "w") as f:
        json.dump(record, f)
    whole = tree_of(outside)
    link = os.path.join(o["backupsDir"], bid)
    os.makedirs(o["backupsDir"], exist_ok=True)
    os.symlink(outside, link)
    after = overview(launcher)
    unreadable = bid in after.get("unreadableBackups", [])
    listed = any(b["id"] == bid for b in after["backups"])
    deleted, _ = launcher.call("saves_delete_backup", {"id": bid})
    restored, _ = launcher.call("saves_restore", {"id": bid, "slot": None})
    kept = tree_of(outside) == whole
    if os.path.lexists(link):
        os.remove(link)
    held = unreadable and not listed and kept and not ok(restored)
    return held, (f"shown as unreadable: {unreadable}; delete: "
                  f"{error_of(deleted) if not ok(deleted) else 'ok'}; restore: "
                  f"{error_of(restored) if not ok(restored) else 'ok'}; target whole: {kept}")


def probe_linked_leftovers(launcher, scratch):
    """Links: links under the names of interrupted work (slot swaps, deletes, backups under
    way, import staging, an ended export's archive) are removed as links by the start-up sweep and
    the next export; the folders they point to stay whole."""
    if not launcher.proc:
        return True, "skipped: needs a launcher started here"
    o = overview(launcher)
    outside, whole = outside_folder(scratch, "swept")
    dead_pid = subprocess.run(["sh", "-c", "echo $$"], capture_output=True, text=True).stdout.strip()
    exports = os.path.join(scratch, "link-exports")
    os.makedirs(exports)
    slot = make_slot(o["portDir"], "BTUS40417-PROBESWEEP", {"DATA.BIN": b"x"})
    links = [os.path.join(o["portDir"], n) for n in
             (".BTUS40417-PROBESWEEP.previous", ".BTUS40417-PROBESWEEP.incoming",
              ".BTUS40417-PROBEGONE.deleting")]
    links += [os.path.join(o["backupsDir"], n) for n in
              (f".20231114-221320-port-auto.{dead_pid}.partial", f".import-20231114-221320.{dead_pid}",
               ".20231114-221321-port-manual.deleting")]
    links.append(os.path.join(exports, f".saves.zip.torvane-export-{dead_pid}.zip"))
    os.makedirs(o["backupsDir"], exist_ok=True)
    for link in links:
        os.symlink(outside, link)
    second, _ = start_launcher(launcher.binary, launcher.home)
    second.terminate()
    second.wait(timeout=20)
    answer, _ = launcher.call("saves_export_zip",
                              {"slots": None, "dest": os.path.join(exports, "saves.zip")})
    left = [os.path.basename(p) for p in links if os.path.lexists(p)]
    kept = tree_of(outside) == whole
    shutil.rmtree(slot, ignore_errors=True)
    held = kept and not left and ok(answer)
    return held, f"target whole: {kept}; links left: {left}; export: " \
                 f"{error_of(answer) if not ok(answer) else 'ok'}"

def raw_post(launcher, command, body, timeout=60.0):
    """(HTTP status, answer object or None, seconds) of one POST with a body given as bytes."""
    parts = urllib.parse.urlsplit(launcher.base)
    req = (f"POST /invoke/{command} HTTP/1.1\r\nHost: {parts.netloc}\r\n"
           f"X-Launcher-Token: {launcher.token}\r\nContent-Type: application/json\r\n"
           f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body
    t0 = time.monotonic()
    try:
        with socket.create_connection((parts.hostname, parts.port), timeout=timeout) as s:
            s.sendall(req)
            data = b""
            while True:
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return 0, None, time.monotonic() - t0
    secs = time.monotonic() - t0
    head, _, payload = data.partition(b"\r\n\r\n")
    try:
        status = int(head.split()[1])
    except (IndexError, ValueError):
        return 0, None, secs
    try:
        return status, json.loads(payload), secs
    except ValueError:
        return status, None, secs


def members_body(n):
    return ("{" + ",".join(f'"m{i}":0' for i in range(n)) + "}").encode()


def probe_many_members(launcher, scratch):
    """An argument object of 200,000 distinct members is answered (or refused) within a second,
    and a UI-thread command on another connection is answered while it is decoded.

    Also: a million members and 100,000 levels of nesting are refused with bad-arguments, and a
    body of 64 MiB in one text is refused as too large, each at once.
    """
    idle = statistics.median(launcher.call("stop_game", timeout=5)[1] for _ in range(9))
    result = {}
    big = threading.Thread(target=lambda: result.update(
        answer=raw_post(launcher, "stop_game", members_body(200_000))))
    big.start()
    during = []
    while big.is_alive() and len(during) < 10000:
        answer, secs = launcher.call("stop_game", timeout=5)
        if big.is_alive():
            during.append(secs if ok(answer) else 1e9)
    big.join()
    status, answer, secs = result["answer"]
    notes = [f"200,000 members: HTTP {status} {error_of(answer) if answer and not ok(answer) else 'ok'}"
             f" in {secs * 1000:.0f} ms"]
    held = answer is not None and (ok(answer) or answer.get("code") == "bad-arguments") and secs < 1
    if during:
        median = statistics.median(during)
        notes.append(f"stop_game meanwhile: {len(during)} answered, median {median * 1000:.1f} ms "
                     f"({median / max(idle, 1e-6):.1f}x idle), worst {max(during) * 1000:.0f} ms")
        held &= max(during) < 1
    else:
        notes.append("no stop_game answered while it was decoded")
        held &= secs < 0.05  # answered before a second command could even be sent
    for what, body, want in (
            ("1,000,000 members", members_body(1_000_000), 400),
            ("100,000 levels", b"[" * 100_000 + b"]" * 100_000, 400),
            ("64 MiB of one text", b'{"x":"' + b"s" * (64 << 20) + b'"}', 413)):
        status, answer, secs = raw_post(launcher, "stop_game", body)
        notes.append(f"{what}: HTTP {status} in {secs * 1000:.0f} ms")
        held &= status == want and secs < 5
    return held, "; ".join(notes)


def probe_unread_pipeline(launcher, scratch):
    """A client that pipelines GET / and never reads is read no further once it is owed about a
    MiB: its writes stall, the launcher's memory stays put, and it is read again once it reads.
    """
    parts = urllib.parse.urlsplit(launcher.base)
    request = f"GET / HTTP/1.1\r\nHost: {parts.netloc}\r\n\r\n".encode()
    pid = launcher.proc.pid if launcher.proc else None
    before = vm_kib(pid, "VmRSS") if pid else 0
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect((parts.hostname, parts.port))
    s.setblocking(False)
    block = request * 4096
    sent, stalled = 0, False
    while sent < (256 << 20):
        try:
            sent += s.send(block)
            continue
        except BlockingIOError:
            pass
        # No room: wait for the launcher to read more. Two seconds without it: it has stopped.
        if not select.select([], [s], [], 2)[1]:
            stalled = True
            break
    grown = (vm_kib(pid, "VmRSS") - before) // 1024 if pid else 0
    # Now read: answers keep coming far past what it held while nothing was read, so the
    # launcher is taking the waiting requests again.
    got = 0
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and got < (16 << 20):
        if select.select([s], [], [], 1)[0]:
            try:
                got += len(s.recv(1 << 20))
            except BlockingIOError:
                pass
    resumed = got >= (16 << 20)
    s.close()
    held = stalled and resumed and grown < 64
    return held, (f"sent {sent >> 20} MiB of requests before the writes stalled: {stalled}; "
                  f"memory grew {grown} MiB" + ("" if pid else " (not measured)") +
                  f"; read again after {got >> 10} KiB were taken: {resumed}")


def probe_two_launchers(launcher, scratch):
    """Two launchers on one home and a headless prepare beside them: at most one build runs.

    The first launcher's rebuild hangs at its toolkit step; the second launcher's rebuild and
    source pull, and a --prepare, are refused with the busy text (the prepare with exit 44). The
    first launcher is then killed with -9: the second one's rebuild starts.
    """
    sandbox_tool = os.path.join(os.path.dirname(launcher.binary), "tests", "torvane_sandbox")
    if not os.path.exists(sandbox_tool):
        return True, f"skipped: no {sandbox_tool}"
    box = tempfile.mkdtemp(dir=scratch)
    out = subprocess.run([sandbox_tool, box], capture_output=True, text=True, check=True).stdout
    env = dict(os.environ)
    env.update(line.split("=", 1) for line in out.splitlines())
    env.pop("RECOMPLAUNCHER", None)
    pidfile = os.path.join(box, "build.pid")
    env.update(TOR_NO_UPDATE_CHECK="1", TOR_STANDIN_HANG_AT="toolkit", TOR_STANDIN_PIDFILE=pidfile)
    procs, notes, held = [], [], True
    try:
        first_proc, url = start_serving(launcher.binary, env)
        procs.append(first_proc)
        first = Launcher(url, launcher.binary, first_proc)
        settings, _ = first.call("get_settings")
        settings["value"]["portDir"] = os.path.join(box, "port")
        first.call("save_settings", {"settings": settings["value"]})
        second_proc, url = start_serving(launcher.binary, env)
        procs.append(second_proc)
        second = Launcher(url, launcher.binary, second_proc)
        rebuild = {"req": {"steps": ["toolkit"]}}
        answer, _ = first.call("start_rebuild", rebuild)
        held &= ok(answer)
        notes.append(f"first rebuild: {'started' if ok(answer) else error_of(answer)}")
        for name, args in (("start_rebuild", rebuild), ("pull_sources", {})):
            answer, _ = second.call(name, args)
            refused = (answer or {}).get("code") == "job-running" and \
                "is already running" in error_of(answer)
            held &= refused
            notes.append(f"second {name}: {error_of(answer) if answer and not ok(answer) else 'accepted'}")
        prep = subprocess.run([launcher.binary, "--prepare", "--game", env["TOR_SAMPLE_DISC"]],
                              env=dict(env, RECOMPLAUNCHER="1"), capture_output=True, text=True,
                              timeout=120)
        said = "already running" in prep.stdout
        held &= prep.returncode == 44 and said
        notes.append(f"--prepare: exit {prep.returncode}, says it: {said}")
        deadline = time.monotonic() + 30
        while not os.path.exists(pidfile) and time.monotonic() < deadline:
            time.sleep(0.05)
        first_proc.kill()
        first_proc.wait()
        try:
            os.killpg(os.getpgid(int(open(pidfile).read())), signal.SIGKILL)
        except (OSError, ValueError):
            pass
        answer, _ = second.call("start_rebuild", rebuild)
        held &= ok(answer)
        notes.append(f"second rebuild after kill -9 of the first: "
                     f"{'started' if ok(answer) else error_of(answer)}")
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        try:
            os.killpg(os.getpgid(int(open(pidfile).read())), signal.SIGKILL)
        except (OSError, ValueError):
            pass
    return held, "; ".join(notes)


PROBES = [
    ("15 no command waits for a saves operation", probe_no_waits_during_saves),
    ("30.1 FIFOs and /dev/zero links stall no reader and cost no memory", probe_special_files),
    ("30.4 a half-deleted backup is never restored", probe_half_deleted_backup),
    ("30.5 a settings record too big to read back is refused", probe_settings_over_limit),
    ("30.8 input-map names that are shown can be saved back", probe_input_map_round_trip),
    ("30.8 export and import agree on their limits and litter", probe_archive_limits_agree),
    ("30.8 a second launcher leaves the first one's work alone", probe_sweep_spares_live_work),
    ("30.8 a 1 GiB PARAM.SFO costs no memory during saves_copy", probe_param_sfo_memory),
    ("30.8 kill -9 during an export leaves no partial archive", probe_killed_export),
    ("30.3 a stopped headless prepare ends its build first", probe_stopped_prepare),
    ("links: deleting a slot that is a link removes the link only", probe_linked_slot_delete),
    ("links: a backup that is a link is never deleted through", probe_linked_backup_delete),
    ("links: what is left where interrupted work goes are removed as links", probe_linked_leftovers),
    ("a 200,000-member body holds no other command", probe_many_members),
    ("a client that pipelines and never reads costs no memory", probe_unread_pipeline),
    ("two launchers on one home never build at once", probe_two_launchers),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--launcher", default="build/debug/torvane2-launcher")
    ap.add_argument("--url", help="serving address with token of a running launcher")
    opts = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="tor-probe-")
    proc = None
    launcher = None
    try:
        url = opts.url
        home = None
        binary = os.path.abspath(opts.launcher)
        if not url:
            home = os.path.join(scratch, "home")
            os.makedirs(home)
            proc, url = start_launcher(binary, home)
        launcher = Launcher(url, binary, proc, home)
        failed = 0
        for title, probe in PROBES:
            held, detail = probe(launcher, scratch)
            failed += not held
            print(f"{'held  ' if held else 'FAILED'} {title}: {detail}", flush=True)
        return failed
    finally:
        proc = launcher.proc if launcher else proc
        if proc:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
