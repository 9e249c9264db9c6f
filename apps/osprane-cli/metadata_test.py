#!/usr/bin/env python3
"""End-to-end checks of the metadata commands through osprane-cli:

- geotagging from a GPX track against `exiftool -geotag` with the same
  maximum gap on copies of the same JPEGs (positions within 1e-6 degrees,
  the same photos left out), the saved sidecars read back by exiftool;
- place names downloaded from a loopback `python3 -m http.server` serving
  fixture tables, `metadata.reverseGeocode` against a Python haversine
  nearest-place search, and `kill -9` of the driver while a large cities
  table is saved: the table is always the old one or the new one, whole;
- `keyword.export` refused onto an imported original (sha256 unchanged), an
  export read into a fresh library giving the same `keyword.list`;
- metadata presets and colour-label sets surviving a reopen.

usage: metadata_test.py path/to/osprane-cli path/to/catalog
"""
import hashlib
import io
import json
import math
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

import cli_driver

CLI, CATALOG = sys.argv[1], sys.argv[2]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data")
JPEG = os.path.join(DATA, "images", "jpeg", "mei_Canon_EOS_7D.jpg")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def Driver(lib):
    """One osprane-cli process (a library in memory without a folder), one request at a time."""
    return cli_driver.Driver(lib or None, cli=CLI, check=check, stderr=subprocess.DEVNULL, check_exit=True)


def result(reply, what):
    check("result" in reply, "%s: %s" % (what, reply))
    return reply.get("result")


def add_photos(lib, paths, captured):
    os.makedirs(lib, exist_ok=True)
    adds = []
    for i, (path, when) in enumerate(zip(paths, captured), 1):
        adds.append(json.dumps({"op": "addPhoto", "photo": {
            "id": i, "source": {"type": "file", "path": path}, "file_name": os.path.basename(path), "format": "JPEG",
            "width": 10, "height": 10, "captured": when, "imported": "2026-01-01T00:00:00", "develop": {}}}))
    appended = subprocess.run([CATALOG, "append", lib], input=("\n".join(adds) + "\n").encode(), capture_output=True)
    check(appended.returncode == 0, "catalog append: %s" % appended.stderr.decode())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t))


# ---- Geotagging against exiftool ----------------------------------------------

def geotag_check(root):
    if shutil.which("exiftool") is None:
        print("SKIP: geotagging comparison: exiftool is not installed")
        return
    rng = random.Random(7)
    t0 = 1_700_000_000
    # One segment whose gaps range from seconds to 25 minutes.
    points, t, lat, lon = [], t0, 46.05, 14.50
    for i in range(400):
        points.append((t, lat, lon))
        t += rng.choice([3, 7, 15, 60, 300, 700, 900, 1500]) + rng.random() * 2
        lat += rng.uniform(-0.002, 0.002)
        lon += rng.uniform(-0.002, 0.002)
    gpx = ['<?xml version="1.0"?>', '<gpx version="1.1" creator="test"><trk><trkseg>']
    for (pt, plat, plon) in points:
        frac = pt - math.floor(pt)
        gpx.append('<trkpt lat="%.7f" lon="%.7f"><time>%s.%03dZ</time></trkpt>'
                   % (plat, plon, iso(math.floor(pt)), int(frac * 1000)))
    gpx.append("</trkseg></trk></gpx>")
    track = os.path.join(root, "track.gpx")
    with open(track, "w") as f:
        f.write("\n".join(gpx))
    # Photo times in whole seconds: inside the track, in its large gaps, and
    # before and after it, some within the maximum gap and some beyond.
    start, end = math.ceil(points[0][0]), math.floor(points[-1][0])
    times = [rng.randint(start, end) for _ in range(40)] + [start - 100, start - 1000, end + 300, end + 5000]
    ours, theirs = os.path.join(root, "ours"), os.path.join(root, "theirs")
    os.makedirs(ours)
    os.makedirs(theirs)
    paths = []
    for i, when in enumerate(times, 1):
        name = "IMG_%d.jpg" % i
        for folder in (ours, theirs):
            shutil.copyfile(JPEG, os.path.join(folder, name))
        paths.append(os.path.join(ours, name))
    env = dict(os.environ, TZ="UTC")
    for i, when in enumerate(times, 1):
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-gps:all=",
                        "-DateTimeOriginal=" + time.strftime("%Y:%m:%d %H:%M:%S", time.gmtime(when)),
                        os.path.join(theirs, "IMG_%d.jpg" % i)], env=env, check=True, capture_output=True)
    subprocess.run(["exiftool", "-q", "-q", "-overwrite_original", "-geotag", track, "-api", "GeoMaxIntSecs=600",
                    "-api", "GeoMaxExtSecs=600", theirs], env=env, capture_output=True)
    read = subprocess.run(["exiftool", "-j", "-n", "-GPSLatitude", "-GPSLongitude", theirs], env=env,
                          capture_output=True)
    exif = {os.path.basename(e["SourceFile"]): (e["GPSLatitude"], e["GPSLongitude"])
            for e in json.loads(read.stdout) if "GPSLatitude" in e}

    lib = os.path.join(root, "GeoLibrary")
    add_photos(lib, paths, [iso(t) for t in times])
    d = Driver(lib)
    ids = list(range(1, len(times) + 1))
    tagged = result(d.call("photo.autoTagTracklog", {"path": track, "ids": ids, "maxGap": 600}), "autoTagTracklog")
    saved = result(d.call("photo.saveMetadataToFile", {"ids": ids}), "saveMetadataToFile")
    d.close()
    if not tagged:
        return
    mine = {"IMG_%d.jpg" % p["id"]: tuple(p["gps"]) for p in tagged["photos"]}
    check(set(mine) == set(exif), "the same photos are tagged: ours %s, exiftool's %s"
          % (sorted(set(mine) - set(exif)), sorted(set(exif) - set(mine))))
    check(len(mine) > 30 and len(mine) < len(times), "some photos tagged and some left out (%d)" % len(mine))
    for name in sorted(set(mine) & set(exif)):
        a, b = mine[name], exif[name]
        check(abs(a[0] - b[0]) <= 1e-6 and abs(a[1] - b[1]) <= 1e-6, "%s: ours %s, exiftool %s" % (name, a, b))
    # The sidecars written beside the originals carry the same positions.
    sidecars = [os.path.join(ours, n) for n in sorted(os.listdir(ours)) if n.lower().endswith(".xmp")]
    check(len(sidecars) > 0, "sidecars written (%s)" % saved)
    read = subprocess.run(["exiftool", "-j", "-n", "-GPSLatitude", "-GPSLongitude"] + sidecars, capture_output=True)
    for e in json.loads(read.stdout or b"[]"):
        stem = os.path.splitext(os.path.basename(e["SourceFile"]))[0] + ".jpg"
        if stem in mine:
            got = (e.get("GPSLatitude"), e.get("GPSLongitude"))
            check(got[0] is not None and abs(got[0] - mine[stem][0]) <= 1e-6 and abs(got[1] - mine[stem][1]) <= 1e-6,
                  "sidecar of %s: %s, catalog %s" % (stem, got, mine[stem]))
        else:
            check(e.get("GPSLatitude") is None, "untagged %s has no GPS in its sidecar" % stem)


# ---- Place names ------------------------------------------------------------------

def cities_table(rng, count, prefix):
    lines, places = [], []
    for i in range(count):
        lat, lon = rng.uniform(-60, 70), rng.uniform(-180, 180)
        cc = rng.choice(["NO", "IT", "BR"])
        admin = str(rng.randint(1, 3))
        name = "%s%06d" % (prefix, i)
        lines.append("\t".join([str(i + 1), name, name, "", "%.5f" % lat, "%.5f" % lon, "P", "PPL", cc, "", admin,
                                "", "", "", "15000", "", "0", "Zone/X", "2020-01-01"]))
        places.append((name, cc, admin, float("%.5f" % lat), float("%.5f" % lon)))
    return ("\n".join(lines) + "\n").encode(), places


def write_dump(folder, cities_bytes):
    os.makedirs(folder, exist_ok=True)
    with zipfile.ZipFile(os.path.join(folder, "cities15000.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("cities15000.txt", cities_bytes)
    with open(os.path.join(folder, "admin1CodesASCII.txt"), "w") as f:
        for cc in ("NO", "IT", "BR"):
            for a in ("1", "2", "3"):
                f.write("%s.%s\tRegion %s %s\tRegion %s %s\t%s\n" % (cc, a, cc, a, cc, a, a))
    with open(os.path.join(folder, "countryInfo.txt"), "w") as f:
        f.write("# ISO\tISO3\tISO-Numeric\tfips\tCountry\n")
        for cc, name in (("NO", "Norway"), ("IT", "Italy"), ("BR", "Brazil")):
            f.write("%s\tXXX\t000\t%s\t%s\n" % (cc, cc, name))


def haversine(lat1, lon1, lat2, lon2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    a = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lon2 - lon1) / 2) ** 2
    return 2 * 6371008.8 * math.asin(math.sqrt(min(1.0, max(0.0, a))))


def wait_download(d, limit=120):
    deadline = time.time() + limit
    while time.time() < deadline:
        status = d.call("metadata.placeNamesStatus", {"dataset": d.dataset}).get("result", {})
        if not status.get("downloading"):
            return status
        time.sleep(0.05)
    return None


def place_names_check(root):
    rng = random.Random(11)
    serve = os.path.join(root, "serve")
    small, places = cities_table(rng, 3000, "Town")
    write_dump(os.path.join(serve, "small"), small)
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1"], cwd=serve,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        base = "http://127.0.0.1:%d/" % port
        dataset = os.path.join(root, "geonames")
        lib = os.path.join(root, "PlaceLibrary")
        gps = [(rng.uniform(-60, 70), rng.uniform(-180, 180)) for _ in range(200)]
        # Photos near known places too, so that many are found.
        gps += [(p[3] + rng.uniform(-0.1, 0.1), p[4] + rng.uniform(-0.1, 0.1)) for p in places[:200]]
        add_photos(lib, ["/nowhere/IMG_%d.jpg" % i for i in range(1, len(gps) + 1)], ["2024-01-01T00:00:00"] * len(gps))
        d = Driver(lib)
        d.dataset = dataset
        ids = list(range(1, len(gps) + 1))
        for i, (lat, lon) in enumerate(gps, 1):
            result(d.call("photo.setMeta", {"ids": [i], "gps": [lat, lon]}), "setMeta gps")
        status = result(d.call("metadata.placeNamesStatus", {"dataset": dataset}), "status before")
        check(status and status["downloaded"] is False and status["lastDownload"] is None, "nothing downloaded yet")
        started = result(d.call("metadata.downloadPlaceNames", {"dataset": dataset, "base": base + "small/"}), "start")
        check(started and started.get("started") is True, "download started")
        status = wait_download(d)
        check(status is not None and status.get("lastDownload") == {"places": 3000}, "download done: %s" % status)
        check(os.path.exists(os.path.join(dataset, "cities15000.txt")), "cities table saved")
        with open(os.path.join(dataset, "cities15000.txt"), "rb") as f:
            check(f.read() == small, "the cities table is saved byte for byte")
        filled = result(d.call("metadata.reverseGeocode", {"ids": ids, "dataset": dataset}), "reverseGeocode")
        check(filled is not None, "reverseGeocode answers")
        if filled:
            found = {p["id"]: p["place"] for p in filled["photos"]}
            regions = {"NO": "Norway", "IT": "Italy", "BR": "Brazil"}
            for i, (lat, lon) in enumerate(gps, 1):
                best = min(places, key=lambda p: haversine(lat, lon, p[3], p[4]))
                dist = haversine(lat, lon, best[3], best[4])
                if dist > 50000 - 1:
                    check(i not in found or dist <= 50001, "photo %d: no place within 50 km expected" % i)
                    continue
                got = found.get(i)
                want = {"city": best[0], "state": "Region %s %s" % (best[1], best[2]), "country": regions[best[1]]}
                check(got is not None and {k: got[k] for k in want} == want,
                      "photo %d: %s, haversine nearest %s" % (i, got, want))
            info = result(d.call("photo.inspect", {"id": ids[-1]}), "photo.inspect") or {}
            check(json.dumps(info).find(found.get(ids[-1], {}).get("city", "?")) >= 0, "the city is stored")
        d.close()

        # kill -9 while a large table is saved: old or new, never a mix.
        big_a, _ = cities_table(random.Random(1), 180_000, "Alpha")
        big_b, _ = cities_table(random.Random(2), 200_000, "Bravo")
        write_dump(os.path.join(serve, "a"), big_a)
        write_dump(os.path.join(serve, "b"), big_b)
        kill_set = os.path.join(root, "kill-geonames")
        tables = {"a": big_a, "b": big_b}
        # One whole run first, to know how long a run takes.
        # In memory: a killed driver leaves no library lock behind.
        began = time.time()
        d = Driver(None)
        d.dataset = kill_set
        d.call("metadata.downloadPlaceNames", {"dataset": kill_set, "base": base + "a/"})
        status = wait_download(d)
        full = time.time() - began
        d.close()
        check(status and status.get("lastDownload") == {"places": 180_000}, "the large download ends done: %s" % status)
        outcomes = {"old": 0, "new": 0}
        # Kill delays spread around one run's time; when 20 runs all fell on
        # one side of the save (a busy machine slows one run more than
        # another), up to 20 more aim at the side not yet seen.
        for run in range(40):
            if run >= 20 and outcomes["old"] > 0 and outcomes["new"] > 0:
                break
            spread = (0.3, 1.3)
            if run >= 20:
                spread = (0.02, 0.3) if outcomes["old"] == 0 else (1.3, 3.0)
            cities = os.path.join(kill_set, "cities15000.txt")
            with open(cities, "rb") as f:
                old = f.read()
            new_key = "b" if old == big_a else "a"
            d = Driver(None)
            d.send("metadata.downloadPlaceNames", {"dataset": kill_set, "base": base + new_key + "/"})
            time.sleep(rng.uniform(*spread) * full)
            d.proc.send_signal(signal.SIGKILL)
            d.proc.wait()
            with open(cities, "rb") as f:
                now = f.read()
            check(now == old or now == tables[new_key], "run %d: cities15000.txt is whole (%d bytes)" % (run, len(now)))
            outcomes["old" if now == old else "new"] += 1
        print("kill -9 runs (a whole run %.2f s): %d left the old table, %d the new one"
              % (full, outcomes["old"], outcomes["new"]))
        check(outcomes["old"] > 0 and outcomes["new"] > 0, "the kills fell both before and after the save")
    finally:
        server.kill()
        server.wait()


# ---- Keyword lists and library preferences ---------------------------------------

def keywords_and_prefs_check(root):
    photos = os.path.join(root, "kw-photos")
    os.makedirs(photos)
    original = os.path.join(photos, "IMG_1.jpg")
    shutil.copyfile(JPEG, original)
    lib = os.path.join(root, "KwLibrary")
    add_photos(lib, [original], ["2024-01-01T00:00:00"])
    before = sha256(original)
    d = Driver(lib)
    for params in ({"name": "Animals|Birds", "synonyms": ["Aves", "Fowl"]}, {"name": "Animals|Cats"},
                   {"name": "People|Smith, John", "person": True}, {"name": "Places", "includeOnExport": False}):
        result(d.call("keyword.create", params), "keyword.create %s" % params)
    refused = d.call("keyword.export", {"path": original})
    check("error" in refused, "keyword.export onto an original is refused: %s" % refused)
    check(sha256(original) == before, "the original is unchanged")
    listing = result(d.call("keyword.export", {"path": os.path.join(root, "keywords.txt")}), "keyword.export")
    check(listing and listing.get("captureOneRefuses") == ["Smith, John"], "captureOneRefuses: %s" % listing)
    tree = result(d.call("keyword.list"), "keyword.list")
    result(d.call("metadata.savePreset", {"name": "Studio", "fields": {"creator": "Ann", "keywords": ["Sea"]}}),
           "savePreset")
    result(d.call("label.setNames", {"names": {"red": "Reject", "green": "Keep"}}), "label.setNames")
    result(d.call("label.saveSet", {"name": "Mine"}), "label.saveSet")
    result(d.call("keyword.saveSet", {"name": "Birds", "keywords": ["Animals|Birds", "", "Animals|Cats"]}), "saveSet")
    presets = result(d.call("metadata.presets"), "presets")
    labels = result(d.call("label.sets"), "label.sets")
    sets = result(d.call("keyword.sets"), "keyword.sets")
    d.close()

    fresh = os.path.join(root, "FreshLibrary")
    d = Driver(fresh)
    imported = result(d.call("keyword.import", {"path": os.path.join(root, "keywords.txt")}), "keyword.import")
    check(imported == {"added": 6, "updated": 0}, "import counts: %s" % imported)
    check(result(d.call("keyword.list"), "keyword.list fresh") == tree, "the same keyword tree after the round trip")
    for name, params in (("Animals|Birds", {"keyword": "animals|birds"}), ("People|Smith, John", {"keyword": "People|Smith, John"})):
        info = result(d.call("keyword.info", params), "keyword.info")
        check(info and info["path"] == name, "keyword.info %s: %s" % (name, info))
    info = result(d.call("keyword.info", {"keyword": "Animals|Birds"}), "keyword.info synonyms")
    check(info and info.get("synonyms") == ["Aves", "Fowl"], "synonyms survive: %s" % info)
    d.close()

    d = Driver(lib)
    check(result(d.call("metadata.presets"), "presets reopened") == presets, "metadata presets survive a reopen")
    check(result(d.call("label.sets"), "label.sets reopened") == labels, "label sets survive a reopen")
    check(result(d.call("keyword.sets"), "keyword.sets reopened") == sets, "keyword sets survive a reopen")
    d.close()


if not os.path.exists(JPEG):
    print("SKIP: %s is absent (the shared test data is not here)" % JPEG)
    sys.exit(0)

root = tempfile.mkdtemp(prefix="osprane-metadata-e2e-")
try:
    geotag_check(root)
    keywords_and_prefs_check(root)
    place_names_check(root)
finally:
    shutil.rmtree(root, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("metadata end-to-end: all passed")
