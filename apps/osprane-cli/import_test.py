#!/usr/bin/env python3
"""End-to-end checks of library.import through osprane-cli on real files:
a copy import of images, raws, DNGs and metadata files (bytes, times and
date folders checked with sha256sum, stat and exiftool), a second run that
finds every file again, a name already taken at the target, kill -9 at
random moments of copy imports, a move import whose catalog log cannot be
written, and a pipe and a link to /dev/zero among the files.

usage: import_test.py path/to/osprane-cli path/to/catalog [runs]
"""
import datetime
import hashlib
import json
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CLI, CATALOG = sys.argv[1], sys.argv[2]
KILL_RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 20
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data")
if not os.path.isdir(DATA):
    DATA = "/work/shared/data"
SUPPORTED = set("jpg jpeg png tif tiff webp dng cr2 cr3 nef nrw arw raf orf rw2 rwl raw pef srw psd jxl gif bmp heic "
                "heif avif iiq crw mrw x3f kdc mos erf 3fr fff mef".split())
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def request_lines(requests):
    return "\n".join(json.dumps({"id": i, "method": "engine.execute", "params": {"command": c, "params": p}})
                     for i, (c, p) in enumerate(requests, 1)).encode() + b"\n"


def cli(lib, requests, timeout=300, preexec=None):
    proc = subprocess.run([CLI, "--library", lib], input=request_lines(requests), capture_output=True,
                          timeout=timeout, preexec_fn=preexec)
    replies = [json.loads(line) for line in proc.stdout.decode().splitlines() if line.strip()]
    return proc, replies


def result_of(reply):
    check(reply.get("ok"), "request succeeds: %s" % json.dumps(reply)[:400])
    return reply.get("result") or {}


def supported_files(root):
    out = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if name.startswith("."):
                continue
            ext = name.rsplit(".", 1)[-1].lower() if "." in name[1:] else ""
            if ext in SUPPORTED:
                out.append(os.path.join(folder, name))
    return out


def visible_files(root):
    out = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        out.extend(os.path.join(folder, f) for f in files if not f.startswith("."))
    return out


def partials_in(root):
    """The hidden partial copies under root."""
    out = []
    for folder, _, files in os.walk(root):
        out.extend(os.path.join(folder, f) for f in files if f.startswith(".") and ".qv-partial-" in f
                   and f.rsplit("-", 2)[-2].isdigit() and f.rsplit("-", 1)[-1].isdigit())
    return out


def exif_dates(paths):
    """DateTimeOriginal per path, as YYYY-MM-DD, from exiftool."""
    if shutil.which("exiftool") is None or not paths:
        return None
    proc = subprocess.run(["exiftool", "-json", "-DateTimeOriginal", "-d", "%Y-%m-%d"] + paths, capture_output=True)
    try:
        rows = json.loads(proc.stdout.decode() or "[]")
    except ValueError:
        return {}
    return {row["SourceFile"]: row.get("DateTimeOriginal") for row in rows}


def photos_of(lib):
    """(path, file_size) of every photo, read with the catalog tool."""
    proc = subprocess.run([CATALOG, "dump", lib], capture_output=True, timeout=120)
    check(proc.returncode == 0, "catalog dump works (%s)" % proc.stderr.decode()[:200])
    found = []

    def walk(node):
        if isinstance(node, dict):
            source = node.get("source")
            if isinstance(source, dict) and "path" in source and "file_size" in node:
                found.append((source["path"], node["file_size"]))
            for v in node.values():
                walk(v)
        elif isinstance(node, list):
            for v in node:
                walk(v)
    try:
        walk(json.loads(proc.stdout.decode().splitlines()[0]))
    except (ValueError, IndexError):
        check(False, "catalog dump is JSON")
    return found


def make_tree(root):
    """Images, raws, DNGs and metadata files of the shared data, each with a
    known modification time in 2021."""
    for sub in ("images", "raw", "dng", "metadata"):
        src = os.path.join(DATA, sub)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(root, sub), symlinks=False)
    stamp = datetime.datetime(2021, 6, 15, 12, 0, tzinfo=datetime.timezone.utc).timestamp()
    for i, path in enumerate(visible_files(root)):
        os.utime(path, (stamp + i * 86400 * 3, stamp + i * 86400 * 3))


def copy_import_test(work):
    tree = os.path.join(work, "tree")
    make_tree(tree)
    lib = os.path.join(work, "Library")
    sources = supported_files(tree)
    dates = exif_dates(sources)
    # A file identical to one source already at its target name.
    taken = next(p for p in sorted(sources) if p.lower().endswith(".png") and not (dates or {}).get(p))
    day = datetime.datetime.fromtimestamp(os.stat(taken).st_mtime, datetime.timezone.utc).strftime("%Y-%m-%d")
    taken_target = os.path.join(lib, "Originals", day[:4], day, os.path.basename(taken))
    os.makedirs(os.path.dirname(taken_target))
    shutil.copyfile(taken, taken_target)
    taken_inode = os.stat(taken_target).st_ino

    # What the scan says of each file: its capture time, else its mtime.
    proc, replies = cli(lib, [("library.importPreview", {"paths": [tree]}),
                              ("library.import", {"paths": [tree], "mode": "copy"}),
                              ("library.import", {"paths": [tree], "mode": "copy"})])
    captured = {c["path"]: c["captured"] for c in result_of(replies[0]).get("candidates", [])} if replies else {}
    replies = replies[1:]
    check(proc.returncode == 0, "osprane-cli exits 0 (%s)" % proc.stderr.decode()[-400:])
    if len(replies) < 2:
        check(False, "two replies")
        return
    first, second = result_of(replies[0]), result_of(replies[1])
    total = len(first.get("imported", [])) + len(first.get("duplicates", [])) + len(first.get("failed", []))
    check(total == len(sources), "imported + duplicates + failed (%d) = supported files (%d)" % (total, len(sources)))
    check(len(first.get("imported", [])) > 0, "something was imported")
    second_dups = len(second.get("duplicates", []))
    check(second.get("imported") == [] and second_dups == len(first["imported"]) + len(first["duplicates"]),
          "the second run finds every file again (%d duplicates)" % second_dups)

    failed = {path for path, _ in first.get("failed", [])}
    duplicated = {d["path"] for d in first.get("duplicates", [])}
    originals = os.path.join(lib, "Originals")
    by_hash = {}
    for path in visible_files(originals):
        by_hash.setdefault(sha256(path), []).append(path)
    imported_sources = [p for p in sources if p not in failed and p not in duplicated]
    disagreements = []
    for src in imported_sources:
        digest = sha256(src)
        stem, ext = os.path.splitext(os.path.basename(src))
        copies = [c for c in by_hash.get(digest, [])
                  if os.path.basename(c) == os.path.basename(src) or os.path.basename(c).startswith(stem + "-")]
        check(copies, "a copy of %s with equal bytes" % src)
        if not copies:
            continue
        if src == taken:
            copies = [c for c in copies if c != taken_target]
            check(copies and os.path.basename(copies[0]) == stem + "-1" + ext,
                  "the copy beside an identical file is numbered -1 (%s)" % copies)
            if not copies:
                continue
        copy = copies[0]
        check(int(os.stat(copy).st_mtime) == int(os.stat(src).st_mtime), "mtime kept for %s" % copy)
        mtime_day = datetime.datetime.fromtimestamp(os.stat(src).st_mtime, datetime.timezone.utc).strftime("%Y-%m-%d")
        folder = os.path.relpath(os.path.dirname(copy), originals)
        # The folder is the capture date the probe read, else the mtime's.
        shot = captured.get(src)
        want = shot[:10] if shot else mtime_day
        check(folder == os.path.join(want[:4], want), "%s filed under %s, not %s" % (src, folder, want))
        exif = (dates or {}).get(src)
        if exif and exif != want:
            disagreements.append((os.path.basename(src), exif, want))
        elif not exif and want != mtime_day:
            disagreements.append((os.path.basename(src), "(none)", want))
    check(os.stat(taken_target).st_ino == taken_inode and sha256(taken_target) == sha256(taken),
          "the file already at the target keeps its bytes")
    hidden = [f for d, _, fs in os.walk(originals) for f in fs if ".qv-partial-" in f]
    check(not hidden, "no partial copies are left (%s)" % hidden[:3])
    print("copy import: %d supported, %d imported, %d duplicates, %d failed" % (
        len(sources), len(first["imported"]), len(first["duplicates"]), len(first["failed"])))
    # The capture time comes from the metadata reader, which looks at more
    # than DateTimeOriginal; where it differs from exiftool's, say so.
    if disagreements:
        print("note: %d files whose capture date differs from exiftool's DateTimeOriginal (or has none there): %s" % (
            len(disagreements), disagreements[:8]))


def kill_test(work, runs):
    tree = os.path.join(work, "small")
    os.makedirs(tree)
    jpegs = [p for p in supported_files(os.path.join(DATA, "images")) if p.lower().endswith((".jpg", ".jpeg"))][:12]
    for i in range(60):
        src = jpegs[i % len(jpegs)]
        data = open(src, "rb").read() + b"\0" * (i + 1)  # distinct contents
        with open(os.path.join(tree, "IMG_%04d.jpg" % i), "wb") as f:
            f.write(data)
    source_hashes = {sha256(p) for p in visible_files(tree)}
    lib = os.path.join(work, "KillLibrary")
    rng = random.Random(43)
    for run in range(runs):
        proc = subprocess.Popen([CLI, "--library", lib], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        proc.stdin.write(request_lines([("library.import", {"paths": [tree], "mode": "copy"})]))
        proc.stdin.flush()
        time.sleep(rng.uniform(0.0, 0.6))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        for path in visible_files(os.path.join(lib, "Originals")) if os.path.isdir(os.path.join(lib, "Originals")) else []:
            if sha256(path) not in source_hashes:
                check(False, "run %d: %s differs from every source" % (run, path))
    # Killed copies left under hidden names, and one of a process surely gone.
    originals = os.path.join(lib, "Originals")
    left = partials_in(originals)
    gone = subprocess.Popen(["true"])
    gone.wait()
    os.makedirs(originals, exist_ok=True)
    planted = os.path.join(originals, ".IMG_9999.jpg.qv-partial-%d-0" % gone.pid)
    with open(planted, "wb") as f:
        f.write(b"half a copy")
    keep = os.path.join(originals, ".notes.qv-partial-x")
    with open(keep, "wb") as f:
        f.write(b"not one of ours")
    # Reopened, the library tidies them, imports the rest and every photo's file is there.
    proc, replies = cli(lib, [("library.import", {"paths": [tree], "mode": "copy"})])
    check(proc.returncode == 0 and replies and replies[0].get("ok"), "the library reopens after kill -9")
    check(partials_in(originals) == [], "no partial copy is left after reopening (%s)" % partials_in(originals)[:3])
    check(os.path.isfile(keep), "a hidden file of another pattern stays")
    print("kill -9: %d partial copies left by the kills were tidied" % len(left))
    for path, size in photos_of(lib):
        check(os.path.isfile(path) and os.path.getsize(path) == size, "photo file %s exists with its size" % path)
    print("kill -9: %d runs, %d photos afterwards" % (runs, len(photos_of(lib))))


def move_unsaved_test(work):
    card = os.path.join(work, "card")
    os.makedirs(card)
    jpegs = [p for p in supported_files(os.path.join(DATA, "images")) if p.lower().endswith(".jpg")][:3]
    for i, src in enumerate(jpegs):
        shutil.copyfile(src, os.path.join(card, "IMG_%d.jpg" % i))
    with open(os.path.join(card, "IMG_0.xmp"), "w") as f:
        f.write('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
                '<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"/></rdf:RDF></x:xmpmeta>')
    before = sorted(os.listdir(card))
    lib = os.path.join(work, "MoveLibrary")
    proc, replies = cli(lib, [("library.info", {})])
    check(proc.returncode == 0, "the move library is created")
    log = os.path.join(lib, "catalog.log")
    limit = os.path.getsize(log) if os.path.exists(log) else 0

    def no_growth():
        # Nothing may grow past its present size: the change log cannot be
        # written (the user running the tests may be root, whom file modes
        # do not stop).
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    proc, replies = cli(lib, [("library.import", {"paths": [card], "mode": "move"})], preexec=no_growth)
    check(sorted(os.listdir(card)) == before, "every original stays when the library cannot be saved")
    reply = replies[0] if replies else {}
    if reply.get("ok"):
        kept = [k["reason"] for k in reply["result"].get("kept", [])]
        check(not reply["result"].get("moved"), "nothing counts as moved")
    else:
        # The reply is the save error; each original is named in the log.
        check("not written to disk" in reply.get("error", ""), "the reply says the library was not saved (%s)" % reply)
        kept = [line for line in proc.stderr.decode().splitlines() if "import: move " in line]
    check(len(kept) == 3 and all("the library could not be saved" in k for k in kept),
          "each moved file is kept with the reason (%s)" % kept)

    # Writable: sources and sidecars move, as hard links within one volume.
    card2 = os.path.join(work, "card2")
    shutil.copytree(card, card2)
    inode = os.stat(os.path.join(card2, "IMG_1.jpg")).st_ino
    proc, replies = cli(lib, [("library.import", {"paths": [card2], "mode": "move"})])
    result = result_of(replies[0]) if replies else {}
    moved = result.get("moved", [])
    check(len(moved) == 3, "three files moved (%s)" % result)
    check(os.listdir(card2) == [], "the card folder is empty after the move (%s)" % os.listdir(card2))
    for m in moved:
        check(os.path.isfile(m["to"]), "moved file %s exists" % m["to"])
        if m["from"].endswith("IMG_1.jpg"):
            check(os.stat(m["to"]).st_ino == inode, "a move within one volume is a hard link")
        if m["from"].endswith("IMG_0.jpg"):
            check(len(m.get("sidecars", [])) == 1 and os.path.isfile(m["sidecars"][0]), "the sidecar moved along")


def special_files_test(work):
    tree = os.path.join(work, "special")
    os.makedirs(tree)
    os.mkfifo(os.path.join(tree, "x.jpg"))
    os.symlink("/dev/zero", os.path.join(tree, "z.jpg"))
    shutil.copyfile(supported_files(os.path.join(DATA, "images"))[0], os.path.join(tree, "ok.jpg"))
    lib = os.path.join(work, "SpecialLibrary")
    start = time.monotonic()
    try:
        proc, replies = cli(lib, [("library.import", {"paths": [tree], "mode": "copy"})], timeout=10)
    except subprocess.TimeoutExpired:
        check(False, "an import with a pipe and /dev/zero ends within 10 s")
        return
    result = result_of(replies[0]) if replies else {}
    failed = {os.path.basename(p): msg for p, msg in result.get("failed", [])}
    check(set(failed) == {"x.jpg", "z.jpg"}, "the pipe and the device link fail (%s)" % failed)
    check(all("not a regular file" in m for m in failed.values()), "as not regular files (%s)" % failed)
    print("special files: ended in %.1f s" % (time.monotonic() - start))


if not os.path.isdir(DATA):
    print("SKIP: the shared test data (../shared/data) is not here")
    sys.exit(0)

work = tempfile.mkdtemp(prefix="osprane-import-e2e-")
try:
    copy_import_test(work)
    special_files_test(work)
    move_unsaved_test(work)
    kill_test(work, KILL_RUNS)
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("import end-to-end: all checks passed")
