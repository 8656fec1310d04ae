#!/usr/bin/env python3
"""zkhost serve against what would take it down: a module that crashes in
its panel (the page says where, the server and every other edit stay),
SIGKILL of the server during a render (no process of it remains), and 200
idle or trickling connections (the page still answers).

    survival_test.py --zkhost Z --modules DIR --fixtures DIR
"""
import argparse
import json
import os
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import Server  # noqa: E402

failures = []

# The Echo panel's controls by place: Level% is 1, the first Twin 6.
LEVEL, TWIN = 1, 6


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def scene_file(work, fixtures, name):
    """Two Echo shaders on a ball: the sound module, then the one that
    crashes in its panel when the first Twin closes at 7."""
    path = os.path.join(work, name)
    with open(path, "w") as f:
        json.dump({"lights": [{"name": "Key"}],
                   "objects": [{"name": "Ball", "geometry": {"type": "sphere"},
                                "shaders": [
                                    {"module": os.path.join(fixtures, "test_module.so"),
                                     "server": "T_echo"},
                                    {"module": os.path.join(fixtures, "crash_module.so"),
                                     "server": "T_echo"}]}]}, f)
    return path


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def panel_crash(args, work):
    server = Server(args.zkhost, args.modules, scene_file(work, args.fixtures, "crash.json"),
                    "--samples", "1")
    try:
        # Instance 0: one edit applied, one pending; instance 1: one pending.
        server.json("/api/set", {"id": 0, "control": LEVEL, "value": 40})
        server.json("/api/close", {"id": 0, "ok": True})
        server.json("/api/set", {"id": 0, "control": LEVEL, "value": 60})
        server.json("/api/set", {"id": 1, "control": LEVEL, "value": 30})
        status = server.settled(0)
        before = [server.json("/api/instance?id=%d" % i) for i in (0, 1)]
        got, data = server.request("/api/set", {"id": 1, "control": TWIN, "value": 7})
        error = json.loads(data).get("error", "")
        check(got == 400 and "shader 1" in error and "panel" in error and "SIGSEGV" in error,
              "the crash names the instance, the call and the signal: %d %s" % (got, error))
        check(server.process.poll() is None, "the server died with the module")
        after = [server.json("/api/instance?id=%d" % i) for i in (0, 1)]
        check(after == before, "the edits after the crash: %r, before %r" % (after, before))
        check(server.json("/api/status")["serial"] == status["serial"],
              "the crash changed the picture")
        # The next call finds a new worker, on the same sitting.
        view = server.json("/api/set", {"id": 1, "control": TWIN, "value": 3})
        check(view["pending"] == 2 and view["controls"][LEVEL]["value"] == 30,
              "an edit after the crash: %r" % view)
        server.json("/api/close", {"id": 0, "ok": True})
        applied = server.json("/api/instance?id=0")
        check(applied["pending"] == 0 and applied["state"] == before[0]["state"],
              "the pending edit of the other instance, applied after the crash: %r" % applied)
    finally:
        server.stop()


def kill_during_render(args, work):
    # A render long enough to be caught under way.
    server = Server(args.zkhost, args.modules, scene_file(work, args.fixtures, "big.json"),
                    "--size", "4096x4096", "--samples", "64", "--jobs", "2")
    try:
        # Once the quick pass is in, the full one (64 times as long) under
        # way: the module worker, the render process and its two workers.
        server.json("/api/status?after=0")
        while len(server.descendants()) < 4:
            check(server.process.poll() is None, "the server ended before rendering")
            if server.process.poll() is not None:
                return
            time.sleep(0.05)
        below = server.descendants()
        server.process.send_signal(signal.SIGKILL)
        server.process.wait()
        # Generous: the point is that they end at all, not how fast.
        deadline = time.monotonic() + 60
        while any(alive(pid) for pid in below) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = [pid for pid in below if alive(pid)]
        check(left == [], "processes outlived the killed server: %r" % left)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
    finally:
        if server.process.poll() is None:
            server.stop()


def crowd(args, work):
    server = Server(args.zkhost, args.modules, scene_file(work, args.fixtures, "crowd.json"),
                    "--samples", "1")
    idle, trickling = [], []
    try:
        for k in range(200):
            sock = socket.create_connection(("127.0.0.1", server.port))
            if k % 2:
                sock.sendall(b"GET /api/scene HTTP/1.1\r\n")
                trickling.append(sock)
            else:
                idle.append(sock)
        answered = {}

        def ask():
            started = time.monotonic()
            answered["page"] = server.request("/")[0]
            answered["scene"] = server.request("/api/scene")[0]
            answered["seconds"] = time.monotonic() - started

        asker = threading.Thread(target=ask)
        asker.start()
        while asker.is_alive():
            for sock in trickling:
                try:
                    sock.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    pass
            asker.join(0.5)
        # Still held by the server when the page answered: no pool of a
        # few threads could have served it.
        held = 0
        for sock in trickling:
            sock.setblocking(False)
            try:
                held += sock.recv(1) != b""
            except BlockingIOError:
                held += 1
            except OSError:
                pass
        print("GET / and /api/scene beside 200 idle or trickling connections: %.3f s, "
              "%d trickling ones still open" % (answered["seconds"], held))
        check(answered["page"] == 200 and answered["scene"] == 200,
              "the page beside 200 connections: %r" % answered)
        check(held >= 50, "the server answered only once the crowd was gone (%d held)" % held)
    finally:
        for sock in idle + trickling:
            sock.close()
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zkhost", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--fixtures", required=True)
    args = parser.parse_args()
    # Under the sanitizers the module's crash must stay a signal, as it is
    # in a plain build, not become the sanitizer's exit.
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":handle_segv=0"
    work = tempfile.mkdtemp(prefix="zk-serve-survival-")
    try:
        for case in (panel_crash, kill_during_render, crowd):
            case(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("survival test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
