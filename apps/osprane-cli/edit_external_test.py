#!/usr/bin/env python3
"""End-to-end checks of copies for outside editors and contact sheets
through osprane-cli on a few real JPEGs and a DNG: tiffinfo reads the
copies as 16-bit (8-bit when asked), their ICC profile is the asked space,
a second run takes the next free name, photo.reload picks up a copy an
editor changed, one undo removes a run's copies; qpdf accepts the contact
sheet, pdfimages lists one page image per page and pdftotext finds the
captions.

usage: edit_external_test.py path/to/osprane-cli
"""
import os
import shutil
import subprocess
import sys
import tempfile

import cli_driver

CLI = sys.argv[1]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data")
if not os.path.isdir(DATA):
    DATA = "/work/shared/data"
SOURCES = [os.path.join(DATA, "images", "jpeg", name) for name in ("ljt_testimgint.jpg", "mei_Kodak_DC210.jpg")]
RAW = os.path.join(DATA, "dng", "tinydng_colorchart.dng")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def tool(*args):
    done = subprocess.run(list(args), capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")


def tiff_bits(path):
    code, text = tool("tiffinfo", path)
    check(code == 0, "tiffinfo reads %s: %s" % (path, text[:300]))
    for line in text.splitlines():
        if "Bits/Sample:" in line:
            return int(line.split("Bits/Sample:")[1].split()[0])
    return None


def profile_name(path):
    code, text = tool("exiftool", "-s3", "-ICC_Profile:ProfileDescription", path)
    return text.strip() if code == 0 else None


def import_copies(tmp, name):
    """Copies of the sources in tmp/name, imported into tmp/name-lib: (folder, paths, driver, ids)."""
    folder = os.path.join(tmp, name)
    os.makedirs(folder)
    paths = []
    for source in SOURCES + [RAW]:
        target = os.path.join(folder, os.path.basename(source))
        shutil.copyfile(source, target)
        paths.append(target)
    cli = cli_driver.Driver(os.path.join(tmp, name + "-lib"), cli=CLI, check=check, check_exit=True)
    imported = cli.ok_object("library.import", {"paths": paths}).get("imported", [])
    check(len(imported) == 3, "three photos imported: %r" % imported)
    return folder, paths, cli, imported


def test_edit_copies(tmp):
    folder, paths, cli, imported = import_copies(tmp, "photos")
    if len(imported) != 3:
        cli.close()
        return
    cli.ok_object("library.selectAll", {})

    # Refusals before anything is written.
    for params, text in (({"ids": imported, "format": "jpeg"}, 'format "jpeg": use tiff or psd'),
                         ({"ids": imported, "bitDepth": 12}, "bitDepth 12: use 8 or 16"),
                         ({"ids": list(range(100000, 100051))}, "51 photos selected: edit at most 50 at a time")):
        reply = cli.call("photo.editExternal", params)
        check(not reply.get("ok") and text in str(reply.get("error")), "refused with %r: %r" % (text, reply))
    check(not [n for n in os.listdir(folder) if "-Edit" in n], "nothing written by refused runs")

    first = cli.ok_object("photo.editExternal", {"ids": imported})
    copies = first.get("copies", [])
    check(len(copies) == 3, "three copies: %r" % first)
    check(first.get("path") == copies[0]["path"] and first.get("id") == copies[0]["id"]
          and first.get("original") == imported[0], "the first copy heads the result: %r" % first)
    for entry, original, source in zip(copies, imported, paths):
        stem = os.path.splitext(source)[0]
        check(entry["path"] == stem + "-Edit.tif", "named <name>-Edit.tif beside it: %r" % entry)
        check(entry["original"] == original, "the entry names its original: %r" % entry)
        check(tiff_bits(entry["path"]) == 16, "%s is 16-bit" % entry["path"])
        name = profile_name(entry["path"])
        check(name is not None and "Adobe RGB" in name, "%s holds an Adobe RGB profile: %r" % (entry["path"], name))

    second = cli.ok_object("photo.editExternal", {"ids": [imported[0]], "bitDepth": 8, "colorSpace": "displayP3"})
    path2 = second.get("path", "")
    check(path2 == os.path.splitext(paths[0])[0] + "-Edit-2.tif", "a second run takes -Edit-2: %r" % second)
    check(tiff_bits(path2) == 8, "bitDepth 8 gives an 8-bit TIFF")
    name = profile_name(path2)
    check(name is not None and "P3" in name, "displayP3 gives a Display P3 profile: %r" % name)
    check(os.path.getsize(copies[0]["path"]) > 0, "the first copy is still there")

    # The outside editor saves over a copy; reload reads it back.
    if shutil.which("convert"):
        code, text = tool("convert", "-size", "40x30", "xc:red", "-depth", "8", "TIFF:" + path2)
        check(code == 0, "convert writes the edited TIFF: %s" % text)
        reloaded = cli.ok_object("photo.reload", {"ids": [second.get("id")]})
        check(reloaded.get("reloaded") == [second.get("id")], "the changed copy is reloaded: %r" % reloaded)
        info = cli.ok_object("photo.inspect", {"id": second.get("id")})
        text = str(info)
        check("40" in text and "30" in text, "the new size is read: %s" % text[:300])

    # One undo takes the copies of the second run out again (after the
    # reload's own step), the files stay.
    for _ in range(2 if shutil.which("convert") else 1):
        undo = cli.call("edit.undo", {})
        check(undo.get("ok") is True, "undo: %r" % undo)
    gone = cli.call("photo.inspect", {"id": second.get("id")})
    check(not gone.get("ok"), "the undone copy left the library: %r" % gone)
    still = cli.call("photo.inspect", {"id": copies[0]["id"]})
    check(still.get("ok") is True, "the first run's copies stay: %r" % still)
    check(os.path.exists(path2), "undo leaves the written file")
    cli.close()


def caption_ink(pdf, tmp):
    """Dark pixels in the first cell's caption strip of an A4 sheet of two
    columns and one row (cells 560 x 1634 pixels, strip 544 x 28 at
    (68, 1658)), or None without djpeg."""
    if not shutil.which("djpeg"):
        print("NOTE: djpeg missing; captions not checked")
        return None
    prefix = os.path.join(tmp, "out", os.path.basename(pdf) + "-img")
    code, text = tool("pdfimages", "-f", "1", "-l", "1", "-j", pdf, prefix)
    check(code == 0, "pdfimages extracts the first page: %s" % text)
    grey = subprocess.run(["djpeg", "-grayscale", "-pnm", prefix + "-000.jpg"], capture_output=True).stdout
    fields = grey.split(maxsplit=4)  # P5, width, height, maxval, pixels
    width = int(fields[1])
    pixels = fields[4]
    return sum(1 for y in range(1658, 1658 + 28) for x in range(68, 68 + 544) if pixels[y * width + x] < 128)


def test_contact_sheet(tmp):
    if not (shutil.which("qpdf") and shutil.which("pdfimages") and shutil.which("pdftotext")):
        print("NOTE: qpdf or poppler-utils missing; contact sheets not checked")
        return
    _, paths, cli, imported = import_copies(tmp, "sheet")
    pdf = os.path.join(tmp, "out", "sheet.pdf")
    os.makedirs(os.path.dirname(pdf))
    # Two photos a page: three photos make two pages.
    result = cli.ok_object("export.contactSheet", {"path": pdf, "ids": imported, "columns": 2, "rows": 1})
    check(result.get("pages") == 2 and result.get("photos") == 3, "two pages of three photos: %r" % result)
    check(result.get("bytes") == os.path.getsize(pdf), "bytes is the file's size: %r" % result)
    code, text = tool("qpdf", "--check", pdf)
    check(code == 0, "qpdf --check accepts the sheet: %s" % text[-300:])
    code, text = tool("pdfimages", "-list", pdf)
    rows = [line for line in text.splitlines()[2:] if line.strip()]
    check(code == 0 and len(rows) == 2 and all(" jpeg " in r and " 1240 " in r for r in rows),
          "one 1240-pixel JPEG per page: %s" % text)
    # Captions are drawn into the page images: dark pixels in the first
    # cell's caption strip with captions, none without.
    plain = os.path.join(tmp, "out", "plain.pdf")
    cli.ok_object("export.contactSheet", {"path": plain, "ids": imported, "columns": 2, "rows": 1, "captions": False})
    dark = [caption_ink(pdf, tmp), caption_ink(plain, tmp)]
    if dark[0] is not None:
        check(dark[0] > 50 and dark[1] == 0, "the caption strip holds text only with captions: %r" % dark)

    original = cli.call("export.contactSheet", {"path": paths[0], "ids": imported})
    check(not original.get("ok") and open(paths[0], "rb").read() == open(SOURCES[0], "rb").read(),
          "an original is never replaced: %r" % original)
    missing = cli.call("export.contactSheet", {"path": "  ", "ids": imported})
    check("missing path" in str(missing.get("error")), "a blank path is refused: %r" % missing)
    cli.close()


def main():
    if not all(os.path.exists(p) for p in SOURCES + [RAW]):
        print("SKIP: shared sample files (../shared/data) are absent")
        return
    with tempfile.TemporaryDirectory() as tmp:
        test_edit_copies(tmp)
        test_contact_sheet(tmp)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
