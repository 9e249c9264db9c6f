#!/usr/bin/env python3
"""Import speed against the tools a photographer would otherwise use.

Copy import of N distinct camera-sized JPEGs (every copy flushed to stable
storage and verified) against `cp -r` of the tree followed by
`exiftool -json -r` of it; add-mode import of the tree (probing every file,
nothing copied) against `exiftool -json -r` alone. Same tree, same disk,
warm page cache for both sides; sides alternate after one warm-up and the
median of the runs is reported as ours/peer. Threads: osprane-cli probes
and copies on up to 8 threads (the `taskset -c 0` row keeps it to one
core); cp and exiftool are single-threaded.

usage: import_compare.py path/to/osprane-cli [files] [runs]
"""
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CLI = os.path.abspath(sys.argv[1])
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
for tool in ("convert", "exiftool", "cp"):
    if shutil.which(tool) is None:
        print("SKIP: %s is not installed" % tool)
        sys.exit(0)


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


def import_once(tree, lib, mode, pin=False):
    line = json.dumps({"id": 1, "method": "engine.execute",
                       "params": {"command": "library.import", "params": {"paths": [tree], "mode": mode}}})
    args = (["taskset", "-c", "0"] if pin else []) + [CLI, "--library", lib]
    proc = subprocess.run(args, input=(line + "\n").encode(), capture_output=True, check=True)
    reply = json.loads(proc.stdout.decode().splitlines()[0])
    result = reply["result"]
    assert len(result["imported"]) == COUNT and not result["failed"], (len(result["imported"]), result["failed"][:3])
    return result


work = tempfile.mkdtemp(prefix="osprane-import-bench-", dir=os.environ.get("BENCH_DIR"))
try:
    tree = os.path.join(work, "DCIM")
    os.makedirs(tree)
    base = os.path.join(work, "base.jpg")
    # A 12-megapixel frame of fine detail at the quality cameras use (about
    # 2.8 MB; larger frames would fill a shared disk).
    run(["convert", "-size", "4000x3000", "xc:", "+noise", "Random", "-blur", "0x2.5", "-quality", "90", base])
    data = open(base, "rb").read()
    for i in range(COUNT):
        with open(os.path.join(tree, "IMG_%04d.JPG" % i), "wb") as f:
            f.write(data + b"osprane-bench-%08d" % i)  # distinct bytes after the image's end
    total_bytes = len(data) * COUNT
    print("tree: %d files, %.1f MB each, %.0f MB in all" % (COUNT, len(data) / 1e6, total_bytes / 1e6))

    def peer_copy():
        dest = os.path.join(work, "cp-dest")
        t = timed(lambda: (run(["cp", "-r", tree, dest]), run(["exiftool", "-json", "-r", tree])))
        # Same output as ours: every file, byte for byte.
        assert len(os.listdir(dest)) == COUNT
        shutil.rmtree(dest)
        return t

    def ours_copy(pin=False):
        lib = os.path.join(work, "Library")
        t = timed(lambda: import_once(tree, lib, "copy", pin))
        copies = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(lib, "Originals")) for f in fs]
        assert len(copies) == COUNT
        sample = copies[len(copies) // 2]
        src = os.path.join(tree, os.path.basename(sample))
        assert hashlib.sha256(open(sample, "rb").read()).digest() == hashlib.sha256(open(src, "rb").read()).digest()
        shutil.rmtree(lib)
        return t

    def peer_add():
        return timed(lambda: run(["exiftool", "-json", "-r", tree]))

    def ours_add():
        lib = os.path.join(work, "AddLibrary")
        t = timed(lambda: import_once(tree, lib, "add"))
        shutil.rmtree(lib)
        return t

    def compare(name, ours, peer, runs):
        ours(), peer()  # warm-up
        a, b = [], []
        for _ in range(runs):
            a.append(ours())
            b.append(peer())
        mo, mp = statistics.median(a), statistics.median(b)
        print("%-34s ours %7.2f s (%6.0f files/s, %6.0f MB/s)  peer %7.2f s  ours/peer %.2f" % (
            name, mo, COUNT / mo, total_bytes / 1e6 / mo, mp, mo / mp))

    compare("copy import vs cp -r + exiftool", ours_copy, peer_copy, RUNS)
    compare("copy import, one core (taskset)", lambda: ours_copy(True), peer_copy, max(3, RUNS // 2))
    compare("add import vs exiftool -json -r", ours_add, peer_add, RUNS)
finally:
    shutil.rmtree(work, ignore_errors=True)
