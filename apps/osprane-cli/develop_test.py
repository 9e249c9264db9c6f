#!/usr/bin/env python3
"""End-to-end checks of the develop commands through osprane-cli on a demo
library: a script of develop.set, develop.merge, a slider drag, a preset
made and applied, a version and paste onto the selection, each read back
with develop.get; undoing everything gives back the start settings; the
edits survive kill -9 of the driver; user presets are written to
presets.json.

usage: develop_test.py path/to/osprane-cli
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import cli_driver

CLI = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def Driver(args):
    return cli_driver.Driver(args, cli=CLI, check=check)


root = tempfile.mkdtemp(prefix="osprane-develop-")
try:
    lib = os.path.join(root, "Library")
    d = Driver(["--library", lib, "--seed-demo"])
    ids = [p["id"] for p in d.ok("catalog.query", {"filter": {}, "limit": 1000})["photos"]]
    check(len(ids) >= 4, "the demo library holds photos (%d)" % len(ids))
    a, b, c = ids[0], ids[1], ids[2]
    start = {i: d.ok("develop.get", {"id": i}) for i in ids}
    d.ok("library.select", {"ids": [a]})

    d.ok("develop.set", {"control": "light.exposure", "value": 7})
    check(d.ok("develop.get", {"id": a})["light"]["exposure"] == 5, "exposure 7 is stored as 5")
    d.ok("develop.merge", {"settings": {"light": {"contrast": 25}}, "label": "Script"})
    d.ok("develop.beginInteraction", {"label": "Shadows"})
    for v in range(1, 11):
        d.ok("develop.set", {"control": "light.shadows", "value": v * 3})
    d.ok("develop.endInteraction")
    state = d.ok("library.state")
    check(state["undo"] == "Shadows", "the drag is one undo step named Shadows: %s" % state["undo"])
    got = d.ok("develop.get", {"id": a})
    check(got["light"]["shadows"] == 30 and got["light"]["contrast"] == 25, "drag and merge stored: %s" % got["light"])
    created = d.ok("preset.create", {"name": "Bright Look", "groups": ["light"]})
    check(created["id"].startswith("user.") and created["id"].endswith(".bright-look"), "preset id %s" % created)
    d.ok("version.create", {"name": "Bright"})
    d.ok("develop.copy")
    d.ok("develop.paste", {"ids": [b, c]})
    check(d.ok("develop.get", {"id": b})["light"]["exposure"] == 5, "paste reaches photo b")
    d.ok("preset.apply", {"id": created["id"], "ids": [ids[3]], "amount": 50})
    check(abs(d.ok("develop.get", {"id": ids[3]})["light"]["exposure"] - start[ids[3]]["light"]["exposure"] -
              (5 - start[ids[3]]["light"]["exposure"]) / 2) < 1e-9, "the preset at 50 percent goes half way")
    reply = d.call("develop.set", {"control": "light.nothing", "value": 1})
    check(reply.get("ok") is False and "unknown control `light.nothing`" in json.dumps(reply), "unknown control refused")

    # Undo everything back to the start settings.
    for _ in range(200):
        if d.ok("library.state")["undo"] is None:
            break
        d.ok("edit.undo")
    for i in ids:
        check(d.ok("develop.get", {"id": i}) == start[i], "photo %d back to its start settings" % i)
    d.ok("edit.redo")
    d.ok("develop.set", {"control": "light.exposure", "value": -1.5})
    check(d.close() == 0, "the driver exits 0")
    with open(os.path.join(lib, "presets.json")) as f:
        presets = json.load(f)
    check(any(p["name"] == "Bright Look" for p in presets.get("user", [])), "the user preset is in presets.json")

    # kill -9 after an edit: it survives.
    d = Driver(["--library", lib])
    d.ok("library.select", {"ids": [c]})
    d.ok("develop.set", {"control": "color.vibrance", "value": 42})
    d.proc.send_signal(signal.SIGKILL)
    d.proc.wait(timeout=60)
    d = Driver(["--library", lib])
    check(d.ok("develop.get", {"id": c})["color"]["vibrance"] == 42, "the edit survives kill -9")
    check(d.ok("develop.get", {"id": a})["light"]["exposure"] == -1.5, "the earlier edit is kept")
    check(d.close() == 0, "the reopened driver exits 0")
finally:
    shutil.rmtree(root, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
