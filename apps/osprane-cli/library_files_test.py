#!/usr/bin/env python3
"""End-to-end checks of library folders through osprane-cli: one program at
a time (a second driver is refused, a killed one leaves nothing in the way),
damaged and unreadable prefs.json, and preferences surviving kill -9.

usage: library_files_test.py path/to/osprane-cli
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import cli_driver

CLI = sys.argv[1]
failures = []

PREFS_KEYS = ["xmp", "lastExport", "exportPresets", "printTemplates", "metadataPresets", "filterPresets",
              "curvePresets", "maskEffects", "maskToolEffects", "labelSets", "lutProfiles", "keywordSets",
              "keywordSet", "recentKeywords", "import", "cacheMb", "smartPreviewsDir", "forgetLocalDays",
              "slideshow", "slideLayout", "slideOverlays", "slideTitles", "holdView"]


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def request(rid, command, params=None):
    p = {"command": command}
    if params is not None:
        p["params"] = params
    return json.dumps({"id": rid, "method": "engine.execute", "params": p})


def run(lib, lines, timeout=120):
    data = "".join(line + "\n" for line in lines).encode()
    proc = subprocess.run([CLI, "--library", lib], input=data, capture_output=True, timeout=timeout)
    return proc.returncode, [json.loads(l) for l in proc.stdout.decode().splitlines()], proc.stderr.decode()


def Driver(lib):
    """A driver kept running, asked one request at a time."""
    return cli_driver.Driver(lib, cli=CLI)


tmp = tempfile.mkdtemp(prefix="osprane-libfiles-")
try:
    # ---- One program at a time -------------------------------------------------------
    lib = os.path.join(tmp, "Locked")
    first = Driver(lib)
    check(first.ask("library.info")["ok"], "the first driver answers")
    rc, out, err = run(lib, [request(1, "library.info")])
    check(rc == 3, "a second driver exits 3 (got %d)" % rc)
    text = out[0].get("error", "") if out else ""
    m = re.fullmatch(r"This library is already open in pellora-cli \S+ \(process (\d+) on this computer\)\. "
                     r"Close it there first\.", text)
    check(m is not None, "the second driver names the first: %r" % text)
    check(m is not None and int(m.group(1)) == first.proc.pid, "the refusal names the first driver's process")
    first.kill9()
    rc, out, err = run(lib, [request(1, "library.info")])
    check(rc == 0 and out and out[0]["ok"], "after kill -9 a third driver opens the library (rc %d, %s)" % (rc, err))

    # ---- Garbage prefs.json ------------------------------------------------------------
    lib = os.path.join(tmp, "Garbage")
    os.makedirs(lib)
    garbage = b"{\"cacheMb\": 12,\x00\xff not json at all"
    with open(os.path.join(lib, "prefs.json"), "wb") as f:
        f.write(garbage)
    d = Driver(lib)
    info = d.ask("library.info")["result"]
    warnings = info["settingsWarnings"]
    check(len(warnings) == 1, "one settings warning: %r" % warnings)
    kept = re.search(r"prefs\.json\.corrupt-\d+", warnings[0]) if warnings else None
    check(kept is not None, "the warning names the kept copy")
    if kept:
        same = subprocess.run(["cmp", os.path.join(lib, kept.group(0)), os.path.join(lib, "prefs.json")])
        check(same.returncode == 0, "cmp: the kept copy equals the garbage")
    with open(os.path.join(lib, "prefs.json"), "rb") as f:
        check(f.read() == garbage, "prefs.json is untouched after opening")
    reply = d.ask("library.preferences", {"cacheMb": 512})
    check(reply["ok"] and reply["result"]["cacheMb"] == 512, "library.preferences sets cacheMb: %r" % reply)
    keys = subprocess.run(["jq", "-c", "keys_unsorted", os.path.join(lib, "prefs.json")], capture_output=True)
    check(keys.returncode == 0 and json.loads(keys.stdout) == PREFS_KEYS,
          "jq keys_unsorted lists the 23 keys in order: %s" % keys.stdout.decode().strip())
    d.kill9()

    # ---- prefs.json that cannot be read --------------------------------------------------
    lib = os.path.join(tmp, "Unreadable")
    os.makedirs(os.path.join(lib, "prefs.json"))
    rc, out, err = run(lib, [request(1, "library.info"), request(2, "library.preferences", {"cacheMb": 64}),
                             request(3, "library.holdView", {"on": True})])
    check(rc == 0, "a library with prefs.json as a folder opens (rc %d)" % rc)
    warnings = out[0]["result"]["settingsWarnings"]
    check(len(warnings) == 1 and warnings[0].startswith("prefs.json couldn't be read ("),
          "the couldn't-be-read warning: %r" % warnings)
    protection = ("prefs: prefs.json couldn't be read when the library opened, so it isn't overwritten; "
                  "reopen the library to save preferences")
    check(out[1].get("error") == protection, "library.preferences refuses with the protection text: %r" % out[1])
    check(out[2].get("error") == protection, "library.holdView refuses with the protection text: %r" % out[2])
    check(os.path.isdir(os.path.join(lib, "prefs.json")), "prefs.json stays a folder")

    # ---- kill -9 after ten preference changes ------------------------------------------
    lib = os.path.join(tmp, "Killed")
    d = Driver(lib)
    for n in range(1, 11):
        reply = d.ask("library.preferences", {"cacheMb": 100 + n, "forgetLocalDays": n})
        check(reply["ok"], "change %d answered" % n)
    d.kill9()
    rc, out, err = run(lib, [request(1, "library.preferences", {})])
    check(rc == 0 and out[0]["result"]["cacheMb"] == 110 and out[0]["result"]["forgetLocalDays"] == 10,
          "after kill -9 the tenth change is there: %r" % (out[0] if out else err))
    leftovers = [n for n in os.listdir(lib) if n.endswith(".tmp")]
    check(not leftovers, "no temporary file is left: %r" % leftovers)
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("library files: all checks passed")
