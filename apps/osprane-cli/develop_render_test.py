#!/usr/bin/env python3
"""End-to-end check of the develop commands through osprane-cli on real
files from ../shared/data (the colour-chart DNG and a camera JPEG): import,
edit with develop.set, develop.wb, develop.curve and crop.set, then the
driver's ui.render at native size must equal tools/render of the same file
with the develop.get answer as its settings, pixel for pixel; undoing every
edit gives back the import settings and the unedited picture.

usage: develop_render_test.py path/to/osprane-cli path/to/render
"""
import json
import os
import subprocess
import sys
import tempfile

import cli_driver

try:
    from PIL import Image, ImageChops
except ImportError:
    # The Debian interpreter carries python3-pil when another one is first
    # on the path.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("SKIP: PIL (python3-pil) is not installed")
    sys.exit(0)

CLI, RENDER = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.environ.get("OSPRANE_SHARED_DATA") or os.path.join(HERE, "..", "..", "..", "shared", "data")
FILES = ["dng/tinydng_colorchart.dng", "images/jpeg/mei_Canon_EOS_7D.jpg"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def Cli(lib):
    """One osprane-cli process over a library folder, one request a line."""
    return cli_driver.Driver(lib, cli=CLI, check=check, check_exit=True)


def reference(path, settings, out):
    """tools/render of the file with these settings: the picture."""
    settings_file = out + ".json"
    with open(settings_file, "w") as f:
        json.dump(settings, f)
    done = subprocess.run([RENDER, path, settings_file, out], capture_output=True, timeout=600)
    check(done.returncode == 0, "render %s: %s" % (path, done.stderr.decode()))
    return Image.open(out).convert("RGBA")


def same_as_reference(cli, photo, path, settings, work, name):
    ref = reference(path, settings, os.path.join(work, name + "-ref.png"))
    ours_path = os.path.join(work, name + "-ui.png")
    reply = cli.call_method("ui.render", {"id": photo, "size": max(ref.size), "path": ours_path})
    check(reply.get("ok"), "%s: ui.render: %s" % (name, reply.get("error")))
    answer = reply.get("result")
    if not answer:
        return
    check([answer["width"], answer["height"]] == list(ref.size),
          "%s: ui.render size %r, tools/render %r" % (name, [answer["width"], answer["height"]], ref.size))
    ours = Image.open(ours_path).convert("RGBA")
    if ours.size != ref.size:
        return
    extrema = ImageChops.difference(ours, ref).getextrema()
    worst = max(hi for _, hi in extrema)
    check(worst == 0, "%s: ui.render differs from tools/render by up to %d" % (name, worst))


def script(path, work, name):
    lib = os.path.join(work, name + "-lib")
    cli = Cli(lib)
    imported = cli.run("library.import", {"paths": [path], "mode": "add"})
    ids = (imported or {}).get("imported") or []
    check(len(ids) == 1, "%s: one photo imported (%r)" % (name, imported))
    if len(ids) != 1:
        cli.close()
        return
    photo = ids[0]
    cli.run("library.select", {"ids": [photo], "active": photo})
    start = cli.run("develop.get", {"id": photo})
    same_as_reference(cli, photo, path, start, work, name + "-start")

    cli.run("develop.set", {"values": {"light.exposure": 0.4, "light.contrast": 20, "color.vibrance": 15}})
    cli.run("develop.wb", {"mode": "custom", "temp": 5200, "tint": 6})
    cli.run("develop.curve", {"channel": "master", "points": [[0, 0.02], [0.5, 0.55], [1, 0.97]]})
    cli.run("crop.set", {"rect": [0.1, 0.05, 0.85, 0.9]})
    edited = cli.run("develop.get", {"id": photo})
    check(edited != start, "%s: the script changed the settings" % name)
    check(abs(edited["light"]["exposure"] - 0.4) < 1e-12, "%s: exposure stored" % name)
    check(edited["wb"]["temp"] == 5200 and edited["wb"]["mode"] == "custom", "%s: white balance stored" % name)
    same_as_reference(cli, photo, path, edited, work, name + "-edited")

    undone = 0
    while cli.call("edit.undo").get("ok") and undone < 20:
        undone += 1
        if cli.run("develop.get", {"id": photo}) == start:
            break
    back = cli.run("develop.get", {"id": photo})
    check(back == start, "%s: undo gives back the import settings" % name)
    same_as_reference(cli, photo, path, back, work, name + "-undone")
    cli.close()


def main():
    missing = [f for f in FILES if not os.path.exists(os.path.join(DATA, f))]
    if missing:
        print("SKIP: ../shared/data is not there (%s)" % ", ".join(missing))
        return 0
    with tempfile.TemporaryDirectory() as work:
        for f in FILES:
            script(os.path.join(DATA, f), work, os.path.splitext(os.path.basename(f))[0])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
