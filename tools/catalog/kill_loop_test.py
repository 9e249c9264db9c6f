#!/usr/bin/env python3
"""Kills `catalog append` at random moments while it writes random batches,
with snapshots made frequent so that kills also land in snapshot writes,
renames and log trims. After every kill the library must open and hold
exactly the acknowledged batches, or those and the one batch in flight: a
batch is whole or absent.

usage: kill_loop_test.py CATALOG_TOOL [KILLS] [SEED] [WORKERS]

The kills are shared among WORKERS libraries (3 by default) killed side by
side, so that a thousand of them take minutes, not ten.
"""
import json
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

tool = sys.argv[1]
# A thousand kills with OSPRANE_LONG_TESTS=1; `make test` runs a quicker share.
long_tests = os.environ.get("OSPRANE_LONG_TESTS", "") not in ("", "0")
kills = int(sys.argv[2]) if len(sys.argv) > 2 else (1000 if long_tests else 200)
seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261217
workers = int(sys.argv[4]) if len(sys.argv) > 4 else 3
env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


class Failure(Exception):
    pass


def batch_text(rng, number):
    """One change record: a single setBrowsed, or a batch of several."""
    size = rng.choice([1, 1, 2, 3, 5])
    ops = [{"op": "setBrowsed", "folder": f"/k/{number}/{i}", "at": "2026-12-17T12:00:00Z"} for i in range(size)]
    record = ops[0] if size == 1 else {"op": "batch", "ops": ops}
    return json.dumps(record, separators=(",", ":")), {op["folder"] for op in ops}


def state(lib):
    done = subprocess.run([tool, "dump", lib], capture_output=True, env=env, timeout=60)
    if done.returncode != 0:
        raise Failure(f"the library does not open after a kill: {done.stdout!r} {done.stderr!r}")

    def no_repeats(pairs):
        keys = [k for k, _ in pairs]
        if len(keys) != len(set(keys)):
            raise Failure(f"a repeated key in {keys}")
        return dict(pairs)

    catalog = json.loads(done.stdout, object_pairs_hook=no_repeats)
    return set(catalog.get("browsed", {}))


def run(worker, kills, results):
    rng = random.Random(seed * 100 + worker)
    work = tempfile.mkdtemp(prefix="catalog-kill-")
    lib = os.path.join(work, "lib")
    os.mkdir(lib)
    acknowledged = set()  # folders of every acknowledged batch
    number = 0
    try:
        for kill in range(kills):
            proc = subprocess.Popen([tool, "append", "--snapshot-after", "3", lib], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
            # Most kills come while batches flow; some during opening,
            # where replay, recovery and the log's repair run.
            early = rng.random() < 0.2
            deadline = time.monotonic() + (rng.uniform(0.0, 0.15) if early else 30.0)
            in_flight = None
            pending = b""
            while True:
                if in_flight is None:
                    number += 1
                    text, folders = batch_text(rng, number)
                    in_flight = folders
                    try:
                        proc.stdin.write(text.encode() + b"\n")
                        proc.stdin.flush()
                    except BrokenPipeError:
                        break
                wait = deadline - time.monotonic()
                if wait <= 0:
                    break
                ready, _, _ = select.select([proc.stdout], [], [], wait)
                if not ready:
                    break
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if not line.startswith(b"ok "):
                        raise Failure(f"append answered {line!r}")
                    acknowledged |= in_flight
                    in_flight = None
                    if not early and deadline - time.monotonic() > 1.0:
                        deadline = time.monotonic() + rng.uniform(0.0, 0.04)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            got = state(lib)
            missing = acknowledged - got
            extra = got - acknowledged
            if missing:
                raise Failure(f"kill {kill}: acknowledged changes lost: {sorted(missing)[:5]}")
            if extra and (in_flight is None or extra != in_flight):
                raise Failure(f"kill {kill}: changes that were never whole: {sorted(extra)[:5]}")
            acknowledged |= extra  # the batch in flight reached the disk whole
        results[worker] = (kills, number, len(acknowledged), None)
    except Failure as failure:
        results[worker] = (0, number, len(acknowledged), str(failure))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    started = time.monotonic()
    results = {}
    shares = [kills // workers + (1 if w < kills % workers else 0) for w in range(workers)]
    threads = [threading.Thread(target=run, args=(w, shares[w], results)) for w in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    failures = [r[3] for r in results.values() if r[3]]
    if failures or len(results) != workers:
        sys.exit("FAIL: " + "; ".join(failures or ["a worker ended early"]))
    print(f"{sum(r[0] for r in results.values())} kills, {sum(r[1] for r in results.values())} batches sent, "
          f"{sum(r[2] for r in results.values())} changes kept, 0 lost, {time.monotonic() - started:.0f} s")


main()
