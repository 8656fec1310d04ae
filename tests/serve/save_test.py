#!/usr/bin/env python3
"""zkhost serve's Save and Export write as an editor saves: the file's mode
(and owner) kept, a read-only file refused, a full disk leaving the old
files and no temporary, what a killed Save left removed when the page
starts again, and a scene read from standard input never saved as "-".

    save_test.py --zkhost Z --modules DIR --scenes scenes/gallery
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import Server  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def temporaries(*folders):
    return sorted(name for folder in folders for name in os.listdir(folder)
                  if ".zkhost-tmp." in name)


def edit(server):
    """One edit (Light Size of the first instance), so that Save writes a new file."""
    server.json("/api/set", {"id": 0, "control": 2, "value": random.randint(10, 90)})


def dead_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zkhost", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--scenes", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zkserve-save-")
    exports = os.path.join(work, "exports")
    os.mkdir(exports)
    scene = os.path.join(work, "softlight.json")
    shutil.copy(os.path.join(args.scenes, "softlight.json"), scene)
    os.chmod(scene, 0o640)
    root = os.geteuid() == 0
    if root:
        os.chown(scene, 4321, 4322)

    def serve(*extra, **options):
        return Server(args.zkhost, args.modules, scene, "--export", exports, *extra, **options)

    try:
        # Mode and owner kept; a read-only file refused and left alone.
        server = serve()
        try:
            edit(server)
            server.json("/api/save", {})
            info = os.stat(scene)
            check(info.st_mode & 0o7777 == 0o640, "mode after Save: %o" % info.st_mode)
            if root:
                check((info.st_uid, info.st_gid) == (4321, 4322),
                      "owner after Save: %d:%d" % (info.st_uid, info.st_gid))
            saved = read(scene)
            os.chmod(scene, 0o444)
            edit(server)
            got, data = server.request("/api/save", {})
            check(got == 400 and b"the file is read-only" in data,
                  "Save of a read-only file: %d %s" % (got, data[:200]))
            check(read(scene) == saved, "a refused Save changed the file")
            os.chmod(scene, 0o640)
        finally:
            server.stop()

        # A full disk: Export and Save fail, the previous files stay whole and
        # no temporary is left.  Both files are larger than the limit.
        server = serve(file_size_limit=1024)
        try:
            frame = server.settled(0)["frame"]
            exported = os.path.join(exports, "softlight-frame%d.png" % frame)
            with open(exported, "wb") as f:
                f.write(b"the previous export")
            got, data = server.request("/api/export", {})
            check(got == 400 and b"File too large (the file is unchanged)" in data,
                  "Export to a full disk: %d %s" % (got, data[:200]))
            check(read(exported) == b"the previous export", "a failed Export changed the file")
            edit(server)
            got, data = server.request("/api/save", {})
            check(got == 400 and b"File too large (the file is unchanged)" in data,
                  "Save to a full disk: %d %s" % (got, data[:200]))
            check(read(scene) == saved, "a failed Save changed the file")
            check(temporaries(work, exports) == [], "left: %r" % temporaries(work, exports))
        finally:
            server.stop()

        # What a killed Save leaves is removed when the page starts again; a
        # temporary of a writer that still runs is not.
        left = ".softlight.json.zkhost-tmp.%d.abc123" % dead_pid()
        running = ".softlight.json.zkhost-tmp.%d.abc123" % os.getpid()
        for name in (left, running):
            with open(os.path.join(work, name), "w") as f:
                f.write("{\"objects\": [")
        for _ in range(5):
            server = serve()
            stop = threading.Event()

            def keep_saving():
                while not stop.is_set():
                    try:
                        edit(server)
                        server.request("/api/save", {})
                    except Exception:  # the server was killed under the request
                        return

            saver = threading.Thread(target=keep_saving)
            saver.start()
            time.sleep(random.uniform(0.05, 0.3))
            server.process.send_signal(signal.SIGKILL)
            server.process.wait()
            stop.set()
            saver.join()
            json.loads(read(scene))  # the old file or the whole new one
        server = serve()
        server.stop()
        check(temporaries(work) == [running], "temporaries after the kills: %r" % temporaries(work))
        os.unlink(os.path.join(work, running))

        # A scene read from standard input has no file to save to.
        server = Server(args.zkhost, args.modules, "-", "--export", exports,
                        input=read(scene).decode())
        try:
            got, data = server.request("/api/save", {})
            check(got == 400 and b"standard input" in data,
                  "Save of a scene from standard input: %d %s" % (got, data[:200]))
            check(not os.path.exists("-"), "Save wrote a file named -")
            server.settled(0)
            answer = server.json("/api/export", {})
            check(os.path.basename(answer["exported"]).startswith("scene-frame"),
                  "the export of a scene from standard input: %r" % answer)
        finally:
            server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("save test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
