#!/usr/bin/env python3
"""Renders every gallery scene with `zkhost render` and writes a page that
shows each image beside its scene file and the settings it was rendered
with.  Used by scripts/demo:

    gallery.py --zkhost build/linux/host/zkhost --out out [--size WxH]
               [--samples K] [--jobs J]
"""
import argparse
import glob
import html
import json
import os
import subprocess
import sys
import time


# Two seconds at the renderer's 30 frames a second.
ANIMATION_FRAMES = "0:59"
# Sixty frames cost sixty stills; fewer samples keep the gallery quick,
# and motion hides the difference.
ANIMATION_SAMPLES = 2


def shader_settings(scene):
    """Per object: its displacement and shaders with the options they set."""
    rows = []
    for obj in scene.get("objects", []):
        parts = []
        if "displacement" in obj:
            d = obj["displacement"]
            parts.append(("%s (%s)" % (d["server"], d["module"]), d.get("options", {})))
        for s in obj.get("shaders", []):
            parts.append(("%s (%s)" % (s["server"], s["module"]), s.get("options", {})))
        rows.append((obj.get("name", "?"), parts))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zkhost", required=True)
    parser.add_argument("--out", default="out")
    parser.add_argument("--size", default="480x240")
    parser.add_argument("--samples", type=int, default=4)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--modules")
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(args.out, exist_ok=True)
    entries = []
    for path in sorted(glob.glob(os.path.join(here, "*.json"))):
        name = os.path.splitext(os.path.basename(path))[0]
        with open(path) as f:
            text = f.read()
        scene = json.loads(text)
        image = name + ".png"
        command = [args.zkhost, "render", path, "-o", os.path.join(args.out, image),
                   "--size", args.size, "--samples", str(args.samples), "--jobs", str(args.jobs)]
        if args.modules:
            command += ["--modules", args.modules]
        start = time.monotonic()
        result = subprocess.run(command, stderr=subprocess.PIPE, text=True)
        seconds = time.monotonic() - start
        if result.returncode != 0:
            sys.stderr.write(result.stderr)
            sys.stderr.write("gallery: %s did not render\n" % name)
            return 1
        print("  %-12s %s  %.2f s" % (name, os.path.join(args.out, image), seconds))
        # A scene whose objects deform is also shown moving: two seconds as
        # an animated WebP.
        animation = None
        if any(obj.get("deformers") for obj in scene.get("objects", [])):
            animation = name + ".webp"
            frames = [args.zkhost, "render", path, "--frames", ANIMATION_FRAMES, "-o",
                      os.path.join(args.out, animation), "--size", args.size,
                      "--samples", str(ANIMATION_SAMPLES), "--jobs", str(args.jobs)]
            if args.modules:
                frames += ["--modules", args.modules]
            start = time.monotonic()
            result = subprocess.run(frames, stderr=subprocess.PIPE, text=True)
            if result.returncode != 0:
                sys.stderr.write(result.stderr)
                sys.stderr.write("gallery: %s's animation did not render\n" % name)
                return 1
            print("  %-12s %s  %.2f s" % ("", os.path.join(args.out, animation),
                                          time.monotonic() - start))
        entries.append((name, scene, text, image, seconds, animation))

    page = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\">",
            "<title>Zelkor effects gallery</title>",
            "<style>body{font-family:sans-serif;background:#1d1d22;color:#ddd;margin:2em}"
            "section{margin-bottom:3em}img{border:1px solid #444;image-rendering:auto}"
            "pre{background:#111;padding:1em;overflow:auto;max-height:20em;font-size:85%}"
            "td{padding:0 1em 0 0;vertical-align:top}code{color:#9cf}</style></head><body>",
            "<h1>Zelkor effects gallery</h1>",
            "<p>Each picture shows an effect beside the same object without it, rendered by "
            "<code>zkhost render</code> at %s with %d samples per pixel and %d worker "
            "processes.</p>" % (html.escape(args.size), args.samples, args.jobs)]
    for name, scene, text, image, seconds, animation in entries:
        page.append("<section><h2>%s</h2>" % html.escape(scene.get("title", name)))
        if "about" in scene:
            page.append("<p>%s</p>" % html.escape(scene["about"]))
        page.append("<img src=\"%s\" alt=\"%s\">" % (html.escape(image), html.escape(name)))
        if animation:
            page.append("<img src=\"%s\" alt=\"%s, frames %s\">"
                        % (html.escape(animation), html.escape(name), ANIMATION_FRAMES))
            page.append("<p>Animation: <code>zkhost render scenes/gallery/%s.json --frames %s "
                        "-o %s --size %s --samples %d</code>.</p>"
                        % (html.escape(name), ANIMATION_FRAMES, html.escape(animation),
                           html.escape(args.size), ANIMATION_SAMPLES))
        page.append("<p>Settings: <code>zkhost render scenes/gallery/%s.json --size %s "
                    "--samples %d --jobs %d</code>, frame %s, %.2f s.</p>"
                    % (html.escape(name), html.escape(args.size), args.samples, args.jobs,
                       html.escape(str(scene.get("frame", 0))), seconds))
        page.append("<table>")
        for obj, parts in shader_settings(scene):
            described = "; ".join(
                "%s %s" % (html.escape(server),
                           html.escape(json.dumps(options)) if options else "(defaults)")
                for server, options in parts) or "no effect"
            page.append("<tr><td>%s</td><td>%s</td></tr>" % (html.escape(obj), described))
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
