#!/usr/bin/env python3
"""Checks the catalog's stored forms from outside: FNV-1a over each photo's
compact text equals its fingerprint and the text stands verbatim in the
snapshot; 64-bit ids survive exactly; photo keys ascend numerically; no
object repeats a key; undoing changes by their inverses restores the bytes."""
import json
import subprocess
import sys

TOOL = sys.argv[1]
BIG = [2**53 + 1, 2**64 - 1]


def fnv1a64(data: bytes) -> int:
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def run(args, text):
    p = subprocess.run([TOOL] + args, input=text.encode(), capture_output=True, check=True)
    return p.stdout.decode(), p.stderr.decode()


def no_repeats(pairs):
    keys = [k for k, _ in pairs]
    assert len(keys) == len(set(keys)), f"repeated key in {keys[:8]}"
    return dict(pairs)


def photo(pid, i):
    return {"id": pid, "source": {"type": "file", "path": f"/photos/{i:04d}/IMG_{i}.JPG"},
            "file_name": f"IMG_{i}.JPG", "format": "JPEG", "width": 6000, "height": 4000,
            "imported": "2026-09-28T09:30:00", "develop": {}, "rating": i % 6,
            "captured": None if i % 3 else "2024-02-29T13:45:00", "label": None if i % 4 else "red",
            "meta": {"title": f"caf\u00e9 \"{i}\"\n", "aperture": 2.8, "keywords": ["Tree", "Sky"]}}


ids = list(range(1000, 1998)) + BIG
adds = [json.dumps({"op": "addPhoto", "photo": photo(pid, i)}, separators=(",", ":"))
        for i, pid in enumerate(ids)]
changes = [json.dumps({"op": "setRating", "id": pid, "rating": (i + 1) % 6}) for i, pid in enumerate(ids[::7])]
changes += [json.dumps({"op": "setFlag", "id": pid, "flag": "pick"}) for pid in ids[::11]]
changes.append(json.dumps({"op": "setRating", "id": ids[0], "rating": 9}))  # refused

base_out, base_err = run(["replay"], "\n".join(adds) + "\n")
assert base_err.count("ok\n") == len(adds), base_err[:200]
snapshot = base_out.rstrip("\n")

catalog = json.loads(snapshot, object_pairs_hook=no_repeats)
keys = list(catalog["photos"].keys())
assert [int(k) for k in keys] == sorted(int(k) for k in keys), "photo keys out of numeric order"
for big in BIG:
    assert str(big) in catalog["photos"], big
    assert catalog["photos"][str(big)]["id"] == big, big
assert catalog["next_photo"] == 2**64 - 1

fp_out, _ = run(["fingerprints"], snapshot)
lines = fp_out.splitlines()
assert len(lines) == len(ids), len(lines)
for line in lines:
    pid, fp, compact = line.split("\t", 2)
    assert fnv1a64(compact.encode()) == int(fp), pid
    assert f'"{pid}":{compact}' in snapshot, pid
    assert json.loads(compact)["id"] == int(pid)

changed_out, changed_err = run(["replay", "--undo-from", str(len(adds) + 1)],
                               "\n".join(adds + changes) + "\n")
assert "error: invalid: rating must be 0..=5" in changed_err
assert changed_out.rstrip("\n") == snapshot, "undoing by inverses changed the snapshot"
kept_out, _ = run(["replay"], "\n".join(adds + changes) + "\n")
assert kept_out != base_out
print(f"catalog stored forms: {len(ids)} photos checked")
