#!/usr/bin/env python3
"""Renders every gallery scene with `zkhost render` and writes a page that
shows each image beside its scene file and the settings it was rendered
with.  Used by scripts/demo:

    gallery.py --zkhost build/linux/host/zkhost --out out [--size WxH]
               [--full-size WxH] [--samples K] [--jobs J] [--modules DIR]

Each still is rendered twice: for the page at the size and samples its
scene gives ("image"), or --size and --samples when given; and at
--full-size (three times the page's picture unless given) for the picture a
click opens.

Every command on the page is the one that made the picture, written so
that it runs as shown from the project root.
"""
import argparse
import glob
import html
import json
import os
import shlex
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# Two seconds at the renderer's 30 frames a second.
ANIMATION_FRAMES = "0:59"
# Sixty frames cost sixty stills; fewer samples keep the gallery quick,
# and motion hides the difference.
ANIMATION_SAMPLES = 2


def from_root(path):
    """The path as typed in the project root: relative inside it, else absolute."""
    path = os.path.abspath(path)
    relative = os.path.relpath(path, ROOT)
    return path if relative.startswith("..") else relative


def panel_labels(zkhost, modules, module, server):
    """The labels of the instance's panel controls, with a name made up for
    each control that has none (the colour beside a slider, say)."""
    scene = {"objects": [{"name": "probe", "shaders": [{"module": module, "server": server}]}]}
    command = [zkhost, "panel", "-", "--object", "probe", "--shader", "0", "--cancel"]
    if modules:
        command += ["--modules", modules]
    result = subprocess.run(command, input=json.dumps(scene), capture_output=True, text=True)
    if result.returncode != 0:
        return {}
    controls = json.loads(result.stdout)["controls"]
    names = {}
    for i, control in enumerate(controls):
        if control["label"]:
            continue
        kind = "colour" if "RGB" in control["type"] else "control"
        row = [c for c in controls[:i] if c["y"] == control["y"] and c["label"]]
        names[i] = ("%s beside \u201c%s\u201d" % (kind, row[-1]["label"]) if row
                    else "unlabelled %s %d" % (kind, i + 1))
    return {"controls": controls, "unlabelled": names}


def described_options(options, labels):
    """One readable row per option: the empty label (an unlabelled control)
    is named for what it is; "Label#n" means the n-th control so labelled."""
    unlabelled = [name for _, name in sorted(labels.get("unlabelled", {}).items())]
    parts = []
    for label, value in options.items():
        shown = label
        if label == "" or label.startswith("#"):
            n = int(label[1:]) if label.startswith("#") and label[1:].isdigit() else 1
            shown = unlabelled[n - 1] if n <= len(unlabelled) else "unlabelled control"
        parts.append("%s = %s" % (shown, json.dumps(value)))
    return ", ".join(parts)


def effect_rows(scene, zkhost, modules):
    """Per object: its displacement and shaders with the options they set."""
    rows = []
    for obj in scene.get("objects", []):
        effects = []
        instances = ([("displacement", obj["displacement"])] if "displacement" in obj else []) + \
                    [("shader", s) for s in obj.get("shaders", [])]
        for role, instance in instances:
            options = instance.get("options", {})
            labels = {}
            if role == "shader" and any(k == "" or k.startswith("#") for k in options):
                labels = panel_labels(zkhost, modules, instance["module"], instance["server"])
            text = described_options(options, labels) if options else "defaults"
            effects.append("%s %s (%s): %s" % (role, instance["server"], instance["module"], text))
        rows.append((obj.get("name", "(unnamed)"), effects))
    return rows


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zkhost", required=True)
    parser.add_argument("--out", default="out")
    parser.add_argument("--size")
    parser.add_argument("--full-size")
    parser.add_argument("--samples", type=int)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--modules")
    args = parser.parse_args()
    # What overrides each scene's own image settings.
    size = ["--size", args.size] if args.size else []
    samples = ["--samples", str(args.samples)] if args.samples else []

    os.makedirs(args.out, exist_ok=True)
    entries = []
    for path in sorted(glob.glob(os.path.join(HERE, "*.json"))):
        name = os.path.splitext(os.path.basename(path))[0]
        with open(path) as f:
            text = f.read()
        scene = json.loads(text)
        image = name + ".png"
        # The command as it is shown: paths as typed in the project root, run
        # from there.
        command = ([from_root(args.zkhost), "render", from_root(path),
                    "-o", from_root(os.path.join(args.out, image))] + size + samples +
                   ["--jobs", str(args.jobs)])
        if args.modules:
            command += ["--modules", from_root(args.modules)]
        start = time.monotonic()
        result = subprocess.run(command, cwd=ROOT, stderr=subprocess.PIPE, text=True)
        seconds = time.monotonic() - start
        if result.returncode != 0:
            sys.stderr.write(result.stderr)
            sys.stderr.write("gallery: %s did not render\n" % name)
            return 1
        print("  %-12s %s  %.2f s" % (name, os.path.join(args.out, image), seconds))
        width, height = png_size(os.path.join(args.out, image))
        # The full-size picture behind the page's one.
        full_image = name + "-full.png"
        full_size = args.full_size or "%dx%d" % (3 * width, 3 * height)
        full = ([from_root(args.zkhost), "render", from_root(path),
                 "-o", from_root(os.path.join(args.out, full_image)), "--size", full_size] +
                samples + ["--jobs", str(args.jobs)])
        if args.modules:
            full += ["--modules", from_root(args.modules)]
        start = time.monotonic()
        result = subprocess.run(full, cwd=ROOT, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            sys.stderr.write(result.stderr)
            sys.stderr.write("gallery: %s's full image did not render\n" % name)
            return 1
        print("  %-12s %s  %.2f s" % ("", os.path.join(args.out, full_image),
                                      time.monotonic() - start))
        # A scene whose objects deform is also shown moving: two seconds as
        # an animated WebP.
        animation = None
        if any(obj.get("deformers") for obj in scene.get("objects", [])):
            webp = name + ".webp"
            frames = ([from_root(args.zkhost), "render", from_root(path), "--frames",
                       ANIMATION_FRAMES, "-o", from_root(os.path.join(args.out, webp))] + size +
                      ["--samples", str(ANIMATION_SAMPLES), "--jobs", str(args.jobs)])
            if args.modules:
                frames += ["--modules", from_root(args.modules)]
            start = time.monotonic()
            result = subprocess.run(frames, cwd=ROOT, stderr=subprocess.PIPE, text=True)
            if result.returncode != 0:
                sys.stderr.write(result.stderr)
                sys.stderr.write("gallery: %s's animation did not render\n" % name)
                return 1
            print("  %-12s %s  %.2f s" % ("", os.path.join(args.out, webp),
                                          time.monotonic() - start))
            animation = (webp, shlex.join(frames))
        entries.append((name, scene, text, image, seconds, shlex.join(command), width, height,
                        effect_rows(scene, args.zkhost, args.modules), animation,
                        (full_image, shlex.join(full))))

    page = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\">",
            "<title>Zelkor effects gallery</title>",
            "<style>body{font-family:sans-serif;background:#1d1d22;color:#ddd;margin:2em}"
            "section{margin-bottom:3em}img{border:1px solid #444;max-width:100%;height:auto}"
            "pre{background:#111;padding:1em;overflow:auto;max-height:20em;font-size:85%}"
            "th{text-align:left;padding:0 1em 0 0;font-weight:normal;color:#aaa}"
            "td{padding:0 1em 0 0;vertical-align:top}code{color:#9cf}a{color:#9cf}</style>"
            "</head><body>",
            "<h1>Zelkor effects gallery</h1>",
            "<p>Each picture shows an effect beside the same object without it, rendered by "
            "<code>zkhost render</code> with %d worker processes at %s; click a picture "
            "for the full image, rendered at %s. "
            "Each command runs as shown from the project root.</p>"
            % (args.jobs,
               html.escape("%s, %s" % (args.size or "the size its scene gives",
                                      "%d samples per pixel" % args.samples if args.samples
                                      else "the scene's samples per pixel")),
               html.escape(args.full_size or "three times that size"))]
    for name, scene, text, image, seconds, command, width, height, rows, animation, full in entries:
        page.append("<section><h2>%s</h2>" % html.escape(scene.get("title", name)))
        if "about" in scene:
            page.append("<p>%s</p>" % html.escape(scene["about"]))
        page.append("<a href=\"%s\"><img src=\"%s\" width=\"%d\" height=\"%d\" alt=\"%s\"></a>"
                    % (html.escape(full[0]), html.escape(image), width, height,
                       html.escape(scene.get("title", name))))
        if animation:
            page.append("<a href=\"%s\"><img src=\"%s\" width=\"%d\" height=\"%d\" alt=\"%s, "
                        "frames %s\"></a>"
                        % (html.escape(animation[0]), html.escape(animation[0]), width,
                           height, html.escape(scene.get("title", name)), ANIMATION_FRAMES))
        page.append("<table>")
        page.append("<tr><th>command</th><td><code>%s</code></td></tr>" % html.escape(command))
        page.append("<tr><th>full image</th><td><code>%s</code></td></tr>" % html.escape(full[1]))
        if animation:
            page.append("<tr><th>animation</th><td><code>%s</code></td></tr>"
                        % html.escape(animation[1]))
        page.append("<tr><th>frame</th><td>%s (the scene's), rendered in %.2f s</td></tr>"
                    % (html.escape(str(scene.get("frame", 0))), seconds))
        for obj, effects in rows:
            page.append("<tr><th>object \u201c%s\u201d</th><td>%s</td></tr>"
                        % (html.escape(obj),
                           "<br>".join(html.escape(e) for e in effects) or "no effect"))
        page.append("</table>")
        page.append("<details><summary>Scene file</summary><pre>%s</pre></details></section>"
                    % html.escape(text))
    page.append("</body></html>")
    with open(os.path.join(args.out, "index.html"), "w") as f:
        f.write("\n".join(page) + "\n")
    print("  page: %s" % os.path.join(args.out, "index.html"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
