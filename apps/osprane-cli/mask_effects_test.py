#!/usr/bin/env python3
"""End-to-end checks of spots and mask effects through osprane-cli on a real
JPEG: spot.add then edit.undo gives back the settings; a Lightroom local
template imports as a mask effect; mask.exportEffects refuses an imported
original and its sidecar (their bytes unchanged); an export re-imports
equal; kill -9 of the driver in the middle of exports leaves every
.qveffect file whole (jq parses it) or absent.

usage: mask_effects_test.py path/to/osprane-cli
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import cli_driver

CLI = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "data"))
JPEG = os.path.join(DATA, "images", "jpeg", "flower.png.im_q85_420.jpg")
SOFTEN = os.path.join(DATA, "presets", "lrtemplate", "pedro_Soften_Skin.lrtemplate")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def Driver(args):
    """One osprane-cli process, one request a line."""
    return cli_driver.Driver(args, cli=CLI, check=check, stderr=subprocess.DEVNULL)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


if not os.path.isfile(JPEG) or not os.path.isfile(SOFTEN):
    print("SKIP: ../shared/data is absent (the flower JPEG and the Lightroom sample templates are needed)")
    sys.exit(0)

root = tempfile.mkdtemp(prefix="osprane-mask-effects-")
try:
    tree = os.path.join(root, "Photos")
    os.makedirs(tree)
    original = os.path.join(tree, "IMG_1.jpg")
    shutil.copyfile(JPEG, original)
    lib = os.path.join(root, "Library")
    d = Driver(["--library", lib])
    d.ok("library.import", {"paths": [tree], "mode": "add"})
    photos = d.ok("catalog.query", {"filter": {}, "limit": 10})["photos"]
    check(len(photos) == 1, "one photo imported: %r" % photos)
    pid = photos[0]["id"]
    d.ok("library.select", {"ids": [pid]})
    d.ok("photo.saveMetadataToFile", {"ids": [pid]})
    sidecars = [os.path.join(tree, n) for n in os.listdir(tree) if n.lower().endswith(".xmp")]
    check(len(sidecars) == 1, "the photo has a sidecar: %r" % os.listdir(tree))

    # spot.add then edit.undo restores the settings.
    start = d.ok("develop.get", {"id": pid})
    added = d.ok("spot.add", {"points": [[0.5, 0.5]], "size": 0.05})
    check(added == {"index": 0}, "spot.add answers its index: %r" % added)
    with_spot = d.ok("develop.get", {"id": pid})
    check(len(with_spot.get("spots", [])) == 1, "the spot is stored: %r" % with_spot.get("spots"))
    check(d.ok("library.state")["undo"] == "Remove", "the undo step is named Remove")
    d.ok("edit.undo")
    check(d.ok("develop.get", {"id": pid}) == start, "edit.undo restores the settings")

    # The Lightroom template imports as one effect.
    out = d.ok("mask.importEffects", {"path": SOFTEN})
    check([e["name"] for e in out["imported"]] == ["Soften Skin"], "Soften Skin imported: %r" % out)
    effects = d.ok("mask.effects")["effects"]
    check(len(effects) == 1 and effects[0]["adjust"]["clarity"] == -100 and effects[0]["adjust"]["sharpness"] == 25,
          "clarity and sharpness mapped: %r" % effects)

    # Exports onto the original or its sidecar are refused.
    targets = [original] + sidecars
    before = {p: sha256(p) for p in targets}
    for target in targets:
        reply = d.call("mask.exportEffects", {"path": target})
        check(reply.get("ok") is False, "exporting onto %s is refused: %r" % (target, reply))
    for target in targets:
        check(sha256(target) == before[target], "%s unchanged" % target)

    # An export re-imports equal.
    more = {"name": "Warm Glow", "group": "Tone", "favorite": True, "fields": ["temp", "tint"],
            "adjust": {"temp": 25, "tint": -5}, "brush": {"size": 0.1, "feather": 30, "flow": 60, "density": 90,
                                                          "auto_mask": True}, "extra": {"grain": 12}}
    with open(os.path.join(root, "more.qveffect"), "w") as f:
        json.dump(more, f)
    d.ok("mask.importEffects", {"path": os.path.join(root, "more.qveffect")})
    exported = d.ok("mask.exportEffects", {"path": os.path.join(root, "out", "all")})
    check(exported == {"count": 2, "path": os.path.join(root, "out", "all.qveffect")}, "export answer: %r" % exported)
    jq = subprocess.run(["jq", "-e", ".format == \"osprane.maskEffects\" and .version == 2 and (.effects | length) == 2",
                         exported["path"]], capture_output=True)
    check(jq.returncode == 0, "jq reads the exported file: %r" % jq.stdout)
    listed = d.ok("mask.effects")["effects"]
    check(d.close() == 0, "the driver exits 0")
    d = Driver(["--library", os.path.join(root, "Library2")])
    d.ok("mask.importEffects", {"path": exported["path"]})
    check(d.ok("mask.effects")["effects"] == listed, "the export re-imports equal")
    check(d.close() == 0, "the second driver exits 0")

    # kill -9 during exports: each file is whole or absent.
    outdir = os.path.join(root, "kills")
    os.makedirs(outdir)
    rng = random.Random(46)
    for round_ in range(20):
        d = Driver(["--library", lib])
        for i in range(30):
            d.send("mask.exportEffects", {"path": os.path.join(outdir, "e%d.qveffect" % (i % 5))})
        time.sleep(rng.uniform(0.05, 0.6))
        d.kill9()
        for name in os.listdir(outdir):
            if not name.endswith(".qveffect"):
                continue
            jq = subprocess.run(["jq", "-e", ".effects | length == 2", os.path.join(outdir, name)], capture_output=True)
            check(jq.returncode == 0, "round %d: %s is complete" % (round_, name))
    written = [n for n in os.listdir(outdir) if n.endswith(".qveffect")]
    check(len(written) > 0, "the killed drivers got as far as writing files: %r" % os.listdir(outdir))
finally:
    shutil.rmtree(root, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
