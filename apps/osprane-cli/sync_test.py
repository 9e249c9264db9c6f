#!/usr/bin/env python3
"""End-to-end check of devices, folder synchronisation, browsing, disk
folder operations, moving photos into a folder and finding missing photos
through osprane-cli, on real JPEGs from ../shared/data. The photos are put
into the library with the catalog tool and their file facts filled in by
relinking each to its own file.

usage: sync_test.py path/to/osprane-cli path/to/catalog
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

CLI, CATALOG = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.environ.get("OSPRANE_SHARED_DATA") or os.path.join(HERE, "..", "..", "..", "shared", "data")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def cli(lib, requests, env=None):
    lines = [json.dumps({"id": i, "method": "engine.execute", "params": {"command": c, "params": p}})
             for i, (c, p) in enumerate(requests, 1)]
    proc = subprocess.run([CLI, "--library", lib], input="\n".join(lines).encode() + b"\n", capture_output=True,
                          timeout=300, env=env)
    check(proc.returncode == 0, "osprane-cli exits 0 (%d: %s)" % (proc.returncode, proc.stderr.decode()[-2000:]))
    replies = [json.loads(line) for line in proc.stdout.decode().splitlines()]
    return {r.get("id"): r for r in replies}


def result(replies, n):
    return replies.get(n, {}).get("result")


def add_photos(lib, paths):
    adds = []
    for i, path in enumerate(paths, 1):
        adds.append(json.dumps({"op": "addPhoto", "photo": {
            "id": i, "source": {"type": "file", "path": path}, "file_name": os.path.basename(path),
            "format": "JPEG", "width": 1, "height": 1, "imported": "2020-01-01T00:00:00", "develop": {}}}))
    os.makedirs(lib, exist_ok=True)
    done = subprocess.run([CATALOG, "append", lib], input=("\n".join(adds) + "\n").encode(), capture_output=True)
    check(done.returncode == 0, "catalog append: %s" % done.stderr.decode())


def fill_facts(lib, paths):
    # Relinking a photo to its own file records the file's size, pixel size
    # and content hash.
    replies = cli(lib, [("photo.relink", {"id": i, "path": p}) for i, p in enumerate(paths, 1)])
    for i in range(1, len(paths) + 1):
        check(result(replies, i) is not None, "photo.relink %d: %s" % (i, replies.get(i)))


jpegs = os.path.join(DATA, "images", "jpeg")
if not os.path.isdir(jpegs):
    print("SKIP: shared sample files (../shared/data) are absent")
    sys.exit(0)
sources = [os.path.join(jpegs, n) for n in ("flower.png.im_q85_420.jpg", "flower.png.im_q85_444.jpg",
                                            "ljt_testimgint.jpg", "ljt_monkey12.jpg", "mei_Apple_iPhone_4.jpg")]
have_exiftool = shutil.which("exiftool") is not None

root = tempfile.mkdtemp(prefix="osprane-sync-e2e-")
shm = tempfile.mkdtemp(prefix="osprane-sync-e2e-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
try:
    # ---- Devices -----------------------------------------------------------
    media = os.path.join(root, "media")
    os.makedirs(os.path.join(media, "CARD", "DCIM", "100CANON"))
    os.makedirs(os.path.join(media, "USB", "Documents"))
    env = dict(os.environ, OSPRANE_DEVICE_ROOTS=media)
    lib = os.path.join(root, "Library")
    os.makedirs(lib)
    replies = cli(lib, [("library.devices", {})], env)
    check(result(replies, 1) == [{"name": "CARD", "path": os.path.join(media, "CARD", "DCIM"),
                                  "root": os.path.join(media, "CARD")}], "library.devices: %s" % replies.get(1))

    # ---- Folder synchronisation ---------------------------------------------
    trip = os.path.join(root, "Photos", "trip")
    os.makedirs(os.path.join(trip, "day1"))
    paths = [os.path.join(trip, "A.jpg"), os.path.join(trip, "day1", "B.jpg"), os.path.join(trip, "C.jpg")]
    for src, dst in zip(sources, paths):
        shutil.copyfile(src, dst)
    add_photos(lib, paths)
    fill_facts(lib, paths)
    shutil.copyfile(sources[3], os.path.join(trip, "day1", "D.jpg"))          # new
    os.rename(paths[1], os.path.join(trip, "day1", "B-renamed.jpg"))         # moved
    os.remove(paths[2])                                                       # missing
    if have_exiftool:
        subprocess.run(["exiftool", "-q", "-o", os.path.join(trip, "A.xmp"), "-XMP-xmp:Rating=4",
                        paths[0]], check=True)                                # metadata
    replies = cli(lib, [("folder.scanChanges", {"path": trip}),
                        ("folder.synchronize", {"path": trip, "scanned": True, "removeMissing": True,
                                                "readMetadata": True}),
                        ("library.missing", {}),
                        ("edit.undo", {}),
                        ("library.missing", {})])
    scan = result(replies, 1) or {}
    check([c["path"] for c in scan.get("new", [])] == [os.path.join(trip, "day1", "D.jpg")], "new: %s" % scan)
    check(scan.get("moved") == [{"id": 2, "from": paths[1], "to": os.path.join(trip, "day1", "B-renamed.jpg")}],
          "moved: %s" % scan.get("moved"))
    check(scan.get("missing") == [{"id": 3, "path": paths[2]}], "missing: %s" % scan.get("missing"))
    if have_exiftool:
        check(scan.get("metadata") == [{"id": 1, "path": paths[0]}], "metadata: %s" % scan.get("metadata"))
    check(scan.get("offline") is False and scan.get("duplicates") == 0, "scan: %s" % scan)
    report = result(replies, 2) or {}
    check(report.get("imported") == 1 and report.get("relinked") == 1 and report.get("removed") == 1,
          "folder.synchronize: %s" % replies.get(2))
    if have_exiftool:
        check(report.get("read") == 1, "sidecar read: %s" % report)
    check(result(replies, 3) == [], "nothing missing after synchronizing: %s" % replies.get(3))
    check(result(replies, 4) == {"undone": "Synchronize Folder"}, "edit.undo: %s" % replies.get(4))
    check(len(result(replies, 5) or []) == 2, "undo brings the missing photos back: %s" % replies.get(5))

    # ---- Browsing ---------------------------------------------------------
    browse = os.path.join(root, "Browse")
    os.makedirs(os.path.join(browse, "sub"))
    shutil.copyfile(sources[0], os.path.join(browse, "x.jpg"))
    shutil.copyfile(sources[1], os.path.join(browse, ".hidden.jpg"))
    shutil.copyfile(sources[2], os.path.join(browse, "sub", "y.jpg"))
    with open(os.path.join(browse, "notes.txt"), "w") as f:
        f.write("not a photo")
    replies = cli(lib, [("library.browse", {"path": browse + "/"}),
                        ("library.browse", {"path": browse, "subfolders": True}),
                        ("library.browse", {"path": browse})])
    first, second, third = (result(replies, n) or {} for n in (1, 2, 3))
    check(first.get("path") == browse and first.get("new") == 1 and first.get("photos") == 1,
          "library.browse: %s" % replies.get(1))
    check(second.get("new") == 1 and second.get("photos") == 2, "browse with subfolders: %s" % replies.get(2))
    check(third.get("new") == 0 and third.get("subfolders") is True, "browse keeps subfolders: %s" % replies.get(3))

    # ---- Disk folder operations ---------------------------------------------
    renamed = os.path.join(root, "Photos", "holiday")
    replies = cli(lib, [("folder.rename", {"path": trip, "name": "holiday"}),
                        ("library.missing", {}),
                        ("edit.undo", {})])
    check(result(replies, 1) == {"path": renamed, "relinked": 3}, "folder.rename: %s" % replies.get(1))
    check(result(replies, 3) == {"undone": "Rename Folder to \u201choliday\u201d"}, "undo: %s" % replies.get(3))
    check(os.path.isdir(trip) and not os.path.exists(renamed), "undo renamed the folder back on disk")
    replies = cli(lib, [("folder.create", {"parent": trip, "name": "new"}), ("edit.undo", {})])
    check(result(replies, 1) == {"path": os.path.join(trip, "new")}, "folder.create: %s" % replies.get(1))
    check(not os.path.exists(os.path.join(trip, "new")), "undo removed the created folder")

    # ---- Moving into a folder on another volume -----------------------------
    if shm is not None:
        a = paths[0]
        before = sha(a)
        replies = cli(lib, [("photo.moveToFolder", {"folder": shm, "ids": [1]}), ("edit.undo", {})])
        check(result(replies, 1) == {"moved": 1, "folder": shm}, "photo.moveToFolder: %s" % replies.get(1))
        check(os.path.exists(a) and sha(a) == before, "undo moved the file back with its bytes")
        replies = cli(lib, [("photo.moveToFolder", {"folder": shm, "ids": [1]})])
        moved = os.path.join(shm, "A.jpg")
        check(os.path.exists(moved) and sha(moved) == before and not os.path.exists(a),
              "the file is on the other volume and gone from its folder")
        shutil.move(moved, a)
        cli(lib, [("photo.relink", {"id": 1, "path": a})])
    else:
        print("note: /dev/shm is absent; moving across volumes not checked")

    # ---- Missing photos -----------------------------------------------------
    away = os.path.join(root, "Elsewhere")
    os.makedirs(os.path.join(away, "deep"))
    a = paths[0]
    shutil.move(a, os.path.join(away, "deep", "A.jpg"))
    replies = cli(lib, [("library.missing", {}), ("library.findMissing", {"folder": away})])
    check({"id": 1, "path": a} in (result(replies, 1) or []), "library.missing lists the photo: %s" % replies.get(1))
    found = (result(replies, 2) or {}).get("found", [])
    check({"id": 1, "from": a, "to": os.path.join(away, "deep", "A.jpg"), "by": "name"} in found,
          "library.findMissing by name: %s" % replies.get(2))
    shutil.move(os.path.join(away, "deep", "A.jpg"), os.path.join(away, "renamed.jpg"))
    replies = cli(lib, [("library.findMissing", {"folder": away})])
    found = (result(replies, 1) or {}).get("found", [])
    check({"id": 1, "from": os.path.join(away, "deep", "A.jpg"), "to": os.path.join(away, "renamed.jpg"),
           "by": "content"} in found, "library.findMissing by content: %s" % replies.get(1))
finally:
    shutil.rmtree(root, ignore_errors=True)
    if shm is not None:
        shutil.rmtree(shm, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
