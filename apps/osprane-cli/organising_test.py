#!/usr/bin/env python3
"""End-to-end checks of the organising commands through osprane-cli on a
demo library: a scripted sequence of marks, turns, deletion, albums, stacks,
virtual copies and info edits, each checked in catalog.query and
photo.inspect; the exact undo steps; undoing everything back to the start;
and ratings surviving kill -9 of the driver.

usage: organising_test.py path/to/osprane-cli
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


def inspect_all(d, ids):
    return {i: d.ok("photo.inspect", {"id": i}) for i in ids}


root = tempfile.mkdtemp(prefix="osprane-organising-")
try:
    lib = os.path.join(root, "Library")
    d = Driver(["--library", lib, "--seed-demo"])
    listing = d.ok("catalog.query", {"filter": {}, "limit": 1000})
    ids = [p["id"] for p in listing["photos"]]
    check(len(ids) >= 8, "the demo library holds photos (%d)" % len(ids))
    a, b, c, e, f = ids[0], ids[1], ids[2], ids[3], ids[4]
    stats_before = d.ok("catalog.stats")
    albums_before = d.ok("albums.list")
    before = inspect_all(d, ids)
    check(d.ok("library.state")["undo"] is None, "a fresh driver has nothing to undo")

    steps = []

    def step(command, params, label, expect=None):
        result = d.ok(command, params)
        if label is not None:
            steps.append(label)
            state = d.ok("library.state")
            check(state["undo"] == label, "%s makes the undo step %r (got %r)" % (command, label, state["undo"]))
        if expect is not None:
            check(result == expect, "%s answers %s (got %s)" % (command, expect, result))
        return result

    # ---- Marks ----
    d.ok("library.select", {"ids": [a]})
    step("photo.rate", {"rating": 4, "advance": True}, "Set Rating", {"changed": 1})
    check(d.ok("library.state")["selection"]["ids"] != [a], "advance moves the selection on")
    step("photo.flag", {"flag": "pick", "ids": [b]}, "Set Flag", {"changed": 1})
    step("photo.cycleFlag", {"ids": [b]}, "Cycle Flag", {"changed": 1})
    step("photo.label", {"label": "Red", "ids": [c]}, "Set Color Label", {"changed": 1})
    marks = {p["id"]: p for p in d.ok("catalog.query", {"filter": {}, "limit": 1000})["photos"]}
    check(marks[a]["rating"] == 4, "catalog.query shows the rating")
    check(marks[b]["flag"] == "reject", "pick then cycle gives reject (got %r)" % marks[b]["flag"])
    check(marks[c]["label"] == "red", "catalog.query shows the label (got %r)" % marks[c]["label"])

    # ---- Turns ----
    step("photo.rotateRight", {"ids": [c]}, "Rotate Right", {"changed": 1})
    step("photo.flipHorizontal", {"ids": [c]}, "Flip", {"changed": 1})
    turned = d.ok("photo.inspect", {"id": c})
    check(turned["develop"]["orientation"] != before[c]["develop"]["orientation"], "the turn changes the orientation")
    check(turned["develop"]["crop"]["flip_h"] is True, "the flip sets flip_h")
    check(turned["history"][-2:] == ["Rotate", "Flip"], "history labels (got %r)" % turned["history"][-2:])

    # ---- Delete and restore ----
    step("photo.delete", {"ids": [e]}, "Delete", {"changed": 1})
    check(d.ok("photo.inspect", {"id": e})["deleted"] is True, "deleted")
    deleted_view = d.ok("catalog.query", {"filter": {"deleted": True}})
    check([p["id"] for p in deleted_view["photos"]] == [e], "Recently Deleted holds the photo")
    step("photo.restore", {"ids": [e]}, "Restore", {"changed": 1})
    check(d.ok("photo.inspect", {"id": e})["deleted"] is False, "restored")

    # ---- Albums ----
    made = step("album.create", {"name": "Trip"}, "New Album")
    trip = made["id"]
    step("album.addPhotos", {"id": trip, "ids": [a, b]}, "Add to Album", {"added": 2, "skipped": 0})
    other = step("album.create", {"name": "Spare"}, "New Album")["id"]
    step("album.addPhotos", {"id": other, "ids": [c]}, "Add to Album", {"added": 1, "skipped": 0})
    reordered = d.ok("album.reorder", {"id": trip})
    if reordered["changed"] > 0:
        steps.append("Reorder Album")
        check(d.ok("library.state")["undo"] == "Reorder Album", "reorder is one undo step")
    step("album.delete", {"id": other}, "Delete Album")
    check(d.ok("photo.inspect", {"id": a})["albums"].count(trip) == 1, "photo.inspect lists the album")
    smart = step("album.createSmart", {"name": "Fours", "rules": {"rating": 4}}, "New Smart Album")
    check(smart["count"] >= 1, "the smart album matches the rated photo")

    # ---- Stacks and virtual copies ----
    grouped = step("stack.group", {"ids": [a, b], "collapsed": False}, "Group into Stack")
    check(grouped["count"] == 2, "stack.group counts two photos")
    step("stack.toggle", {"ids": [a]}, "Collapse Stack", {"changed": 1})
    check(d.ok("photo.inspect", {"id": b})["stack"]["collapsed"] is True, "the stack is collapsed")
    below = d.ok("photo.inspect", {"id": a})["stack"]["photos"][1]
    step("stack.split", {"id": below}, "Split Stack", {"changed": 1})
    check("stack" not in d.ok("photo.inspect", {"id": below}), "split leaves no two-photo stack")
    copy = step("photo.virtualCopy", {"ids": [c]}, "Create Virtual Copy")
    copy_id = copy["ids"][0]
    copied = d.ok("photo.inspect", {"id": copy_id})
    check(copied["copy_of"] == c and copied["copy_name"] == "Copy 1", "the copy is Copy 1 of its original")
    check(copied["stack"]["photos"] == [c, copy_id], "the copy is stacked after its original")

    # ---- Info editing, copy and paste ----
    step("photo.setMeta", {"ids": [a], "keywords": ["Travel", " travel ", "Places | Paris"],
                           "gps": "51°30′26″N 0°7′39″W", "title": "Bridge"}, "Edit Info", {"changed": 1})
    meta = d.ok("photo.inspect", {"id": a})["meta"]
    check(meta["keywords"] == ["Travel", "Places|Paris"], "keywords cleaned (got %r)" % meta["keywords"])
    check(abs(meta["gps"][0] - 51.507222) < 1e-5 and abs(meta["gps"][1] + 0.1275) < 1e-9,
          "the GPS text is read (got %r)" % meta["gps"])
    d.ok("library.select", {"ids": [a]})
    d.ok("photo.copyMetadata")
    step("photo.pasteMetadata", {"ids": [f], "fields": ["keywords", "title"]}, "Edit Info", {"changed": 1})
    pasted = d.ok("photo.inspect", {"id": f})["meta"]
    check(pasted["keywords"] == ["Travel", "Places|Paris"] and pasted["title"] == "Bridge", "paste copies the fields")

    # ---- Undo everything ----
    for label in reversed(steps):
        state = d.ok("library.state")
        check(state["undo"] == label, "undo order: expected %r, got %r" % (label, state["undo"]))
        d.ok("edit.undo")
    check(d.ok("library.state")["undo"] is None, "exactly %d undo steps" % len(steps))
    check(d.ok("catalog.stats") == stats_before, "catalog.stats restored")
    check(d.ok("albums.list") == albums_before, "albums restored")
    after = inspect_all(d, ids)
    for i in ids:
        x = dict(before[i])
        y = dict(after[i])
        # Automatic versions are no undo step and stay.
        x.pop("versions", None)
        y.pop("versions", None)
        check(x == y, "photo %d restored: %s" % (i, sorted(k for k in set(x) | set(y) if x.get(k) != y.get(k))))
    check(d.close() == 0, "the driver exits 0")

    # ---- kill -9 after ten ratings ----
    d = Driver(["--library", lib])
    rated = {}
    for n, i in enumerate(ids[:10]):
        rated[i] = n % 6
        d.ok("library.select", {"ids": [i]})
        d.ok("photo.rate", {"rating": n % 6})
    d.proc.send_signal(signal.SIGKILL)
    d.proc.wait(timeout=60)
    d = Driver(["--library", lib])
    reread = {p["id"]: p["rating"] for p in d.ok("catalog.query", {"filter": {}, "limit": 1000})["photos"]}
    check(all(reread.get(i) == r for i, r in rated.items()), "all ten ratings survive kill -9: %s" %
          {i: (r, reread.get(i)) for i, r in rated.items() if reread.get(i) != r})
    check(d.close() == 0, "the reopened driver exits 0")
finally:
    shutil.rmtree(root, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
