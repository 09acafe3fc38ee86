"""Shared by scripts/measure-shell.sh and scripts/probe-shell.sh: starting a launcher with --serve
in a sandbox and talking to it over raw HTTP."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def find_launcher(arg=None):
    for p in ([arg] if arg else []) + [os.path.join(ROOT, "build/release/torvane2-launcher"),
                                         os.path.join(ROOT, "build/debug/torvane2-launcher")]:
        if p and os.access(p, os.X_OK):
            return os.path.abspath(p)
    raise SystemExit("no launcher built: pass its path")


class Served:
    """A launcher serving on a free loopback port in a sandbox HOME (or the given environment)."""

    def __init__(self, launcher, env=None, args=("--serve",)):
        # A HOME of its own unless the caller gives one; removed again by stop.
        self.own_home = not (env and "HOME" in env)
        self.home = tempfile.mkdtemp(prefix="tor-shell-") if self.own_home else env["HOME"]
        e = dict(os.environ)
        e.pop("DISPLAY", None)
        e.pop("RECOMPLAUNCHER", None)
        e["HOME"] = self.home
        e.update(env or {})
        self.t0 = time.perf_counter()
        self.proc = subprocess.Popen([launcher, *args], env=e, stderr=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL)
        line = b""
        while True:
            ch = self.proc.stderr.read1(4096) if hasattr(self.proc.stderr, "read1") else self.proc.stderr.read(1)
            if not ch:
                raise SystemExit("the launcher ended before serving: " + line.decode(errors="replace"))
            line += ch
            m = re.search(rb"serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n", line)
            if m:
                self.port, self.token = int(m.group(1)), m.group(2).decode()
                break
        self.served_at = time.perf_counter()

    def head(self, method, path, extra=""):
        return (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                f"X-Launcher-Token: {self.token}\r\n{extra}\r\n").encode()

    def connect(self, rcvbuf=0):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.connect(("127.0.0.1", self.port))
        return s

    def request(self, sock, method, path, body=b"", extra=""):
        """One request on a (kept-alive) socket; returns (status, headers text, body)."""
        if body:
            extra += f"Content-Length: {len(body)}\r\n"
        sock.sendall(self.head(method, path, extra) + body)
        return read_reply(sock)

    def invoke(self, command, args=None, sock=None):
        own = sock is None
        s = sock or self.connect()
        try:
            st, _, body = self.request(s, "POST", "/invoke/" + command, json.dumps(args or {}).encode())
            return st, json.loads(body or b"null")
        finally:
            if own:
                s.close()

    def rss_kib(self, key="VmRSS"):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return -1

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


def read_reply(sock, timeout=30):
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    while data.startswith(b"HTTP/1.1 100"):
        data = data.split(b"\r\n\r\n", 1)[1]
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    if b"\r\n\r\n" not in data:
        return 0, "", b""
    head, body = data.split(b"\r\n\r\n", 1)
    text = head.decode(errors="replace")
    status = int(text.split(" ", 2)[1])
    m = re.search(r"(?i)content-length: (\d+)", text)
    want = int(m.group(1)) if m else 0
    while len(body) < want:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return status, text, body


def median(v):
    v = sorted(v)
    return v[len(v) // 2]
