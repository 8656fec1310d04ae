#!/usr/bin/env python3
"""zkhost serve in headless Chromium, driven through the DevTools protocol:
every gallery scene's page shows each instance's panel as the module built
it; dragging Velvet's Fur Length re-renders and stores what `zkhost panel
--set` stores for the same value; Revert, Apply, Save and Export; Soft
Light's envelope editor; the frame slider and Play.  Screenshots of each
page go into --out.

    browser_test.py --zkhost Z --modules DIR --scenes scenes/gallery --out out

Exit status 77 (skipped) when Chromium or the websocket module is missing,
unless ZK_REQUIRE_BROWSER is set (scripts/test sets it: there the missing
browser is a failure, not a skip).
"""
import argparse
import glob
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time


def skip(why):
    """Skipped, or failed when the browser test is required."""
    if os.environ.get("ZK_REQUIRE_BROWSER"):
        print("failed: %s, and ZK_REQUIRE_BROWSER is set" % why)
        sys.exit(1)
    print("skipped: " + why)
    sys.exit(77)


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import cdp
except ImportError as missing:
    skip("%s (Debian: python3-websocket)" % missing)
from serve_support import Server, panel

SCALE = 1.5  # the page's pixels per panel pixel

CONTROLS_JS = """[...document.querySelectorAll('.instance')].map(b => ({
  id: +b.id.split('-')[1], object: b.dataset.object, kind: b.dataset.kind,
  index: +b.dataset.index, title: b.querySelector('.panel-title').textContent,
  state: JSON.parse(b.querySelector('.state').dataset.state),
  controls: [...b.querySelectorAll('.control')].map(c => {
    const range = c.querySelector('input[type=range]');
    return {type: c.dataset.type, label: c.dataset.label,
            x: parseFloat(c.style.left), y: parseFloat(c.style.top),
            minimum: range ? +range.min : null, maximum: range ? +range.max : null,
            items: [...c.querySelectorAll('option')].map(o => o.textContent),
            value: JSON.parse(c.dataset.value)};
  })}))"""

SETTLED_JS = """document.body.dataset.ready === '1' &&
  !Object.values(sending).some(e => e.busy || e.next !== null)"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class PageTest:
    def __init__(self, args, browser, scene):
        self.args, self.browser, self.scene = args, browser, scene
        # The gallery scenes' own image is 2:1; the page here is 4:3 by option.
        self.server = Server(args.zkhost, args.modules, scene, "--size", "320x240",
                             "--samples", "2", "--jobs", "2",
                             "--export", os.path.dirname(scene))

    def reference(self, obj, kind, index, *script):
        """`zkhost panel` on the instance as the page holds it: the file's
        options stored in its state (whose text keeps six decimals, so a
        colour channel may come back one lower, as after a save and load)."""
        z, m = self.args.zkhost, self.args.modules
        stored = panel(z, m, self.scene, obj, kind, index, "--cancel")["state"]
        return panel(z, m, self.scene, obj, kind, index, *script, state=stored)

    def open(self):
        self.browser.navigate(self.server.url)
        self.browser.wait_for("document.body && document.body.dataset.ready === '1'", "the page")
        self.wait_image()

    def wait_image(self, after=0):
        """Waits until the server's renders settle and the page shows the last."""
        status = self.server.settled(after)
        self.browser.wait_for("document.getElementById('image').dataset.serial == '%d'" %
                              status["serial"], "the image of pass %d" % status["serial"])
        return status

    def serial(self):
        return self.server.json("/api/status")["serial"]

    def instances(self):
        return self.browser.evaluate(CONTROLS_JS)

    def instance(self, obj, kind="shader", index=0):
        return next(i for i in self.instances()
                    if i["object"] == obj and i["kind"] == kind and i["index"] == index)

    def check_panels(self):
        """Each panel shows the controls the module built, where it put them."""
        shown = self.instances()
        check(shown, "no instance on the page")
        for inst in shown:
            ref = self.reference(inst["object"], inst["kind"], inst["index"], "--cancel")
            where = "%s: %s %d" % (os.path.basename(self.scene), inst["object"], inst["index"])
            check(inst["title"] == ref["title"], where + ": title %r" % inst["title"])
            check(len(inst["controls"]) == len(ref["controls"]), where + ": control count")
            for got, want in zip(inst["controls"], ref["controls"]):
                at = where + ": control %r" % want["label"]
                check(got["type"] == want["type"] and got["label"] == want["label"], at)
                check((got["x"], got["y"]) == (want["x"] * SCALE, want["y"] * SCALE),
                      at + ": at %r" % ((got["x"], got["y"]),))
                d = want["description"]
                if want["type"] == "MiniSliderControl":
                    check((got["minimum"], got["maximum"]) == (d["minimum"], d["maximum"]),
                          at + ": range")
                if want["type"] == "PopupControl":
                    check(got["items"] == d["items"], at + ": items")
                check(got["value"] == want["value"], at + ": value %r" % got["value"])
            check(inst["state"] == ref["state"], where + ": stored state")

    def control(self, label, obj):
        """Centre and bounds of a control's widget, with its instance and place."""
        return self.browser.evaluate("""(() => {
          const b = [...document.querySelectorAll('.instance')].find(b => b.dataset.object === %s);
          const c = [...b.querySelectorAll('.control')].find(c => c.dataset.label === %s);
          const w = c.querySelector('input[type=range]') || c.querySelector('button') ||
                    c.querySelector('select') || c.querySelector('input');
          w.scrollIntoView({block: 'center'});
          const r = w.getBoundingClientRect();
          return {left: r.left, top: r.top, width: r.width, height: r.height,
                  x: r.left + r.width / 2, y: r.top + r.height / 2,
                  instance: +c.dataset.instance, control: +c.dataset.control};
        })()""" % (json.dumps(obj), json.dumps(label)))

    def press_button(self, obj, selector):
        box = self.browser.evaluate("""(() => {
          const b = [...document.querySelectorAll('.instance')].find(b => b.dataset.object === %s);
          const e = b.querySelector(%s);
          e.scrollIntoView({block: 'center'});
          const r = e.getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        })()""" % (json.dumps(obj), json.dumps(selector)))
        self.browser.click(*box)

    def click_id(self, element_id):
        x, y = self.browser.evaluate("""(() => { const r = document.getElementById(%s)
          .getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"""
                                     % json.dumps(element_id))
        self.browser.click(x, y)

    def settle(self, before):
        self.browser.wait_for(SETTLED_JS, "the page's edits")
        return self.wait_image(before)

    def screenshot(self, name):
        os.makedirs(self.args.out, exist_ok=True)
        self.browser.evaluate("window.scrollTo(0, 0)")
        self.browser.screenshot(os.path.join(self.args.out, name))

    def stop(self):
        self.server.stop()


def velvet(test):
    """A drag re-renders; its state is `zkhost panel --set`'s; Revert,
    Apply, Save and Export."""
    obj, label = "Velvet", "Fur Length%"
    opening = test.instance(obj)["state"]
    _, image_before = test.server.request("/api/image")
    before = test.serial()
    c = test.control(label, obj)
    test.browser.drag(c["left"] + 0.5 * c["width"], c["y"], c["left"] + 0.85 * c["width"])
    released = time.monotonic()
    test.settle(before)
    print("velvet: full render on the page %.2f s after the drag ended" %
          (time.monotonic() - released))
    inst = test.instance(obj)
    value = next(k["value"] for k in inst["controls"] if k["label"] == label)
    check(value != 50, "the drag did not move the slider")
    ref = test.reference(obj, "shader", 0, "--set", "%s=%d" % (label, value))
    check(inst["state"] == ref["state"],
          "stored state %r, zkhost panel --set gives %r" % (inst["state"], ref["state"]))
    _, image_after = test.server.request("/api/image")
    check(image_after != image_before, "the image did not change")

    # Revert closes the same sitting with Cancel: the opening state is back.
    before = test.serial()
    test.press_button(obj, ".revert")
    test.settle(before)
    inst = test.instance(obj)
    check(inst["state"] == opening, "Revert left %r" % inst["state"])
    check(next(k["value"] for k in inst["controls"] if k["label"] == label) == 50,
          "Revert left the slider moved")

    # Drag again, Apply, then Save and Export.
    before = test.serial()
    c = test.control(label, obj)
    test.browser.drag(c["left"] + 0.5 * c["width"], c["y"], c["left"] + 0.2 * c["width"])
    test.settle(before)
    test.press_button(obj, ".apply")
    test.browser.wait_for("""[...document.querySelectorAll('.instance')]
      .find(b => b.dataset.object === 'Velvet').querySelector('.pending').textContent === ''""",
                          "Apply")
    inst = test.instance(obj)
    value = next(k["value"] for k in inst["controls"] if k["label"] == label)
    ref = test.reference(obj, "shader", 0, "--set", "%s=%d" % (label, value))
    check(inst["state"] == ref["state"], "Apply stored %r" % inst["state"])
    test.wait_image(0)
    test.click_id("save")
    test.browser.wait_for("document.getElementById('note').textContent.startsWith('saved')",
                          "Save")
    with open(test.scene) as f:
        saved = json.load(f)
    entry = next(o for o in saved["objects"] if o["name"] == obj)["shaders"][0]
    check(entry["state"] == inst["state"] and entry["options"].get(label) == value,
          "the saved scene holds %r" % entry)
    check(test.browser.evaluate("document.getElementById('note').textContent")
          == "saved " + test.scene, "Save folded options into the state")
    test.click_id("export")
    note = test.browser.wait_for("""(() => { const t = document.getElementById('note')
      .textContent; return t.startsWith('exported') ? t : ''; })()""", "Export")
    exported = note.split(" ", 1)[1]
    rendered = test.scene + ".render.png"
    subprocess.run([test.args.zkhost, "render", test.scene, "-o", rendered, "--size", "320x240",
                    "--samples", "2", "--modules", test.args.modules], check=True)
    with open(exported, "rb") as a, open(rendered, "rb") as b:
        check(a.read() == b.read(), "zkhost render of the saved scene differs from the page's")

    # A click on the picture probes that pixel as render --probe does.
    box = test.browser.evaluate("""(() => { const r = document.getElementById('image')
      .getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()""")
    # The velvet sphere is on the right.
    test.browser.click(box[0] + 0.75 * box[2], box[1] + 0.5 * box[3])
    pixel = test.browser.wait_for("document.getElementById('probe').dataset.pixel", "the probe")
    shown = test.browser.evaluate("document.getElementById('probe').dataset.text")
    probe = subprocess.run([test.args.zkhost, "render", test.scene, "--probe", pixel, "--size",
                            "320x240", "--samples", "2", "--modules", test.args.modules],
                           capture_output=True, text=True, check=True).stdout
    check(shown == probe, "the page's probe of %s: %r, render --probe: %r"
          % (pixel, shown[:300], probe[:300]))
    hits = json.loads(probe)["samples"][0]["hits"]
    check(hits and hits[0]["object"] == obj and hits[0]["shaders"],
          "the probe at %s missed the velvet sphere: %r" % (pixel, hits))


SHOWN_BYTES_JS = """(async () => {
  const bytes = new Uint8Array(await (await fetch(document.getElementById('image').src)).arrayBuffer());
  let text = ''; for (const b of bytes) text += String.fromCharCode(b); return btoa(text);
})()"""


def shown_bytes(test):
    """The PNG the page's picture shows, as the page fetched it."""
    import base64
    return base64.b64decode(test.browser.evaluate(SHOWN_BYTES_JS))


def render_file(test, out, *extra):
    subprocess.run([test.args.zkhost, "render", test.scene, "-o", out, "--samples", "2",
                    "--modules", test.args.modules] + list(extra), check=True)
    return out


def layout(test):
    """The picture fills the room beside the panels and stays in view while
    they scroll; the size choice renders what `render --size` gives."""
    # A short window, so that the panels need scrolling.
    test.browser.send("Emulation.setDeviceMetricsOverride", width=1400, height=600,
                      deviceScaleFactor=1, mobile=False)
    test.browser.evaluate("window.dispatchEvent(new Event('resize'))")
    box_js = """(() => { const r = document.getElementById('image').getBoundingClientRect();
      return [r.left, r.top, r.width, r.height]; })()"""
    box = test.browser.evaluate(box_js)
    check(box[2] > 320 and abs(box[2] / box[3] - 4 / 3) < 0.02,
          "the picture is %r, not filling the room at 4:3" % box)
    panels = test.browser.evaluate("""(() => { const p = document.getElementById('instances');
      p.scrollTop = p.scrollHeight; return [p.scrollTop, p.getBoundingClientRect().left]; })()""")
    check(panels[0] > 0 and panels[1] >= box[0] + box[2],
          "the panels do not scroll on their own beside the picture: %r" % panels)
    check(test.browser.evaluate(box_js) == box, "the picture moved when the panels scrolled")
    check(box[1] + box[3] <= 600, "the picture %r does not fit the window" % box)
    test.browser.send("Emulation.clearDeviceMetricsOverride")
    test.browser.evaluate("window.dispatchEvent(new Event('resize'))")
    before = test.serial()
    test.browser.evaluate("""(() => { const s = document.getElementById('size');
      s.value = '640x480'; s.dispatchEvent(new Event('change')); })()""")
    status = test.wait_image(before)
    check(status["size"] == [640, 480], "rendered at %r" % status["size"])
    with open(render_file(test, test.scene + ".640.png", "--size", "640x480"), "rb") as f:
        check(shown_bytes(test) == f.read(), "the page's 640x480 picture differs from render's")
    before = test.serial()
    test.browser.evaluate("""(() => { const s = document.getElementById('size');
      s.value = '320x240'; s.dispatchEvent(new Event('change')); })()""")
    test.wait_image(before)


def channels(test):
    """Each channel view shows the PNG `render --channels` writes for it."""
    names = ["color", "diffuse", "luminosity", "specular", "mirror", "transparency", "stretch",
             "brush"]
    out = render_file(test, test.scene + ".channels.png", "--size", "320x240", "--channels",
                      ",".join(names))
    for name in names:
        test.browser.evaluate("""(() => { const s = document.getElementById('channel');
          s.value = %s; s.dispatchEvent(new Event('change')); })()""" % json.dumps(name))
        test.browser.wait_for("document.getElementById('image').dataset.channel === %s"
                              % json.dumps(name), "the %s view" % name)
        with open(out[:-4] + "." + name + ".png", "rb") as f:
            check(shown_bytes(test) == f.read(), "the page's %s view differs from render's" % name)
        check(test.browser.evaluate("document.getElementById('range').textContent").count("to"),
              "the %s view shows no range" % name)
        if name == "diffuse":
            test.screenshot("serve-channels.png")
    test.browser.evaluate("""(() => { const s = document.getElementById('channel');
      s.value = ''; s.dispatchEvent(new Event('change')); })()""")
    test.browser.wait_for("document.getElementById('image').dataset.channel === ''", "colour")


def compare(test):
    """Pin and split; a shader switched off renders as the scene without it
    and back on as before; the lighting row renders the scene's lights as
    render does and each other set-up differently."""
    import base64
    obj = "Velvet"
    present = shown_bytes(test)
    test.click_id("pin")
    test.browser.wait_for("!document.getElementById('pinned').hidden", "the pinned picture")
    before = test.serial()
    test.browser.evaluate("""(() => {
      const b = [...document.querySelectorAll('.instance')].find(b => b.dataset.object === %s);
      b.querySelector('.enabled').click(); })()""" % json.dumps(obj))
    test.wait_image(before)
    with open(test.scene) as f:
        without = json.load(f)
    del next(o for o in without["objects"] if o["name"] == obj)["shaders"][0]
    plain = test.scene + ".without.json"
    with open(plain, "w") as f:
        json.dump(without, f)
    out = test.scene + ".without.png"
    subprocess.run([test.args.zkhost, "render", plain, "-o", out, "--size", "320x240",
                    "--samples", "2",
                    "--modules", test.args.modules], check=True)
    with open(out, "rb") as f:
        check(shown_bytes(test) == f.read(), "the shader switched off is still in the picture")
    pinned = test.browser.evaluate("document.getElementById('pinned').src").split(",", 1)[1]
    check(base64.b64decode(pinned) == present, "the pinned picture is not the one pinned")
    check(test.browser.evaluate("document.getElementById('pinned').naturalWidth") == 320,
          "the pinned picture does not show")
    test.browser.evaluate("""(() => { const s = document.getElementById('split'); s.value = 30;
      s.dispatchEvent(new Event('input')); })()""")
    clip = test.browser.evaluate("document.getElementById('pinned').style.clipPath")
    check("70%" in clip, "the split at 30%% clips the pinned picture as %r" % clip)
    before = test.serial()
    test.browser.evaluate("""(() => {
      const b = [...document.querySelectorAll('.instance')].find(b => b.dataset.object === %s);
      b.querySelector('.enabled').click(); })()""" % json.dumps(obj))
    test.wait_image(before)
    check(shown_bytes(test) == present, "switched back on, the picture is not the one before")

    test.click_id("lighting-row")
    test.browser.wait_for("document.getElementById('lighting').dataset.ready === '1'",
                          "the lighting row", seconds=120)
    views = test.browser.evaluate("""[...document.querySelectorAll('#lighting figure')].map(f =>
      [f.dataset.name, f.querySelector('img').src.split(',')[1]])""")
    check([v[0] for v in views] == ["the scene's", "key from the left", "key from the right",
                                    "key from behind"], "lighting row %r" % [v[0] for v in views])
    small = render_file(test, test.scene + ".small.png", "--size", "160x120")
    with open(small, "rb") as f:
        check(base64.b64decode(views[0][1]) == f.read(),
              "the scene's lighting differs from render at 160x120")
    pictures = [v[1] for v in views]
    check(len(set(pictures)) == len(pictures), "two lighting set-ups look the same")
    # For the README: the shader off right of the split, on (pinned) left.
    before = test.serial()
    test.browser.evaluate("""(() => {
      const b = [...document.querySelectorAll('.instance')].find(b => b.dataset.object === %s);
      b.querySelector('.enabled').click();
      const s = document.getElementById('split'); s.value = 75;
      s.dispatchEvent(new Event('input')); })()""" % json.dumps(obj))
    test.wait_image(before)
    test.screenshot("serve-compare.png")


def saved_matches(test, what):
    """Save, then `zkhost render` of the saved file gives the page's picture."""
    test.wait_image(0)
    test.browser.evaluate("document.getElementById('note').textContent = ''")
    test.click_id("save")
    test.browser.wait_for("document.getElementById('note').textContent.startsWith('saved')",
                          "Save")
    with open(render_file(test, test.scene + ".saved.png", "--size", "320x240"), "rb") as f:
        check(shown_bytes(test) == f.read(), what + ": render of the saved scene differs")
    with open(test.scene) as f:
        return json.load(f)


def camera_and_lights(test):
    """An orbit drag moves the camera and the picture, Save keeps it, Reset
    brings it back; a light edit and a light drag change the picture and
    are saved."""
    with open(test.scene) as f:
        original = json.load(f)
    start = shown_bytes(test)
    box = test.browser.evaluate("""(() => { const r = document.getElementById('image')
      .getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()""")
    before = test.serial()
    test.browser.drag(box[0] + 0.5 * box[2], box[1] + 0.5 * box[3], box[0] + 0.7 * box[2])
    test.browser.wait_for("!cameraBusy", "the camera")
    test.wait_image(before)
    check(shown_bytes(test) != start, "the orbit drag left the picture as it was")
    # Save camera writes the camera alone: every other byte of the file as
    # it was, also a note added to the file meanwhile.
    with open(test.scene) as f:
        text = f.read()
    text = text.replace("{", '{"_note": "typed   by hand",\n', 1)
    with open(test.scene, "w") as f:
        f.write(text)
    test.click_id("camera-save")
    test.browser.wait_for("document.getElementById('note').textContent.startsWith('saved the "
                          "camera')", "Save camera")
    with open(test.scene) as f:
        written = f.read()
    at = text.index('"camera"')
    start_of_value = text.index("{", at)
    _, end = json.JSONDecoder().raw_decode(text, start_of_value)
    tail = len(text) - end
    check(written[:start_of_value] == text[:start_of_value] and written[-tail:] == text[end:]
          and json.loads(written[start_of_value:-tail]) == test.browser.evaluate("camera"),
          "Save camera wrote %r" % written[:400])
    saved = saved_matches(test, "orbit")
    check(saved["camera"]["position"] != original["camera"]["position"] and
          saved["camera"]["target"] == original["camera"]["target"],
          "the orbit saved the camera %r" % saved["camera"])
    check(test.browser.evaluate("document.getElementById('probe').hidden"),
          "the drag probed a pixel")
    before = test.serial()
    test.click_id("camera-reset")
    test.browser.wait_for("!cameraBusy", "the camera")
    test.wait_image(before)
    check(shown_bytes(test) == start, "Reset did not bring the picture back")

    # The light's intensity, typed in.
    before = test.serial()
    test.browser.evaluate("""(() => { const i = document.querySelector('.light .intensity');
      i.value = 0.4; i.dispatchEvent(new Event('change', {bubbles: true})); })()""")
    test.browser.wait_for("!lightsBusy", "the light")
    test.wait_image(before)
    check(shown_bytes(test) != start, "the light edit left the picture as it was")
    saved = saved_matches(test, "light edit")
    light = saved["lights"][0]
    check(light["intensity"] == 0.4 and light["direction"] == original["lights"][0]["direction"]
          and "position" not in light, "the light edit saved %r" % light)
    # A drag moving the light turns its direction.
    test.browser.evaluate("""(() => { const m = document.getElementById('drag-mode');
      m.value = 'light:0'; })()""")
    before = test.serial()
    test.browser.drag(box[0] + 0.5 * box[2], box[1] + 0.5 * box[3], box[0] + 0.3 * box[2])
    test.browser.wait_for("!lightsBusy", "the light")
    test.wait_image(before)
    saved = saved_matches(test, "light drag")
    check(saved["lights"][0]["direction"] != original["lights"][0]["direction"],
          "the light drag saved %r" % saved["lights"][0])


def saved_lighting(test):
    """The present lights saved as a set-up: the lighting row shows it as
    the scene's own, Save writes it (render ignores it), a click on a view
    takes its lights, and Remove drops it."""
    import base64
    test.browser.evaluate("document.getElementById('lighting-name').value = 'mine'")
    test.click_id("lighting-save")
    test.browser.wait_for("document.getElementById('note').textContent === 'saved lighting mine'",
                          "the saved set-up")
    test.browser.wait_for("""document.getElementById('lighting').dataset.ready === '1' &&
      !!document.querySelector('#lighting figure[data-name="mine"]')""", "the lighting row",
                          seconds=120)
    views = test.browser.evaluate("""[...document.querySelectorAll('#lighting figure')].map(f =>
      [f.dataset.name, f.dataset.saved, f.querySelector('img').src.split(',')[1]])""")
    check([v[:2] for v in views][-1] == ["mine", "1"], "lighting row %r" % [v[:2] for v in views])
    check(base64.b64decode(views[-1][2]) == base64.b64decode(views[0][2]),
          "the saved set-up differs from the scene's lights it was saved from")
    lights = test.browser.evaluate("lights")
    saved = saved_matches(test, "saved lighting")
    check(saved["lightings"] == {"mine": lights}, "saved %r" % saved.get("lightings"))
    # A click on another set-up's view takes its lights.
    before = test.serial()
    test.browser.evaluate(
        """document.querySelector('#lighting figure[data-name="key from the left"] img')
      .click()""")
    test.browser.wait_for("!lightsBusy", "the lights")
    test.wait_image(before)
    check(test.browser.evaluate("lights") != lights, "the view's lights were not taken")
    test.browser.evaluate(
        """document.querySelector('#lighting figure[data-name="mine"] .remove').click()""")
    test.browser.wait_for("document.getElementById('note').textContent === 'removed lighting mine'",
                          "the removal")
    saved = saved_matches(test, "lighting removed")
    check("lightings" not in saved, "Remove left %r" % saved.get("lightings"))


def bring_in(test):
    """A model file beside the scene becomes an object: the picture shows
    it, Save writes it; a name outside the folder is refused."""
    start = shown_bytes(test)
    test.browser.evaluate("listModels()")
    files = test.browser.evaluate("[...document.getElementById('models').options].map(o => o.value)")
    check("cube.obj" in files, "the model list is %r" % files)
    refused = test.browser.evaluate("""api('/api/add-model', {file: '../cube.obj'})
      .then(() => '', (e) => e.message)""")
    check("no model file" in refused, "a path outside the folder gave %r" % refused)
    before = test.serial()
    test.browser.evaluate("document.getElementById('models').value = 'cube.obj'")
    test.click_id("add-model")
    test.browser.wait_for("document.getElementById('note').textContent.startsWith('brought in')",
                          "bringing in the model")
    test.wait_image(before)
    check(shown_bytes(test) != start, "the model brought in is not in the picture")
    saved = saved_matches(test, "model brought in")
    added = saved["objects"][-1]
    check(added["name"] == "cube" and added["geometry"] == {"type": "obj", "file": "cube.obj"},
          "saved %r" % added)
    # Framed: the cube (edge 2, about the origin) centred on the camera's
    # target, its bounds half the view's height across.
    camera = saved["camera"]
    distance = math.dist(camera["position"], camera.get("target", [0, 0, 0]))
    half = distance * math.tan(math.radians(camera["fov"]) / 2)
    check(added["position"] == camera.get("target", [0, 0, 0]) and
          abs(added["scale"] * math.sqrt(12) - half) < 1e-3 * half,
          "the cube is not framed: %r" % added)

    # Uploaded: a model from elsewhere, written beside the scene by Save.
    elsewhere = tempfile.mkdtemp(prefix="zkserve-upload-")
    try:
        ring = os.path.join(elsewhere, "ring.obj")
        with open(ring, "w") as f:
            f.write("v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                    "v -0.5 -0.5 0\nv 0.5 -0.5 0\nv 0.5 0.5 0\nv -0.5 0.5 0\n"
                    "f 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n")
        document = test.browser.send("DOM.getDocument")["root"]["nodeId"]
        node = test.browser.send("DOM.querySelector", nodeId=document,
                                 selector="#upload-file")["nodeId"]
        test.browser.send("DOM.setFileInputFiles", files=[ring], nodeId=node)
        start = shown_bytes(test)
        before = test.serial()
        test.click_id("upload")
        test.browser.wait_for("document.getElementById('note').textContent.startsWith('uploaded')",
                              "the upload")
        test.wait_image(before)
        check(shown_bytes(test) != start, "the uploaded model is not in the picture")
        saved = saved_matches(test, "model uploaded")
        added = saved["objects"][-1]
        check(added["name"] == "ring" and added["geometry"] == {"type": "obj", "file": "ring.obj"}
              and "scale" in added, "saved %r" % added)
        with open(ring, "rb") as a, open(os.path.join(os.path.dirname(test.scene), "ring.obj"),
                                         "rb") as b:
            check(a.read() == b.read(), "Save did not write the uploaded model beside the scene")
    finally:
        shutil.rmtree(elsewhere, ignore_errors=True)


def deform_panel(test):
    """A slider's number stays clear of the control beside it."""
    overlap = test.browser.evaluate("""(() => {
      const out = [];
      for (const panel of document.querySelectorAll('.panel')) {
        const boxes = [...panel.querySelectorAll('.control')].map(c => ({
          label: c.dataset.label, parts: [...c.querySelectorAll('input, .num, .swatch')]
            .map(e => e.getBoundingClientRect())}));
        for (const a of boxes) for (const b of boxes) if (a !== b)
          for (const r of a.parts) for (const q of b.parts)
            if (r.left < q.right - 1 && q.left < r.right - 1 && r.top < q.bottom - 1 &&
                q.top < r.bottom - 1) out.push([a.label, b.label]);
      }
      return out; })()""")
    check(not overlap, "controls cover each other: %r" % overlap)
    frames(test)


def softlight(test):
    """The envelope button opens the key editor; its keys reach the module
    as `zkhost panel --envelope` gives them; removal survives Revert."""
    obj = "Soft 40"
    opening = test.instance(obj)["state"]
    c = test.control("E", obj)
    test.browser.click(c["x"], c["y"])
    test.browser.wait_for("document.getElementById('editor').open", "the envelope editor")
    # Cancel in the editor changes nothing.
    test.click_id("editor-cancel")
    check(test.instance(obj)["state"] == opening, "a cancelled editor changed the state")
    before = test.serial()
    test.browser.click(c["x"], c["y"])
    test.browser.wait_for("document.getElementById('editor').open", "the envelope editor")
    test.browser.evaluate("""(() => {
      const rows = document.querySelectorAll('#editor-keys tr');
      rows[0].querySelector('.time').value = 0; rows[0].querySelector('.value').value = 0.2;
      document.getElementById('editor-add').click();
      const last = document.querySelectorAll('#editor-keys tr')[1];
      last.querySelector('.time').value = 1; last.querySelector('.value').value = 0.8;
    })()""")
    test.click_id("editor-ok")
    test.settle(before)
    inst = test.instance(obj)
    button = next(k for k in inst["controls"] if k["label"] == "E")
    check(button["value"] == 1, "the envelope button is not on")
    ref = test.reference(obj, "shader", 0, "--press", "E", "--envelope", "0:0.2,1:0.8")
    check(inst["state"] == ref["state"], "envelope state %r, expected %r" %
          (inst["state"], ref["state"]))
    # The editor opens on the keys just given; removing the envelope
    # survives Revert.
    test.browser.click(c["x"], c["y"])
    test.browser.wait_for("document.getElementById('editor').open", "the envelope editor")
    keys = test.browser.evaluate("""[...document.querySelectorAll('#editor-keys tr')].map(r =>
      [+r.querySelector('.time').value, +r.querySelector('.value').value])""")
    check(keys == [[0, 0.2], [1, 0.8]], "the editor shows %r" % keys)
    before = test.serial()
    test.click_id("editor-remove")
    test.settle(before)
    before = test.serial()
    test.press_button(obj, ".revert")
    test.settle(before)
    inst = test.instance(obj)
    check(inst["state"] == opening, "after removal and Revert: %r" % inst["state"])
    check(next(k for k in inst["controls"] if k["label"] == "E")["value"] == 0,
          "the envelope button stayed on")


def frames(test):
    """The frame slider renders the frame; Play steps through frames."""
    check(test.browser.evaluate("!document.getElementById('frames').hidden"),
          "no frame slider for a deforming scene")
    before = test.serial()
    test.browser.evaluate("""(() => { const s = document.getElementById('frame'); s.value = 12;
      s.dispatchEvent(new Event('input')); })()""")
    test.wait_image(before)
    test.browser.wait_for("document.getElementById('image').dataset.frame === '12'", "frame 12")
    test.click_id("play")
    test.browser.wait_for("+document.getElementById('image').dataset.frame >= 14", "Play")
    test.click_id("play")
    test.browser.wait_for("document.getElementById('play').textContent === 'Play'", "Stop")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zkhost", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--scenes", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    args = parser.parse_args()
    if not os.path.exists(args.chromium):
        skip("no %s (Debian: chromium)" % args.chromium)
    work = tempfile.mkdtemp(prefix="zkserve-test-")
    browser = cdp.Browser(args.chromium)
    special = {"velvet": [velvet, compare], "softlight": [softlight, camera_and_lights, saved_lighting], "deform": [layout, deform_panel],
               "orvel-stretch": [channels], "transparent": [bring_in]}
    # The scenes' folder beside the meshes' one, as in the source tree: a
    # scene names its model files relative to itself.
    gallery = os.path.join(work, "gallery")
    os.makedirs(gallery)
    meshes = os.path.join(args.scenes, "..", "meshes")
    shutil.copytree(meshes, os.path.join(work, "meshes"))
    try:
        for path in sorted(glob.glob(os.path.join(args.scenes, "*.json"))):
            name = os.path.splitext(os.path.basename(path))[0]
            scene = os.path.join(gallery, name + ".json")
            shutil.copy(path, scene)
            if name == "transparent":
                shutil.copy(os.path.join(meshes, "cube.obj"), gallery)
            test = PageTest(args, browser, scene)
            try:
                test.open()
                test.check_panels()
                test.screenshot("serve-%s.png" % name)
                for behaviour in special.get(name, []):
                    behaviour(test)
                print("ok: %s" % name)
            finally:
                test.stop()
    finally:
        browser.close()
        shutil.rmtree(work, ignore_errors=True)
    print("browser test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
