#!/usr/bin/env python3
"""zkhost serve over plain HTTP: what it refuses (other hosts and sites,
non-JSON posts, oversized bodies, paths, bad edits), that a module crashing
while rendering is reported and the server goes on, that an outdated
render is cut short, and that Save keeps the user's file whole and every
key in it.

    http_test.py --zkhost Z --modules DIR --fixtures DIR --scenes scenes/gallery
"""
import argparse
import json
import os
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import Server, panel  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def refusals(server):
    """Requests the server must refuse, each with the status it answers."""
    own = "127.0.0.1:%d" % server.port
    cases = [
        ("foreign Host", "/api/scene", None, {"Host": "evil.example:%d" % server.port}, 403),
        ("rebound name", "/api/scene", None, {"Host": "attacker.test"}, 403),
        ("foreign Origin", "/api/save", {}, {"Origin": "http://evil.example"}, 403),
        ("Origin on another port", "/api/save", {}, {"Origin": "http://127.0.0.1:1"}, 403),
        ("form post", "/api/save", None, {"Content-Type": "text/plain"}, 415),
        ("unknown instance", "/api/set", {"id": 99, "control": 0, "value": 1}, {}, 400),
        ("unknown control", "/api/set", {"id": 0, "control": 99, "value": 1}, {}, 400),
        ("value of the wrong shape", "/api/set", {"id": 0, "control": 1, "value": [1, 2]}, {},
         400),
        ("popup item beyond its items", "/api/set", {"id": 0, "control": 0, "value": 7}, {}, 400),
        ("frame outside the range", "/api/frame", {"frame": 1000}, {}, 400),
        ("probe outside the image", "/api/probe", {"x": 320, "y": 0}, {}, 400),
        ("probe at a fraction", "/api/probe", {"x": 1.5, "y": 0}, {}, 400),
        ("envelope of no keys", "/api/press", {"id": 0, "control": 3, "envelope": []}, {}, 400),
        ("lighting set-up without a name", "/api/lightings", {"name": ""}, {}, 400),
        ("lighting set-up name too long", "/api/lightings", {"name": "x" * 65}, {}, 400),
        ("not JSON", "/api/save", None, {}, 400),
    ]
    for name, path, body, headers, status in cases:
        raw = None
        if body is None and path == "/api/save" and name in ("form post", "not JSON"):
            raw = b"file=/etc/passwd"
        request_headers = dict(headers)
        got, data = server.request(path, body, request_headers, raw=raw)
        check(got == status, "%s: status %d, expected %d (%s)" % (name, got, status, data[:200]))
    got, _ = server.request("/api/set", raw=b"[" * (200 * 1024))
    check(got == 413, "an oversized body: status %d, expected 413" % got)
    # Without the page's token (an <img> or a form of another page), or
    # with headers a proxy or a forged request might double.
    for name, path, headers in [("no token", "/api/scene", {}),
                                ("a wrong token", "/api/scene", {"X-Zk-Token": "0" * 32}),
                                ("an image without the token", "/api/image", {})]:
        got, _ = server.request(path, headers=headers, token=False)
        check(got == 403, "%s: status %d, expected 403" % (name, got))
    got, _ = server.request("/api/status?token=" + server.token, token=False)
    check(got == 200, "the token as a parameter (the page's <img>): status %d" % got)
    head = "GET /api/scene HTTP/1.1\r\nX-Zk-Token: %s\r\n" % server.token
    for name, extra, status in [
            ("two Hosts", "Host: %s\r\nHost: %s\r\n" % (own, own), 400),
            ("two Origins", "Host: %s\r\nOrigin: http://%s\r\nOrigin: http://%s\r\n"
             % (own, own, own), 400),
            ("one of each", "Host: %s\r\nOrigin: http://%s\r\n" % (own, own), 200)]:
        got = server.raw((head + extra + "\r\n").encode())
        check(got == status, "%s: status %d, expected %d" % (name, got, status))
    # A length over the limit is refused on its header, the body never sent.
    started = time.monotonic()
    got = server.raw(("POST /api/set HTTP/1.1\r\nHost: %s\r\nX-Zk-Token: %s\r\n"
                      "Content-Type: application/json\r\nContent-Length: 10000000\r\n\r\n"
                      % (own, server.token)).encode())
    print("an oversized length refused after %.3f s" % (time.monotonic() - started))
    check(got == 413, "an oversized length: status %d, expected 413" % got)
    got, _ = server.request("/api/scene", headers={"Host": own, "Origin": "http://" + own})
    check(got == 200, "its own page's request: status %d" % got)


def uploads(args, work):
    """An uploaded model: refused when it is no model, too large for the
    mesh readers (here 1 MiB) or names a file; read as render reads it and
    kept in a private folder that goes with the server."""
    scene = os.path.join(work, "upload.json")
    shutil.copy(os.path.join(args.scenes, "softlight.json"), scene)
    os.environ["ZKHOST_MESH_LIMIT"] = "1"
    try:
        server = Server(args.zkhost, args.modules, scene)
    finally:
        del os.environ["ZKHOST_MESH_LIMIT"]
    binary = {"Content-Type": "application/octet-stream"}
    gltf = json.dumps({"asset": {"version": "2.0"},
                       "buffers": [{"uri": "../../etc/passwd", "byteLength": 4}]}).encode()
    try:
        cases = [
            ("not a model file", "notes.txt", b"v 0 0 0\n", binary, 400, b"not a model file"),
            ("no bytes", "a.obj", b"", binary, 400, b"empty"),
            ("sent as JSON", "a.obj", b"v 0 0 0\n", {}, 415, b"octet-stream"),
            ("a glTF naming a file", "a.gltf", gltf, binary, 400, b"../../etc/passwd"),
            ("a broken OBJ, named as uploaded", "bad.obj", b"f 1 2 3\n", binary, 400,
             b"bad.obj:"),
        ]
        for name, file, data, headers, status, told in cases:
            got, answer = server.request("/api/upload?name=" + file, headers=headers, raw=data)
            check(got == status and told in answer and b"zkhost-uploads" not in answer,
                  "upload %s: %d %s" % (name, got, answer[:300]))
        # Beyond the readers' limit: refused on its length, the body never sent.
        got = server.raw(("POST /api/upload?name=big.obj HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                          "X-Zk-Token: %s\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: %d\r\n\r\n"
                          % (server.port, server.token, 1024 * 1024 + 1)).encode())
        check(got == 413, "an upload beyond the readers' limit: status %d" % got)
        triangle = b"v 0 0 0\nv 2 0 0\nv 0 2 0\nf 1 2 3\n"
        got, answer = server.request("/api/upload?name=../../up/tri.obj", headers=binary,
                                     raw=triangle)
        check(got == 200, "an upload: %d %s" % (got, answer[:300]))
        if got == 200:
            kept = json.loads(answer)["object"]["geometry"]["file"]
            check(json.loads(answer)["object"]["name"] == "tri" and
                  os.path.basename(os.path.dirname(kept)).startswith("zkhost-uploads-") and
                  kept.endswith("-tri.obj") and stat.S_IMODE(os.stat(os.path.dirname(kept))
                                                             .st_mode) == 0o700,
                  "the upload was kept as %r" % kept)
        check(sorted(os.listdir(work)) == ["softlight.json", "upload.json"],
              "an upload wrote beside the scene: %r" % os.listdir(work))
    finally:
        server.stop()
    if got == 200:
        check(not os.path.exists(os.path.dirname(kept)), "the upload outlived the server")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zkhost", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--scenes", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zkserve-http-")
    try:
        scene = os.path.join(work, "softlight.json")
        shutil.copy(os.path.join(args.scenes, "softlight.json"), scene)
        with open(scene) as f:
            original = f.read()
        server = Server(args.zkhost, args.modules, scene, "--frames", "0:30", "--size", "320x240")
        try:
            refusals(server)
            # Nothing refused changed the instance or the file.
            view = server.json("/api/instance?id=0")
            check(view["pending"] == 0, "a refused edit was kept")
            with open(scene) as f:
                check(f.read() == original, "a refused request touched the scene file")

            # Edits in quick succession: the newest wins, older renders stop.
            first = server.json("/api/status")["serial"]
            for value in (10, 20, 30, 40, 55):
                server.json("/api/set", {"id": 0, "control": 2, "value": value})
            status = server.settled(first)
            check(not status["error"], "render after edits: " + status["error"])
            view = server.json("/api/instance?id=0")
            ref = panel(args.zkhost, args.modules, scene, "Soft 40", "shader", 0,
                        "--set", "Light Size=55",
                        state=panel(args.zkhost, args.modules, scene, "Soft 40", "shader", 0,
                                    "--cancel")["state"])
            check(view["state"] == ref["state"], "five edits, one sitting: %r" % view["state"])
            check(view["pending"] == 1, "a drag on one slider is one edit (%d)" % view["pending"])
            # The cancelled renders left no process behind, running or dead.
            check(server.children() == [], "processes left: %r" % server.children())

            # Save: a whole file, no temporary left beside it, every key the
            # user wrote kept: the edited instance with its new state and its
            # option at the new value, the others as they were.
            answer = server.json("/api/save", {})
            check(answer["folded"] == [], "options folded into the state: %r" % answer["folded"])
            with open(scene) as f:
                saved = json.load(f)
            written = json.loads(original)
            edited = written["objects"][1]["shaders"][0]
            edited["options"]["Light Size"] = 55
            edited["state"] = view["state"]
            check(saved == written, "the saved scene: %r" % saved)
            check(sorted(os.listdir(work)) == ["softlight.json"],
                  "files beside the scene: %r" % os.listdir(work))
            # A folder that cannot be written: the error is told, the file kept.
            os.chmod(work, 0o500)
            try:
                got, data = server.request("/api/save", {})
                if os.geteuid() != 0:
                    check(got == 400 and b"unchanged" in data, "save into a locked folder: %s"
                          % data[:200])
            finally:
                os.chmod(work, 0o700)
            with open(scene) as f:
                check(json.load(f) == saved, "a failed save changed the file")
        finally:
            server.stop()

        uploads(args, work)

        # A scene whose camera the reader frames: the page starts from that
        # view, so that the camera it sends back renders the same picture.
        framed = os.path.join(work, "framed.json")
        with open(framed, "w") as f:
            json.dump({"lights": [{"name": "Key"}],
                       "objects": [{"name": "Ball", "geometry": {"type": "sphere"},
                                    "position": [5, 1, 0], "scale": 3}]}, f)
        server = Server(args.zkhost, args.modules, framed, "--size", "64x48", "--samples", "1")
        try:
            status = server.settled(0)
            _, shown = server.request("/api/image")
            camera = server.json("/api/scene")["camera"]
            check(camera.get("target", [0, 0, 0]) != [0, 0, 0] and "frame" not in camera,
                  "the page's camera of a framed scene: %r" % camera)
            server.json("/api/camera", {"camera": camera})
            server.settled(status["serial"])
            _, again = server.request("/api/image")
            check(again == shown, "the framed view sent back renders another picture")
        finally:
            server.stop()

        # One sample: the quick pass at a quarter of the pixels still comes
        # first, so one request gives two passes.
        server = Server(args.zkhost, args.modules, scene, "--samples", "1", "--size", "320x240")
        try:
            status = server.settled(0)
            check(status["serial"] == 2 and status["pass"] == "full" and
                  status["size"] == [320, 240], "one sample: the passes end with %r" % status)
        finally:
            server.stop()

        # A module that crashes while rendering: told on the page, the
        # server goes on answering.
        crash = os.path.join(work, "crash.json")
        module = os.path.join(args.fixtures, "crash_module.so")
        with open(crash, "w") as f:
            json.dump({"lights": [{"name": "Key"}],
                       "objects": [{"name": "Ball", "geometry": {"type": "sphere"},
                                    "displacement": {"module": module, "server": "T_sum"},
                                    "shaders": [{"module": module, "server": "T_echo",
                                                 "state": {"encoding": "text",
                                                           "lines": [" 13"]}}]}]}, f)
        server = Server(args.zkhost, args.modules, crash, "--samples", "1")
        try:
            status = server.settled(0)
            check("died" in status["error"] or "failed" in status["error"],
                  "the crash is reported: %r" % status["error"])
            check([i["server"] for i in server.json("/api/scene")["instances"]] ==
                  ["T_sum", "T_echo"], "the server stopped answering after the crash")
            check(server.json("/api/instance?id=1")["describe"].startswith("Echo value=13"),
                  "the instance after the crash")
            # A displacement without an interface server has no panel, and says so.
            view = server.json("/api/instance?id=0")
            check(view["title"] is None and "T_sum" in view.get("error", ""),
                  "an instance without a panel: %r" % view)
        finally:
            server.stop()

        # The scene's "image" sizes the page's picture and sets its samples;
        # the options override it.
        sized = os.path.join(work, "sized.json")
        with open(sized, "w") as f:
            json.dump({"image": {"size": [48, 24], "samples": 3},
                       "objects": [{"name": "Ball", "geometry": {"type": "sphere"}}]}, f)
        for extra, size, samples in (((), [48, 24], 3),
                                     (("--size", "40x30", "--samples", "2"), [40, 30], 2)):
            server = Server(args.zkhost, args.modules, sized, *extra)
            try:
                got = server.json("/api/scene")
                check(got["size"] == size and got["sceneSize"] == size and
                      got["samples"] == samples,
                      "serve %s: size %r, samples %r" % (" ".join(extra), got["size"],
                                                         got["samples"]))
            finally:
                server.stop()

        # A shader of a surface of the object's file: its own panel, saved
        # back under the object's "surfaces", switched off there.
        with open(os.path.join(work, "two.obj"), "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                    "usemtl Paint\nf 1 2 3\nusemtl Fur\nf 1 3 4\n")
        surfaces = os.path.join(work, "surfaces.json")
        with open(surfaces, "w") as f:
            json.dump({"lights": [{"name": "Key"}],
                       "objects": [{"name": "Two", "geometry": {"type": "obj", "file": "two.obj"},
                                    "surfaces": {"Fur": {"shaders": [
                                        {"module": "zkmellow", "server": "ZK_SoftLight"}]}}}]}, f)
        server = Server(args.zkhost, args.modules, surfaces, "--samples", "1")
        try:
            listed = server.json("/api/scene")["instances"]
            check([(i["object"], i.get("surface"), i["server"]) for i in listed] ==
                  [("Two", "Fur", "ZK_SoftLight")], "the surface's shader: %r" % listed)
            first = server.json("/api/status")["serial"]
            server.json("/api/set", {"id": 0, "control": 2, "value": 55})
            server.json("/api/close", {"id": 0, "ok": True})
            server.json("/api/enabled", {"id": 0, "on": False})
            status = server.settled(first)
            check(not status["error"], "render with the surface's shader off: " + status["error"])
            state = server.json("/api/instance?id=0")["state"]
            server.json("/api/save", {})
            with open(surfaces) as f:
                saved = json.load(f)["objects"][0]["surfaces"]["Fur"]["shaders"][0]
            check(saved.get("state") == state and saved.get("options") == {"Light Size": 55},
                  "the surface's shader as saved: %r" % saved)
        finally:
            server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("http test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
