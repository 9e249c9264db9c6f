#!/usr/bin/env python3
"""End-to-end checks of DNG conversion, duplicates, reloading and smart
previews through osprane-cli: synthetic vendor raws (written by the raw
tests' encoders) converted to DNG and read back by LibRaw's
unprocessed_raw, a DNG name already taken twice, one undo for a run of two
photos, a TIFF changed on disk picked up by photo.reload, and a smart
preview whose JPEG djpeg decodes.

usage: convert_test.py path/to/osprane-cli path/to/synthetic_raw
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import cli_driver

CLI, SYNTHETIC = sys.argv[1], sys.argv[2]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data")
if not os.path.isdir(DATA):
    DATA = "/work/shared/data"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def Cli(lib):
    """One osprane-cli process over a library folder, one request a line."""
    return cli_driver.Driver(lib, cli=CLI, check=check, check_exit=True)


def pgm_samples(path):
    """The 16-bit samples unprocessed_raw writes for a raw file."""
    subprocess.run(["unprocessed_raw", "-q", path], capture_output=True, timeout=120)
    with open(path + ".pgm", "rb") as f:
        data = f.read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    body = data[i + 1:]
    os.remove(path + ".pgm")
    return int(fields[1]), int(fields[2]), struct.unpack(">%dH" % (len(body) // 2), body)


def inspect_path(cli, photo):
    result = cli.ok_object("photo.inspect", {"id": photo})
    text = json.dumps(result)
    return text


def test_dng_conversion(tmp):
    folder = os.path.join(tmp, "raws")
    os.makedirs(folder)
    a = os.path.join(folder, "a.NEF")
    b = os.path.join(folder, "b.NEF")
    # Sizes differ so that the two files are not one content.
    for path, size in ((a, ["320", "256"]), (b, ["256", "120"])):
        done = subprocess.run([SYNTHETIC, "nef", path] + size, capture_output=True)
        check(done.returncode == 0, "synthetic_raw writes %s: %s" % (path, done.stderr.decode()))
    # Two names of a's sequence are taken already.
    for taken in ("a.dng", "a-2.dng"):
        with open(os.path.join(folder, taken), "wb") as f:
            f.write(b"not mine")
    raw_bytes = {p: open(p, "rb").read() for p in (a, b)}

    cli = Cli(os.path.join(tmp, "lib"))
    imported = cli.ok_object("library.import", {"paths": [a, b]}).get("imported", [])
    check(len(imported) == 2, "both raws imported: %r" % imported)
    cli.ok_object("library.selectAll", {})
    result = cli.ok_object("photo.convertToDng", {"ids": imported})
    converted = {entry["original"]: entry["path"] for entry in result.get("converted", [])}
    check(result.get("skipped") == [], "nothing skipped: %r" % result.get("skipped"))
    check(converted.get(a) == os.path.join(folder, "a-3.dng"), "a.NEF becomes a-3.dng: %r" % converted)
    check(converted.get(b) == os.path.join(folder, "b.dng"), "b.NEF becomes b.dng: %r" % converted)
    for taken in ("a.dng", "a-2.dng"):
        check(open(os.path.join(folder, taken), "rb").read() == b"not mine", "%s untouched" % taken)
    for path, data in raw_bytes.items():
        check(open(path, "rb").read() == data, "%s untouched" % path)
    check(not [n for n in os.listdir(folder) if n.startswith(".osprane-")], "no temporary file left")

    if shutil.which("unprocessed_raw"):
        for raw, dng in converted.items():
            check(pgm_samples(raw) == pgm_samples(dng), "unprocessed_raw reads the same samples from %s" % dng)
    else:
        print("NOTE: unprocessed_raw is not installed; samples not compared")
    if shutil.which("exiftool"):
        for dng in converted.values():
            out = subprocess.run(["exiftool", "-validate", "-warning", "-a", "-s3", dng], capture_output=True)
            check(out.stdout.decode().strip() == "OK", "exiftool validates %s: %s" % (dng, out.stdout.decode()))

    # Both photos point at their DNGs; one undo points both back.
    for photo in imported:
        check(".dng" in inspect_path(cli, photo), "photo %d is a DNG now" % photo)
    undone = cli.ok_object("edit.undo", {})
    check(undone.get("undone") == "Convert 2 Photos to DNG", "one undo step: %r" % undone)
    for photo in imported:
        text = inspect_path(cli, photo)
        check(".NEF" in text and ".dng" not in text, "photo %d back on its raw" % photo)
    check(all(os.path.exists(p) for p in converted.values()), "the DNGs stay on disk")

    # Converting again: the DNG names move on, a converted DNG is skipped.
    again = cli.ok_object("photo.convertToDng", {"ids": [imported[0]]})
    check([e["path"] for e in again.get("converted", [])] == [os.path.join(folder, "a-4.dng")],
          "a second conversion takes a-4.dng: %r" % again)
    skipped = cli.ok_object("photo.convertToDng", {"ids": [imported[0]]})
    check(skipped.get("skipped") == [[imported[0], "already a DNG"]], "a DNG is skipped: %r" % skipped)
    cli.close()


def test_import_as_dng(tmp):
    """A copy import asked for DNG stores the raw as a DNG and only that."""
    folder = os.path.join(tmp, "card")
    dest = os.path.join(tmp, "imported")
    os.makedirs(folder)
    raw = os.path.join(folder, "c.NEF")
    subprocess.run([SYNTHETIC, "nef", raw, "384", "256"], capture_output=True)
    cli = Cli(os.path.join(tmp, "lib4"))
    result = cli.ok_object("library.import", {"paths": [raw], "mode": "copy", "destination": dest, "dng": True,
                                              "organize": "flat"})
    check(len(result.get("imported", [])) == 1, "the raw is imported: %r" % result)
    stored = []
    for where, _, names in os.walk(dest):
        stored += [os.path.join(where, n) for n in names]
    check([os.path.basename(p) for p in stored] == ["c.dng"], "only c.dng is stored: %r" % stored)
    if stored and shutil.which("unprocessed_raw"):
        check(pgm_samples(raw) == pgm_samples(stored[0]), "the imported DNG holds the raw's samples")
    if result.get("imported"):
        check(".dng" in inspect_path(cli, result["imported"][0]), "the photo is the DNG")
    cli.close()


def write_tiff(path, width, height, colour):
    """A plain RGB TIFF written by libtiff's ppm2tiff."""
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(colour) * (width * height))
    done = subprocess.run(["ppm2tiff", ppm, path], capture_output=True)
    os.remove(ppm)
    check(done.returncode == 0, "ppm2tiff writes %s: %s" % (path, done.stderr.decode()))


def test_duplicate_and_reload(tmp):
    if not shutil.which("ppm2tiff"):
        print("NOTE: ppm2tiff (libtiff-tools) is missing; duplicate and reload not checked")
        return
    folder = os.path.join(tmp, "tiffs")
    os.makedirs(folder)
    path = os.path.join(folder, "edit.tif")
    write_tiff(path, 64, 48, (200, 40, 40))
    cli = Cli(os.path.join(tmp, "lib2"))
    imported = cli.ok_object("library.import", {"paths": [path]}).get("imported", [])
    check(len(imported) == 1, "the TIFF imported")
    cli.ok_object("library.selectAll", {})
    unchanged = cli.ok_object("photo.reload", {"ids": imported})
    check(unchanged.get("reloaded") == [], "an unchanged file reloads nothing: %r" % unchanged)

    # An outside editor saves new pixels over it.
    write_tiff(path, 80, 60, (40, 200, 40))
    reloaded = cli.ok_object("photo.reload", {"ids": imported})
    check(reloaded.get("reloaded") == imported, "the changed TIFF is reloaded: %r" % reloaded)
    text = inspect_path(cli, imported[0])
    check('"width":80' in text.replace(" ", "") or '"width": 80' in text, "the new size is read: %s" % text[:300])

    dup = cli.ok_object("photo.duplicate", {"ids": imported})
    copy = os.path.join(folder, "edit-copy.tif")
    check(len(dup.get("ids", [])) == 1 and os.path.exists(copy), "the duplicate is written beside it: %r" % dup)
    check(open(copy, "rb").read() == open(path, "rb").read(), "the duplicate holds the same bytes")
    dup2 = cli.ok_object("photo.duplicate", {"ids": imported})
    check(os.path.exists(os.path.join(folder, "edit-copy-2.tif")), "a second duplicate takes -copy-2: %r" % dup2)
    cli.close()


def test_smart_preview(tmp):
    source = os.path.join(DATA, "images")
    jpegs = []
    for folder, _, files in os.walk(source):
        jpegs += [os.path.join(folder, f) for f in sorted(files) if f.lower().endswith(".jpg")]
    if not jpegs:
        print("SKIP: no JPEG under %s (shared sample files absent)" % source)
        return
    lib = os.path.join(tmp, "lib3")
    cli = Cli(lib)
    imported = cli.ok_object("library.import", {"paths": [jpegs[0]]}).get("imported", [])
    check(len(imported) == 1, "a JPEG imported")
    built = cli.ok_object("library.smartPreviews", {"ids": imported})
    check(built.get("built") == 1 and built.get("failed") == [], "one smart preview built: %r" % built)
    status = cli.ok_object("photo.smartPreview", {"id": imported[0]})
    check(status == {"smartPreview": True, "originalOnline": True}, "status: %r" % status)
    where = cli.ok_object("library.smartPreviewsLocation", {})
    check(where.get("count") == 1, "the location counts one file: %r" % where)
    files = []
    for folder, _, names in os.walk(os.path.join(lib, "Smart Previews")):
        files += [os.path.join(folder, n) for n in names if n.endswith(".qvsp")]
    check(len(files) == 1, "one .qvsp file: %r" % files)
    if files:
        data = open(files[0], "rb").read()
        check(data.startswith(b"QVSP1\n"), "the file starts with QVSP1")
        header_end = data.index(b"\n", 6)
        header = json.loads(data[6:header_end])
        jpeg = data[header_end + 1:]
        check(jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", "a whole JPEG follows the header")
        if shutil.which("djpeg"):
            out = subprocess.run(["djpeg", "-pnm"], input=jpeg, capture_output=True)
            check(out.returncode == 0 and out.stdout.startswith(b"P6"), "djpeg decodes the smart preview")
            dims = out.stdout.split(b"\n")[1].split()
            check([int(dims[0]), int(dims[1])] == [header["w"], header["h"]], "the header gives the JPEG's size")
        # Cut short: rebuilt and counted as repaired.
        with open(files[0], "wb") as f:
            f.write(data[:len(data) // 2])
        again = cli.ok_object("library.smartPreviews", {"ids": imported})
        check(again.get("repaired") == 1 and again.get("built") == 1, "a damaged file is rebuilt: %r" % again)
        gone = cli.ok_object("library.smartPreviews", {"ids": imported, "discard": True})
        check(gone.get("removed") == 1 and not os.path.exists(files[0]), "discarding removes it: %r" % gone)
    cli.close()


def test_dng_sizes(tmp):
    """Sizes where the DNG's tiles and the image disagree (narrower than a
    tile, exactly two tiles wide, ragged edges): LibRaw reads the converted
    file's samples as it reads the raw's."""
    if not shutil.which("unprocessed_raw"):
        print("NOTE: unprocessed_raw is not installed; converted sizes not compared")
        return
    folder = os.path.join(tmp, "sizes")
    os.makedirs(folder)
    raws = []
    for width, height in ((64, 48), (160, 120), (512, 340), (514, 258), (768, 512)):
        path = os.path.join(folder, "s%dx%d.NEF" % (width, height))
        done = subprocess.run([SYNTHETIC, "nef", path, str(width), str(height)], capture_output=True)
        check(done.returncode == 0, "synthetic_raw writes %s: %s" % (path, done.stderr.decode()))
        raws.append(path)
    cli = Cli(os.path.join(tmp, "sizes-lib"))
    imported = cli.ok_object("library.import", {"paths": raws}).get("imported", [])
    check(len(imported) == len(raws), "every raw imported: %r" % imported)
    result = cli.ok_object("photo.convertToDng", {"ids": imported})
    converted = {entry["original"]: entry["path"] for entry in result.get("converted", [])}
    check(sorted(converted) == sorted(raws), "every raw converted: %r" % result)
    for raw, dng in converted.items():
        check(pgm_samples(raw) == pgm_samples(dng), "unprocessed_raw reads the same samples from %s" % dng)
    cli.close()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        test_dng_conversion(tmp)
        test_dng_sizes(tmp)
        test_import_as_dng(tmp)
        test_duplicate_and_reload(tmp)
        test_smart_preview(tmp)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
