#!/usr/bin/env python3
"""The gallery page as a reader uses it: every command on it runs as shown
from the project root and makes the picture (or animation) beside it;
every settings row has a label; each picture is shown at its size and
links to a full image of the full size, made by the command shown with it;
every deforming scene has its animation.  And no object shown for comparison (one without effects) lies in
another object's shadow.

    gallery_test.py --zkhost ZKHOST --work DIR
"""
import argparse
import copy
import html
import json
import os
import re
import shlex
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GALLERY = os.path.join(ROOT, "scenes", "gallery")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def read_png(path):
    """8-bit RGB PNG (as zkhost writes it) -> width, height, rows of bytes."""
    data = open(path, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, chunk = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            width, height = struct.unpack(">II", chunk[:8])
        elif kind == b"IDAT":
            idat += chunk
    raw, stride, rows, prev, i = zlib.decompress(idat), width * 3, [], bytearray(width * 3), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b = prev[x]
            c = prev[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def check_page(zkhost, work):
    out = os.path.join(work, "gallery")
    subprocess.run([sys.executable, os.path.join(GALLERY, "gallery.py"), "--zkhost", zkhost,
                    "--out", out, "--size", "64x32", "--full-size", "128x64", "--samples", "1",
                    "--jobs", "1"],
                   check=True, stdout=subprocess.DEVNULL)
    page = open(os.path.join(out, "index.html")).read()
    sections = page.split("<section>")[1:]
    animated = []
    if len(sections) != len([f for f in os.listdir(GALLERY) if f.endswith(".json")]):
        fail("the page has %d sections" % len(sections))
    for section in sections:
        title = re.search(r"<h2>(.*?)</h2>", section).group(1)
        # The picture at its size, linking to the full picture.
        link = re.search(r'<a href="([^"]+)"><img src="([^"]+)" width="(\d+)" height="(\d+)"',
                         section)
        if not link or link.group(1) == link.group(2):
            fail("%s: the picture links to no full image" % title)
            continue
        image = os.path.join(out, html.unescape(link.group(2)))
        width, height, _ = read_png(image)
        if (int(link.group(3)), int(link.group(4))) != (width, height) or (width, height) != (64, 32):
            fail("%s: shown at %sx%s, the image is %dx%d"
                 % (title, link.group(3), link.group(4), width, height))
        full_image = os.path.join(out, html.unescape(link.group(1)))
        if read_png(full_image)[:2] != (128, 64):
            fail("%s: the full image is %dx%d" % ((title,) + read_png(full_image)[:2]))
        full = re.search(r"<tr><th>full image</th><td><code>(.*?)</code>", section)
        if not full:
            fail("%s: no command for the full image" % title)
        else:
            before = open(full_image, "rb").read()
            os.remove(full_image)
            subprocess.run(shlex.split(html.unescape(full.group(1))), cwd=ROOT, capture_output=True)
            if not os.path.exists(full_image) or open(full_image, "rb").read() != before:
                fail("%s: the full image's command does not make the full image" % title)
        # Every row labelled, every option named.
        for label, value in re.findall(r"<tr><th>(.*?)</th><td>(.*?)</td></tr>", section):
            if not label.strip() or "\u201c\u201d" in label:
                fail("%s: a settings row without a label: %s" % (title, value))
            if re.search(r"(^|: |, |<br>) ?= ", html.unescape(value)):
                fail("%s: an option without a name: %s" % (title, value))
        # The command, run as shown from the project root, makes the same picture.
        command = re.search(r"<tr><th>command</th><td><code>(.*?)</code>", section)
        if not command:
            fail("%s: no command" % title)
            continue
        before = open(image, "rb").read()
        os.remove(image)
        result = subprocess.run(shlex.split(html.unescape(command.group(1))), cwd=ROOT,
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail("%s: the command fails: %s" % (title, result.stderr.strip()))
        elif not os.path.exists(image) or open(image, "rb").read() != before:
            fail("%s: the command does not make the picture shown" % title)
        # A deforming scene's animation: its command too makes what is shown.
        animation = re.search(r"<tr><th>animation</th><td><code>(.*?)</code>", section)
        shown = re.search(r'<a href="([^"]+\.webp)"><img src="\1"', section)
        if bool(animation) != bool(shown):
            fail("%s: an animation without its command, or the other way" % title)
            continue
        if not animation:
            continue
        animated.append(title)
        webp = os.path.join(out, html.unescape(shown.group(1)))
        before = open(webp, "rb").read()
        os.remove(webp)
        result = subprocess.run(shlex.split(html.unescape(animation.group(1))), cwd=ROOT,
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail("%s: the animation's command fails: %s" % (title, result.stderr.strip()))
        elif not os.path.exists(webp) or open(webp, "rb").read() != before:
            fail("%s: the animation's command does not make the animation shown" % title)
    # Deform's wave and ORVEL's stretching sphere move.
    deforming = [f for f in os.listdir(GALLERY) if f.endswith(".json") and any(
        o.get("deformers") for o in json.load(open(os.path.join(GALLERY, f))).get("objects", []))]
    if len(animated) != len(deforming) or len(animated) < 2:
        fail("animations for %r, deforming scenes %r" % (animated, deforming))


def render(zkhost, scene, work, name):
    path = os.path.join(work, name + ".json")
    with open(path, "w") as f:
        json.dump(scene, f)
    png = os.path.join(work, name + ".png")
    subprocess.run([zkhost, "render", path, "-o", png, "--size", "160x80", "--quiet"], check=True)
    return read_png(png)[2]


def without_shadows(scene):
    scene = copy.deepcopy(scene)
    for light in scene.get("lights", []):
        light["shadows"] = False
    return scene


def check_shadows(zkhost, work):
    for name in sorted(f[:-5] for f in os.listdir(GALLERY) if f.endswith(".json")):
        with open(os.path.join(GALLERY, name + ".json")) as f:
            scene = json.load(f)
        # Object files are found beside the scene; the copies live elsewhere.
        for obj in scene.get("objects", []):
            geometry = obj.get("geometry", {})
            if "file" in geometry and not os.path.isabs(geometry["file"]):
                geometry["file"] = os.path.join(GALLERY, geometry["file"])
        full = render(zkhost, scene, work, name)
        full_unshadowed = render(zkhost, without_shadows(scene), work, name + "-noshadow")
        empty = render(zkhost, dict(scene, objects=[]), work, name + "-empty")
        for obj in scene["objects"]:
            if obj.get("shaders") or obj.get("displacement"):
                continue
            alone_scene = dict(scene, objects=[obj])
            alone = render(zkhost, alone_scene, work, name + "-alone")
            alone_unshadowed = render(zkhost, without_shadows(alone_scene), work,
                                      name + "-alone-noshadow")
            shown = shadowed = 0
            for y in range(len(full)):
                for x in range(0, len(full[y]), 3):
                    def total(rows):
                        return sum(rows[y][x:x + 3])
                    if abs(total(alone) - total(empty)) <= 6:
                        continue  # not this object
                    # Something else in front (or seen in it): not a shadow question.
                    if abs(total(full_unshadowed) - total(alone_unshadowed)) > 6:
                        continue
                    shown += 1
                    darkening = total(full_unshadowed) - total(full)
                    own = total(alone_unshadowed) - total(alone)
                    if darkening - own > 30:
                        shadowed += 1
            if shadowed > max(2, shown // 200):
                fail("%s: %d of %d pixels of \u201c%s\u201d lie in another object's shadow"
                     % (name, shadowed, shown, obj["name"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zkhost", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    check_page(args.zkhost, args.work)
    check_shadows(args.zkhost, args.work)
    if failures:
        return 1
    print("gallery: page and scenes as promised")
    return 0


if __name__ == "__main__":
    sys.exit(main())
