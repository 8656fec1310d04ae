"""Shared by the serve tests: a zkhost serve process on a free port, and
`zkhost panel` for the same instance, the reference the page must match."""
import json
import os
import re
import resource
import socket
import subprocess
import urllib.error
import urllib.request

# The tests talk to the loopback address only; a proxy from the
# environment must not stand between.
for name in list(os.environ):
    if name.lower() in ("http_proxy", "https_proxy", "all_proxy"):
        del os.environ[name]
os.environ["no_proxy"] = "*"

OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Server:
    def __init__(self, zkhost, modules, scene, *extra, input=None, file_size_limit=None):
        """`input`: the text on the server's standard input (for scene "-");
        `file_size_limit`: RLIMIT_FSIZE in bytes, a disk that fills."""
        command = [zkhost, "serve", scene, "--port", "0", "--modules", modules] + list(extra)
        limit = None
        if file_size_limit is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE,
                                   (file_size_limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.PIPE if input is not None else None,
                                        text=True, preexec_fn=limit)
        if input is not None:
            self.process.stdin.write(input)
            self.process.stdin.close()
        line = self.process.stdout.readline()
        if "serving" not in line:
            self.process.kill()
            raise RuntimeError("zkhost serve did not start: " + line + self.process.stderr.read())
        self.url = line.split(" on ")[1].split()[0]
        self.port = int(self.url.rstrip("/").rsplit(":", 1)[1])
        # The API answers only requests that carry the token the page came with.
        self.token = None
        status, page = self.request("/")
        found = re.search(rb'<meta name="zk-token" content="([0-9a-f]+)">', page)
        if status != 200 or not found:
            self.process.kill()
            raise RuntimeError("the page carries no token: %d %r" % (status, page[:200]))
        self.token = found.group(1).decode()

    def request(self, path, body=None, headers=None, raw=None, token=True):
        """(status, body bytes) of one request, with the page's token unless
        told otherwise."""
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
        request = urllib.request.Request(self.url.rstrip("/") + path, data=data,
                                         method="POST" if data is not None else "GET")
        if data is not None:
            request.add_header("Content-Type", "application/json")
        if token and self.token:
            request.add_header("X-Zk-Token", self.token)
        for k, v in (headers or {}).items():
            request.add_header(k, v)
        try:
            with OPENER.open(request, timeout=60) as response:
                return response.status, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def raw(self, data, timeout=60):
        """The status line's code of a request written as given."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as sock:
            sock.sendall(data)
            answer = b""
            while b"\r\n" not in answer:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                answer += chunk
        return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/") else 0

    def descendants(self):
        """Every process below the server, from /proc."""
        found, todo = [], [self.process.pid]
        while todo:
            pid = todo.pop()
            try:
                tids = os.listdir("/proc/%d/task" % pid)
            except FileNotFoundError:
                continue
            for tid in tids:
                try:
                    with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                        kids = [int(k) for k in f.read().split()]
                except FileNotFoundError:
                    continue
                found += kids
                todo += kids
        return found

    def json(self, path, body=None):
        status, data = self.request(path, body)
        if status != 200:
            raise AssertionError("%s: %d %s" % (path, status, data[:500]))
        return json.loads(data)

    def settled(self, after):
        """The status once a pass newer than `after` is in and nothing is pending."""
        while True:
            status = self.json("/api/status?after=%d" % after)
            if status["serial"] > after:
                if not status["busy"]:
                    return status
                after = status["serial"]

    def children(self):
        """The server's child processes (pid, state) but its module worker,
        from /proc."""
        found = []
        task = "/proc/%d/task" % self.process.pid
        for tid in os.listdir(task):
            with open(os.path.join(task, tid, "children")) as f:
                for pid in f.read().split():
                    try:
                        with open("/proc/%s/cmdline" % pid, "rb") as f:
                            if b"--module-worker" in f.read().split(b"\0"):
                                continue
                        with open("/proc/%s/stat" % pid) as stat:
                            found.append((int(pid), stat.read().rsplit(")", 1)[1].split()[0]))
                    except FileNotFoundError:
                        pass
        return found

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def panel(zkhost, modules, scene_path, obj, kind, index, *script, state=None):
    """`zkhost panel` of one instance of the scene the page serves.  With
    `state`, the instance starts from that state instead of the file's
    state and options, as the page's instances do once their options are
    stored."""
    with open(scene_path) as f:
        scene = json.load(f)
    for o in scene.get("objects", []):
        if state is not None and o.get("name") == obj:
            entry = o["displacement"] if kind == "displacement" else o["shaders"][index]
            entry["state"] = state
            entry.pop("options", None)
    given = scene_path + ".panel.json"  # beside it: its mesh files stay relative
    with open(given, "w") as f:
        json.dump(scene, f)
    where = ["--displacement"] if kind == "displacement" else ["--shader", str(index)]
    result = subprocess.run([zkhost, "panel", given, "--object", obj, "--modules", modules] +
                            where + list(script), capture_output=True, text=True)
    os.unlink(given)
    if result.returncode != 0:
        raise AssertionError("zkhost panel failed: " + result.stderr)
    return json.loads(result.stdout)
