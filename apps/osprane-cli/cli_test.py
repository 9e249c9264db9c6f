#!/usr/bin/env python3
"""End-to-end checks of osprane-cli: real requests on stdin, replies checked
with jq and json, a real library folder on disk reopened afterwards.

usage: cli_test.py path/to/osprane-cli
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CLI = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, lines, timeout=120):
    data = "".join(line + "\n" for line in lines).encode()
    proc = subprocess.run([CLI] + args, input=data, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode().splitlines(), proc.stderr.decode()


def request(rid, command, params=None):
    p = {"command": command}
    if params is not None:
        p["params"] = params
    return json.dumps({"id": rid, "method": "engine.execute", "params": p})


def jq_sorted(line):
    return subprocess.run(["jq", "-cS", "."], input=line.encode(), capture_output=True, check=True).stdout.decode().rstrip("\n")


# ---- The command list on an empty in-memory session -----------------------------
rc, out, err = run(["--memory"], [json.dumps({"id": 1, "method": "engine.commands"}),
                                  request(2, "library.selectNone")])
check(rc == 0, "--memory exits 0 at end of input (got %d: %s)" % (rc, err))
listing = json.loads(out[0])
entries = listing["result"]
check(len(entries) == 370, "370 engine commands (got %d)" % len(entries))
ids = [e["id"] for e in entries]
check(len(set(ids)) == 370, "command ids are distinct")
check(ids[:2] == ["edit.undo", "edit.redo"], "undo and redo come first")
check(sum(1 for e in entries if e["shortcut"] is not None) == 35, "35 default shortcuts")
check(sum(1 for e in entries if e["menu"]) == 73, "73 commands in a menu")
by_id = {e["id"]: e for e in entries}
undo = by_id["edit.undo"]
check(undo == {"id": "edit.undo", "label": "Undo", "menu": ["Edit"], "shortcut": "Cmd+Z", "params": "{}",
               "enabled": False, "disabled_reason": "nothing to undo"}, "edit.undo entry")
for e in entries:
    if e["enabled"]:
        check("disabled_reason" not in e, "enabled %s has no disabled_reason" % e["id"])
check(by_id["library.compact"].get("disabled_reason") == "no library is open (in-memory session)",
      "library.compact refused in memory")

# ---- An empty library folder ------------------------------------------------------
root = tempfile.mkdtemp(prefix="osprane-cli-")
try:
    lib = os.path.join(root, "Library")
    rc, out, err = run(["--library", lib], [json.dumps({"id": 1, "method": "engine.commands"})])
    check(rc == 0, "empty library opens (rc %d, %s)" % (rc, err))
    entries = json.loads(out[0])["result"]
    reasons = {}
    for e in entries:
        if not e["enabled"]:
            reasons.setdefault(e["disabled_reason"], []).append(e["id"])
    check("photo.rate" in reasons.get("no photos selected", []), "has_selection rows: no photos selected")
    check("develop.set" in reasons.get("no photo selected", []), "has_active rows: no photo selected")
    check("edit.undo" in reasons.get("nothing to undo", []), "edit.undo: nothing to undo")
    check(all(e.get("disabled_reason") != "no library is open (in-memory session)" for e in entries
              if e["id"] == "library.compact"), "library.compact is not refused for want of a library")

    # ---- Demo library seeded, selected, queried; replies in jq's sorted form -----
    seeded = os.path.join(root, "Seeded")
    lines = [
        request(1, "library.selectAll"),
        request(2, "catalog.query", {"limit": 3}),
        request(3, "library.select", {"ids": [1, 2], "mode": "replace"}),
        request("four", "library.next"),
        request(5, "library.sort", {"key": "rating", "ascending": True}),
        request(6, "library.state"),
        request(7, "journal.list", {"limit": 2}),
        request(8, "catalog.stats"),
        request(9, "app.gpu"),
        request(10, "library.memory"),
        request(11, "library.select", {"ids": [1, 99999]}),
        request(12, "library.selectBy", {"add": True}),
        request(13, "library.filter", {"rating": None}),
        json.dumps({"id": [1, {"a": None}], "method": "command", "params": {"id": "library.groups", "params": None}}),
        json.dumps({"method": "engine.execute", "params": {}}),
    ]
    rc, out, err = run(["--library", seeded, "--seed-demo"], lines)
    check(rc == 0, "seeded library session exits 0 (%d, %s)" % (rc, err))
    check(len(out) == len(lines), "one reply per request (%d for %d)" % (len(out), len(lines)))
    for line in out:
        check(line == jq_sorted(line), "reply equals its jq -cS form: " + line[:120])
    replies = [json.loads(line) for line in out]
    check(replies[0]["result"]["selected"] == 24, "the demo library holds 24 photos")
    check(replies[1]["result"]["total"] == 24 and len(replies[1]["result"]["photos"]) == 3, "catalog.query pages")
    check(replies[3]["id"] == "four" and "active" in replies[3]["result"], "library.next answers the active photo")
    state = replies[5]["result"]
    check(state["sort"]["key"] == "rating" and state["sort"]["ascending"] is True, "library.state shows the sort")
    check(state["visibleCount"] == 24 and state["sourceLabel"] == "All Photos", "library.state counts the view")
    journal = replies[6]["result"]
    check([j["command"] for j in journal] == ["library.next", "library.sort"], "journal.list: the last two journaled")
    check(replies[8]["result"]["available"] is False and replies[8]["result"]["adapter"] is None,
          "app.gpu: no GPU back end")
    check(replies[8]["result"]["reason"] == "no GPU back end in this build", "app.gpu reason")
    check("budget" in replies[9]["result"], "library.memory reports the budget")
    check(replies[10] == {"error": "invalid parameters for `library.select`: no such photo 99999", "id": 11,
                          "ok": False}, "library.select refuses an unknown photo")
    check(replies[11]["error"] == "invalid parameters for `library.selectBy`: give flag, rating and/or label",
          "library.selectBy needs a condition")
    check(replies[12]["ok"] is False and replies[12]["error"].startswith("invalid parameters for `library.filter`: "),
          "a null rating is refused")
    check(replies[13]["id"] == [1, {"a": None}] and replies[13]["ok"] is True, "id echoed; command named by id")
    check(replies[14] == {"error": "missing `command`", "id": None, "ok": False}, "missing command")
    check(os.path.exists(os.path.join(seeded, "catalog.snap")), "the seeded library has its snapshot")

    # ---- Changes persist: rate through the session, reopen, query ------------------
    rc, out, err = run(["--library", seeded], [request(1, "library.select", {"ids": [5]}),
                                               request(2, "library.refresh")])
    check(rc == 0, "reopen exits 0")
    # Reading the rating back needs a rating command (a later module); the
    # selection and view change must at least leave the library readable.
    rc, out, err = run(["--library", seeded], [request(1, "catalog.stats")])
    check(json.loads(out[0])["result"]["photos"] == 24, "reopened library still holds 24 photos")

    # ---- A second program on the same folder is refused -----------------------------
    holder = subprocess.Popen([CLI, "--library", seeded], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    holder.stdin.write((request(1, "library.state") + "\n").encode())
    holder.stdin.flush()
    holder.stdout.readline()
    owner = json.load(open(os.path.join(seeded, "catalog.lock.owner")))
    check(owner.get("program") == "pellora-cli", "the lock record names pellora-cli (got %r)" % owner.get("program"))
    rc, out, err = run(["--library", seeded], [])
    check(rc == 3, "a locked library exits 3 (got %d)" % rc)
    refused = json.loads(out[0]) if out else {}
    check(set(refused) == {"error", "ok"} and refused.get("ok") is False, "failed opening prints error and ok")
    check(refused.get("error", "").startswith("This library is already open in pellora-cli"),
          "lock error names the holder: %r" % refused.get("error"))
    # SIGTERM closes the library and exits 0.
    holder.send_signal(signal.SIGTERM)
    check(holder.wait(timeout=60) == 0, "SIGTERM exits 0")

    # ---- Opening a file that is not a library ----------------------------------------
    note = os.path.join(root, "note.txt")
    open(note, "w").write("x")
    rc, out, err = run(["--library", note], [])
    check(rc == 3 and json.loads(out[0]) == {"error": note + " is a file; a library is a folder", "ok": False},
          "a file is not a library")
finally:
    shutil.rmtree(root, ignore_errors=True)

# ---- Protocol errors ------------------------------------------------------------------
cases = [
    ("[1]", "not a control request (expected a JSON object); closing the connection"),
    ('{"id":1}', "not a control request (missing string `method`); closing the connection"),
    ("{\"method\":", None),
]
for line, text in cases:
    rc, out, err = run(["--memory"], [line, request(2, "library.state")])
    reply = json.loads(out[0])
    check(len(out) == 1 and set(reply) == {"error", "ok"}, "protocol error closes: " + line)
    if text:
        check(reply["error"] == text, "protocol error text for " + line)
    else:
        check(reply["error"].startswith("bad JSON (") and reply["error"].endswith(
            "); expected one JSON request object per line; closing the connection"), "bad JSON text")
proc = subprocess.run([CLI, "--memory"], input=b"{\"method\":\"x\xff\"}\n", capture_output=True, timeout=60)
check(json.loads(proc.stdout.decode().splitlines()[0])["error"] ==
      "not a control request (invalid UTF-8); closing the connection", "invalid UTF-8")
big = b"{\"method\":\"" + b"a" * (4 * 1024 * 1024) + b"\"}\n"
proc = subprocess.run([CLI, "--memory"], input=big, capture_output=True, timeout=120)
check(json.loads(proc.stdout.decode().splitlines()[0])["error"] ==
      "request line longer than 4194304 bytes; closing the connection", "line too long")
deep = "[" * 200 + "]" * 200
rc, out, err = run(["--memory"], [json.dumps({"method": "command", "params": {"command": "library.state"}})[:-1] +
                                  ',"x":' + deep + "}"])
check(json.loads(out[0])["error"].startswith("bad JSON ("), "nesting past 128 is a JSON error")

print("%d passed, %d failed" % (0 if failures else 1, len(failures)))
sys.exit(1 if failures else 0)
