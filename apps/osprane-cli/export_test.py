#!/usr/bin/env python3
"""End-to-end checks of app.export through osprane-cli on real files:

- 100 imported photos (30 unless OSPRANE_LONG_TESTS=1; copies of the real JPEGs made distinct with
  exiftool, and the colour-chart DNG), edited, exported to JPEG, TIFF, PNG,
  AVIF and JPEG XL, and the DNG photo to DNG: djpeg, tiffinfo, pngcheck,
  avifdec --info, djxl and exiftool -validate accept every file; each
  file's size is the size the export reported and the resize asked for;
  no temporary file remains;
- metadata policy "none" leaves no EXIF or XMP but the ICC profile;
  removeLocation on the iPhone JPEG leaves no GPS tag but keeps the model
  and the capture date;
- the raw DNG export's mosaic equals the source's under unprocessed_raw;
- a file that already holds an export's name is never replaced ("unique"
  numbers, "skip" skips);
- kill -9 of the driver during exports: every target is absent or whole.

usage: export_test.py path/to/osprane-cli [kill rounds]
"""
import glob
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import cli_driver

CLI = sys.argv[1]
KILL_ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 8
# All 100 photos with OSPRANE_LONG_TESTS=1; `make test` exports a quicker 30.
PHOTOS = 100 if os.environ.get("OSPRANE_LONG_TESTS", "") not in ("", "0") else 30
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data")
JPEGS = os.path.join(DATA, "images", "jpeg")
CHART = os.path.join(DATA, "dng", "tinydng_colorchart.dng")
IPHONE = "mei_Apple_iPhone_4.jpg"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def Driver(lib):
    """One osprane-cli process, one request at a time."""
    return cli_driver.Driver(lib, cli=CLI, check=check, stderr=subprocess.DEVNULL, check_exit=True)


def result(reply, what):
    check(reply.get("ok") is True, "%s: %s" % (what, str(reply)[:400]))
    return reply.get("result") or {}


def exif_json(paths, *tags):
    out = run(["exiftool", "-json", "-G1", "-n"] + list(tags) + paths)
    return json.loads(out.stdout.decode() or "[]")


def expected_size(width, height, orientation, long_edge):
    if orientation in (5, 6, 7, 8):
        width, height = height, width
    scale = min(long_edge / max(width, height), 1.0)
    return int(width * scale + 0.5), int(height * scale + 0.5)


def make_sources(root):
    """PHOTOS - 1 distinct JPEG copies (titles differ) and the DNG."""
    src = os.path.join(root, "src")
    os.makedirs(src)
    # 8-bit Huffman-coded JPEGs: the ones this program decodes.
    unsupported = ("cmyk", "monkey12", "testimgari")
    jpegs = sorted(p for p in glob.glob(os.path.join(JPEGS, "*.jpg")) if not any(u in p for u in unsupported))
    originals = {}
    for i in range(PHOTOS - 1):
        source = jpegs[i % len(jpegs)]
        name = "p%03d_%s" % (i, os.path.basename(source))
        shutil.copy(source, os.path.join(src, name))
        originals[name] = source
    shutil.copy(CHART, os.path.join(src, "chart.dng"))
    run(["exiftool", "-q", "-overwrite_original", "-Title<FileName", src])
    return src, originals


def validators():
    return {
        "jpg": lambda p: run(["djpeg", "-outfile", os.devnull, p]).returncode == 0,
        "tif": lambda p: run(["tiffinfo", p]).returncode == 0,
        "png": lambda p: run(["pngcheck", "-q", p]).returncode == 0,
        "avif": lambda p: run(["avifdec", "--info", p]).returncode == 0,
        "jxl": lambda p: run(["djxl", p, p + ".ppm"]).returncode == 0 and os.path.getsize(p + ".ppm") > 0,
        "dng": lambda p: run(["exiftool", "-validate", p]).returncode == 0,
    }


def main():
    if not os.path.isdir(JPEGS) or not os.path.exists(CHART):
        print("SKIP: ../shared/data is not here (needs images/jpeg and dng/tinydng_colorchart.dng)")
        return 0
    for tool in ("exiftool", "djpeg", "tiffinfo", "pngcheck", "avifdec", "djxl", "unprocessed_raw"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            return 0
    root = tempfile.mkdtemp(prefix="osprane-export-")
    try:
        src, originals = make_sources(root)
        lib = os.path.join(root, "lib")
        d = Driver(lib)
        imported = result(d.call("library.import", {"paths": [src], "mode": "add"}), "import").get("imported", [])
        check(len(imported) == PHOTOS, "%d photos imported (got %d)" % (PHOTOS, len(imported)))
        result(d.call("develop.set", {"ids": imported, "values": {"light.exposure": 0.3, "color.vibrance": 10}}),
               "edit")
        infos = {}
        for pid in imported:
            info = result(d.call("photo.inspect", {"id": pid}), "photo.inspect")
            infos[pid] = info
        names = {pid: infos[pid].get("file_name") for pid in imported}
        dng_ids = [pid for pid in imported if str(names[pid]).endswith(".dng")]
        jpeg_ids = [pid for pid in imported if pid not in dng_ids]
        check(len(dng_ids) == 1, "one DNG photo")

        source_size = {}
        for e in exif_json([os.path.join(src, n) for n in os.listdir(src)], "-ImageWidth", "-ImageHeight",
                           "-Orientation"):
            source_size[os.path.basename(e["SourceFile"])] = e

        long_edge = 256
        for fmt, ext in (("jpeg", "jpg"), ("tiff", "tif"), ("png", "png"), ("avif", "avif"), ("jxl", "jxl")):
            out = os.path.join(root, "out-" + ext)
            reply = d.call_method("app.export", {"ids": imported, "dir": out, "format": fmt, "sharpen": "screen",
                                                 "resize": {"mode": "longEdge", "value": long_edge}})
            files = result(reply, "export " + fmt).get("files", [])
            check(len(files) == PHOTOS, "%s: %d records (got %d)" % (fmt, PHOTOS, len(files)))
            paths = [f.get("path") for f in files if "path" in f]
            check(len(paths) == PHOTOS, "%s: %d files written: %s" % (fmt, PHOTOS, [f for f in files if "path" not in f][:3]))
            ok = validators()[ext]
            bad = [p for p in paths if not ok(p)]
            check(not bad, "%s: every file reads in its tool (bad: %s)" % (fmt, bad[:3]))
            if ext != "jxl":
                dims = {e["SourceFile"]: e for e in exif_json(paths, "-ImageWidth", "-ImageHeight")}
                for f in files:
                    p = f.get("path")
                    if not p or p not in dims:
                        continue
                    got = (dims[p].get("File:ImageWidth") or dims[p].get("IFD0:ImageWidth") or
                           dims[p].get("PNG:ImageWidth") or dims[p].get("QuickTime:ImageWidth")), \
                          (dims[p].get("File:ImageHeight") or dims[p].get("IFD0:ImageHeight") or
                           dims[p].get("PNG:ImageHeight") or dims[p].get("QuickTime:ImageHeight"))
                    check(got == (f["width"], f["height"]), "%s: %s is %s, the record says %sx%s" %
                          (fmt, p, got, f["width"], f["height"]))
            for pid, f in zip(imported, files):
                name = names[pid]
                s = source_size.get(name)
                if s and not name.endswith(".dng") and "path" in f:
                    want = expected_size(s.get("File:ImageWidth") or s.get("ExifIFD:ExifImageWidth"),
                                         s.get("File:ImageHeight"), s.get("IFD0:Orientation") or 1, long_edge)
                    check((f["width"], f["height"]) == want,
                          "%s: %s is %sx%s, expected %s" % (fmt, name, f["width"], f["height"], want))
            for ppm in glob.glob(os.path.join(out, "*.ppm")):
                os.remove(ppm)
            leftovers = glob.glob(os.path.join(out, ".osprane-*.tmp"))
            check(not leftovers, "%s: no temporary file remains (%s)" % (fmt, leftovers[:2]))
        val = run(["exiftool", "-validate", "-warning", "-a", os.path.join(root, "out-jpg")])
        check(val.returncode == 0, "exiftool -validate reads the JPEGs")

        # Raw to DNG: the same mosaic.
        out = os.path.join(root, "out-dng")
        files = result(d.call_method("app.export", {"ids": dng_ids, "dir": out, "format": "dng"}),
                       "dng").get("files", [])
        check(len(files) == 1 and "path" in files[0], "DNG written: %s" % files)
        if files and "path" in files[0]:
            dng = files[0]["path"]
            check(run(["exiftool", "-validate", dng]).returncode == 0, "exiftool -validate reads the DNG")
            a = os.path.join(root, "a.dng")
            b = os.path.join(root, "b.dng")
            shutil.copy(os.path.join(src, "chart.dng"), a)
            shutil.copy(dng, b)
            ra, rb = run(["unprocessed_raw", a]), run(["unprocessed_raw", b])
            check(ra.returncode == 0 and rb.returncode == 0, "unprocessed_raw reads both")
            pa, pb = a + ".pgm", b + ".pgm"
            if os.path.exists(pa) and os.path.exists(pb):
                check(open(pa, "rb").read() == open(pb, "rb").read(), "the exported DNG's mosaic equals the source's")

        # Metadata policy.
        iphone = [pid for pid in jpeg_ids if str(names[pid]).endswith(IPHONE)][0]
        out = os.path.join(root, "out-meta")
        none = result(d.call_method("app.export", {"ids": [iphone], "path": os.path.join(out, "none.jpg"),
                                                   "metadata": "none"}), "policy none")["files"][0]["path"]
        groups = set(k.split(":")[0] for k in exif_json([none])[0])
        check(not any(g.startswith("IFD") or g.startswith("ExifIFD") or g.startswith("XMP") for g in groups),
              "policy none: no EXIF or XMP (%s)" % sorted(groups))
        check("ICC_Profile" in groups or "ICC-header" in groups, "policy none keeps the ICC profile (%s)" % sorted(groups))
        noloc = result(d.call_method("app.export", {"ids": [iphone], "path": os.path.join(out, "noloc.jpg"),
                                                    "removeLocation": True}), "removeLocation")["files"][0]["path"]
        tags = exif_json([noloc])[0]
        check(not [k for k in tags if k.startswith("GPS")], "removeLocation: no GPS tag")
        check(any(k.endswith(":Model") for k in tags), "removeLocation keeps the model")
        check(any(k.endswith(":DateTimeOriginal") for k in tags), "removeLocation keeps the capture date")

        # Sizes whose exact short side sits near a half pixel (1296 x 968 at
        # 480 is 358.52): the rendered file is the size asked for, also when
        # it is rendered from a reduced copy of the photo.
        for edge in (480, 256, 1000):
            rec = result(d.call_method("app.export", {"ids": [iphone], "dir": os.path.join(out, "edge-%d" % edge),
                                                      "resize": {"mode": "longEdge", "value": edge}}),
                         "long edge %d" % edge)["files"][0]
            want = (edge, int(968 * edge / 1296 + 0.5))
            dims = exif_json([rec["path"]], "-ImageWidth", "-ImageHeight")[0]
            check((rec["width"], rec["height"]) == want and
                  (dims.get("File:ImageWidth"), dims.get("File:ImageHeight")) == want,
                  "long edge %d: %sx%s, file %s, expected %s" % (edge, rec["width"], rec["height"], dims, want))

        # A file already at the name is never replaced.
        out = os.path.join(root, "out-keep")
        os.makedirs(out)
        taken = os.path.join(out, "mine.jpg")
        with open(taken, "wb") as f:
            f.write(b"not yours")
        unique = result(d.call_method("app.export", {"ids": [iphone, jpeg_ids[0]], "dir": out, "naming": "mine"}),
                        "unique")["files"]
        check([os.path.basename(f.get("path", "")) for f in unique] == ["mine-2.jpg", "mine-3.jpg"],
              "unique numbers past a file that is there: %s" % unique)
        skip = result(d.call_method("app.export", {"ids": [iphone, jpeg_ids[0]], "dir": out, "naming": "mine",
                                                   "conflict": "skip"}), "skip")["files"]
        check(all("skipped" in f for f in skip), "skip skips: %s" % skip)
        check(open(taken, "rb").read() == b"not yours", "the file that was there is untouched")
        d.close(timeout=300)

        kill_rounds(lib, root, jpeg_ids)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d passed, %d failed" % (0, len(failures)))
        return 1
    print("1 passed, 0 failed")
    return 0


def kill_rounds(lib, root, ids):
    """kill -9 while exporting: each target is absent or a whole JPEG."""
    rng = random.Random(48)
    for round_no in range(KILL_ROUNDS):
        out = os.path.join(root, "kill-%d" % round_no)
        d = Driver(lib)
        d.send_method("app.export", {"ids": ids[:30], "dir": out, "format": "jpeg", "conflict": "overwrite",
                                     "resize": {"mode": "longEdge", "value": 1200}})
        time.sleep(rng.uniform(0.3, 2.5))
        d.kill9()
        if not os.path.isdir(out):
            continue
        for name in os.listdir(out):
            path = os.path.join(out, name)
            if name.startswith(".osprane-"):
                continue  # a killed writer's temporary file; never at a target name
            ok = run(["djpeg", "-outfile", os.devnull, path])
            check(ok.returncode == 0 and not ok.stderr, "kill round %d: %s decodes whole" % (round_no, name))


if __name__ == "__main__":
    sys.exit(main())
