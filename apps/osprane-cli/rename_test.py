#!/usr/bin/env python3
"""End-to-end check of renaming through osprane-cli: real files with XMP
sidecars in a real library, renamed by "{date}_{seq:3}" into names that are
already taken, then undone and redone; sha256sum before and after shows
every file's bytes under the expected name. The photos are put into the
library with the catalog tool, since the CLI has no import yet.

usage: rename_test.py path/to/osprane-cli path/to/catalog
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

CLI, CATALOG = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def sha256(folder):
    out = subprocess.run("sha256sum -- *", shell=True, cwd=folder, capture_output=True, check=True).stdout.decode()
    return {line.split(None, 1)[1].strip(): line.split()[0] for line in out.splitlines()}


def cli(lib, requests):
    lines = [json.dumps({"id": i, "method": "engine.execute", "params": {"command": c, "params": p}})
             for i, (c, p) in enumerate(requests, 1)]
    proc = subprocess.run([CLI, "--library", lib], input="\n".join(lines).encode() + b"\n", capture_output=True,
                          timeout=120)
    check(proc.returncode == 0, "osprane-cli exits 0 (%d: %s)" % (proc.returncode, proc.stderr.decode()))
    return [json.loads(line) for line in proc.stdout.decode().splitlines()]


if shutil.which("sha256sum") is None:
    print("SKIP: sha256sum is not installed")
    sys.exit(0)

root = tempfile.mkdtemp(prefix="osprane-rename-e2e-")
try:
    lib = os.path.join(root, "Library")
    photos = os.path.join(root, "Photos")
    os.makedirs(photos)
    files = {"IMG_1.jpg": "one", "IMG_1.xmp": "one's sidecar", "IMG_2.jpg": "two", "IMG_2.jpg.xmp": "two's sidecar",
             "IMG_3.jpg": "three", "IMG_3.XMP": "three's sidecar", "20240203_001.jpg": "taken",
             "20240203_002.jpg": "taken too", "20240203_002.jpg.xmp": "taken sidecar"}
    for name, text in files.items():
        with open(os.path.join(photos, name), "w") as f:
            f.write(text)
    adds = []
    for i in (1, 2, 3):
        adds.append(json.dumps({"op": "addPhoto", "photo": {
            "id": i, "source": {"type": "file", "path": os.path.join(photos, "IMG_%d.jpg" % i)},
            "file_name": "IMG_%d.jpg" % i, "format": "JPEG", "width": 10, "height": 10,
            "captured": "2024-02-03T1%d:00:00" % i, "imported": "2026-01-01T00:00:00", "develop": {}}}))
    os.makedirs(lib)
    appended = subprocess.run([CATALOG, "append", lib], input=("\n".join(adds) + "\n").encode(), capture_output=True)
    check(appended.returncode == 0, "catalog append: %s" % appended.stderr.decode())

    before = sha256(photos)
    replies = cli(lib, [("library.selectAll", {}), ("photo.rename", {"template": "{date}_{seq:3}", "ids": [1, 2, 3]})])
    check(replies[-1].get("result", {}).get("renamed") == 3, "photo.rename renames 3 photos: %s" % replies[-1])
    after = sha256(photos)
    expected = {"20240203_001.jpg": before["20240203_001.jpg"], "20240203_002.jpg": before["20240203_002.jpg"],
                "20240203_002.jpg.xmp": before["20240203_002.jpg.xmp"],
                "20240203_001-1.jpg": before["IMG_1.jpg"], "20240203_001-1.xmp": before["IMG_1.xmp"],
                "20240203_002-1.jpg": before["IMG_2.jpg"], "20240203_002-1.jpg.xmp": before["IMG_2.jpg.xmp"],
                "20240203_003.jpg": before["IMG_3.jpg"], "20240203_003.XMP": before["IMG_3.XMP"]}
    check(after == expected, "names after the rename: %s" % after)

    # Undo and redo in a later run of the CLI would have no undo history;
    # they run in one session with the rename.
    for name in list(os.listdir(photos)):
        os.remove(os.path.join(photos, name))
    for name, text in files.items():
        with open(os.path.join(photos, name), "w") as f:
            f.write(text)
    shutil.rmtree(lib)
    os.makedirs(lib)
    subprocess.run([CATALOG, "append", lib], input=("\n".join(adds) + "\n").encode(), capture_output=True, check=True)
    replies = cli(lib, [("library.selectAll", {}), ("photo.rename", {"template": "{date}_{seq:3}", "ids": [1, 2, 3]}),
                        ("edit.undo", {})])
    check(replies[-1].get("result") == {"undone": "Rename 3 Photos"}, "edit.undo: %s" % replies[-1])
    check(sha256(photos) == before, "undo restores every name")
    replies = cli(lib, [("library.selectAll", {}), ("photo.rename", {"template": "{date}_{seq:3}", "ids": [1, 2, 3]}),
                        ("edit.undo", {}), ("edit.redo", {})])
    check(replies[-1].get("result") == {"redone": "Rename 3 Photos"}, "edit.redo: %s" % replies[-1])
    check(sha256(photos) == expected, "redo repeats every name")

    # The library follows the files: its photos point at the new names.
    replies = cli(lib, [("library.selectAll", {}), ("photo.renamePreview", {"template": "{name}", "ids": [1, 2, 3]})])
    check("result" in replies[-1], "photo.renamePreview: %s" % replies[-1])
    names = sorted(p["from"] for p in replies[-1].get("result", []))
    check(names == ["20240203_001-1.jpg", "20240203_002-1.jpg", "20240203_003.jpg"], "stored names: %s" % names)

    tokens = cli(lib, [("photo.renameTokens", {})])[-1]["result"]
    check([t["example"] for t in tokens["tokens"]] ==
          ["IMG_0042", "0042", "1", "001", "20260114", "20260114_055848", "DCIM", "Canon EOS R5", "RF24-70mm F2.8",
           "400", "4", "Harbour", "Ona Ruv", "CR3"], "token examples for the sample photo")
finally:
    shutil.rmtree(root, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
