#!/usr/bin/env python3
"""End-to-end check of the mask commands through osprane-cli on a real JPEG
from ../shared/data: a brush mask painted with one stroke across the middle
and given exposure +2 makes the driver's ui.render brighter on the stroke
and leaves pixels far from it byte-identical; undo gives back the import
settings. Without the segmentation model an AI mask is refused with the
text naming the model folder, and the settings stay byte-equal with no
undo step.

usage: masks_test.py path/to/osprane-cli
"""
import json
import os
import sys
import tempfile

import cli_driver

try:
    from PIL import Image
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("SKIP: PIL (python3-pil) is not installed")
    sys.exit(0)

CLI = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.environ.get("OSPRANE_SHARED_DATA") or os.path.join(HERE, "..", "..", "..", "shared", "data")
PHOTO = "images/jpeg/mei_Canon_EOS_7D.jpg"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def Cli(lib, env):
    """One osprane-cli process over a library folder, one request a line."""
    return cli_driver.Driver(lib, cli=CLI, check=check, check_exit=True, env=env)


def render(cli, photo, path):
    """The driver's ui.render of the photo: the picture."""
    reply = cli.call_method("ui.render", {"id": photo, "size": 900, "path": path})
    check(reply.get("ok"), "ui.render: %s" % reply.get("error"))
    return Image.open(path).convert("RGB")


def luma(p):
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]


def main():
    path = os.path.join(DATA, PHOTO)
    if not os.path.exists(path):
        print("SKIP: ../shared/data is not there (%s)" % PHOTO)
        return 0
    with tempfile.TemporaryDirectory() as work:
        model_dir = os.path.join(work, "sam3")
        os.makedirs(model_dir)
        env = dict(os.environ)
        env["OSPRANE_SAM3_DIR"] = model_dir
        env["OSPRANE_CONFIG_DIR"] = os.path.join(work, "config")
        env.pop("OSPRANE_SAM3_REMOTE", None)
        env.pop("OSPRANE_SAM3_MIRRORS", None)
        cli = Cli(os.path.join(work, "lib"), env)
        imported = cli.run("library.import", {"paths": [path], "mode": "add"})
        ids = (imported or {}).get("imported") or []
        check(len(ids) == 1, "one photo imported (%r)" % imported)
        if len(ids) != 1:
            cli.close()
            return 1
        photo = ids[0]
        cli.run("library.select", {"ids": [photo], "active": photo})
        start = cli.run("develop.get", {"id": photo})
        base = render(cli, photo, os.path.join(work, "base.png"))

        # Without the model: the exact text naming the folder, nothing changed.
        status = cli.run("segment.model.status")
        check(status["installed"] is False and status["dir"] == model_dir, "status: %r" % status)
        expected = ("The SAM 3 model is not installed. Download it (about 3.4 GB, SAM License (Meta)) when Pellora "
                    "offers it, with `segment.model.download {\"acknowledged\": true}`, or put model.safetensors, "
                    "vocab.json and merges.txt in %s." % model_dir)
        state_before = cli.run("library.state")
        for command, params in [("mask.add", {"kind": "prompt", "text": "sky"}),
                                ("mask.add", {"kind": "object", "points": [[0.4, 0.5]]}),
                                ("segment.prepare", {})]:
            reply = cli.call(command, params)
            check(not reply.get("ok") and reply.get("error") == expected,
                  "%s %s without the model: %r" % (command, json.dumps(params), reply.get("error")))
        check(cli.run("develop.get", {"id": photo}) == start, "develop.get unchanged by refused AI masks")
        state_after = cli.run("library.state")
        check(state_after.get("undo") == state_before.get("undo"), "no undo step after refused AI masks (%r)" %
              state_after.get("undo"))
        check(cli.run("segment.model.cancel") == {"cancelled": False}, "cancel with nothing running")

        # A brush stroke across the middle with exposure +2.
        added = cli.run("mask.add", {"kind": "brush"})
        check(added == {"activeMask": 1}, "brush mask 1 (%r)" % added)
        stroke = cli.run("mask.brushStroke", {"points": [[0.02, 0.5], [0.5, 0.5], [0.98, 0.5]], "size": 0.05,
                                              "feather": 20})
        check(stroke == {"activeMask": 1, "connected": False}, "stroke answer %r" % stroke)
        cli.run("mask.adjust", {"values": {"exposure": 2}})
        edited = cli.run("develop.get", {"id": photo})
        check(edited["masks"][0]["adjust"]["exposure"] == 2, "exposure stored")
        after = render(cli, photo, os.path.join(work, "after.png"))
        check(after.size == base.size, "same render size")
        w, h = base.size
        brighter = sum(1 for x in range(w // 10, w - w // 10, 7)
                       if luma(after.getpixel((x, h // 2))) > luma(base.getpixel((x, h // 2))) + 1)
        check(brighter > 0.8 * len(range(w // 10, w - w // 10, 7)), "the stroke is brighter (%d)" % brighter)
        print("%d of %d samples along the stroke brighter, %dx%d" % (brighter, len(range(w // 10, w - w // 10, 7)),
                                                                   w, h))
        far = [(0, 0, w, h // 4), (0, h - h // 4, w, h)]
        for box in far:
            check(base.crop(box).tobytes() == after.crop(box).tobytes(), "pixels far from the stroke unchanged %r"
                  % (box,))

        # Undo every edit: the import settings again, and the same picture.
        for _ in range(10):
            if cli.run("develop.get", {"id": photo}) == start:
                break
            cli.run("edit.undo")
        check(cli.run("develop.get", {"id": photo}) == start, "undo gives back the import settings")
        back = render(cli, photo, os.path.join(work, "back.png"))
        check(back.tobytes() == base.tobytes(), "undone picture equals the first one")
        cli.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
