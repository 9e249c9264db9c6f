#!/usr/bin/env python3
"""End-to-end checks of looks through osprane-cli: a .cube imported as a
profile (and a LUT zip that tries to write outside the library), develop
presets exported to a .qvpreset file and imported into another library,
real Lightroom templates imported as presets, point-curve presets
exported to a .qvcurve file and imported back, and camera-raw settings in
a JPEG's sidecar mapped on import and kept through a sidecar save.

usage: looks_test.py path/to/osprane-cli
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import cli_driver

CLI = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "data"))
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(lib, commands):
    lines = []
    for i, (command, params) in enumerate(commands, 1):
        lines.append(json.dumps({"id": i, "method": "engine.execute",
                                 "params": {"command": command, "params": params}}))
    data = "".join(line + "\n" for line in lines).encode()
    proc = subprocess.run([CLI, "--library", lib], input=data, capture_output=True, timeout=120)
    out = [json.loads(l) for l in proc.stdout.decode().splitlines()]
    check(proc.returncode == 0, "the driver exits 0 (got %d: %s)" % (proc.returncode, proc.stderr.decode()[-300:]))
    return out


def result(answer):
    return answer.get("result") if answer.get("ok") else None


def cube(title=""):
    lines = ['TITLE "%s"' % title] if title else []
    lines.append("LUT_3D_SIZE 2")
    for b in range(2):
        for g in range(2):
            for r in range(2):
                lines.append("%d %d %d" % (r, g, b))
    return "\n".join(lines) + "\n"


def crs_properties(path):
    """Every XMP-crs property exiftool reads from `path`, as it prints them."""
    proc = subprocess.run(["exiftool", "-j", "-struct", "-XMP-crs:all", path], capture_output=True)
    found = json.loads(proc.stdout.decode() or "[{}]")[0]
    found.pop("SourceFile", None)
    return found


def crs_sidecar_round_trip(tmp):
    """Camera-raw settings in a sidecar beside a JPEG map onto the develop
    settings on import; an edit saved to the sidecar adds the program's own
    settings and leaves every camera-raw property as it was."""
    if shutil.which("exiftool") is None or shutil.which("cjpeg") is None:
        print("SKIP: the camera-raw sidecar round trip needs exiftool and cjpeg")
        return
    folder = os.path.join(tmp, "crs")
    os.makedirs(folder)
    ppm = os.path.join(folder, "grey.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 32 24 255\n" + bytes(range(96)) * 24)
    jpeg = os.path.join(folder, "IMG_7.jpg")
    with open(jpeg, "wb") as f:
        subprocess.run(["cjpeg", ppm], stdout=f, check=True)
    os.remove(ppm)
    sidecar = os.path.join(folder, "IMG_7.xmp")
    subprocess.run(["exiftool", "-q", "-o", sidecar, "-XMP-crs:Version=15.4", "-XMP-crs:ProcessVersion=11.0",
                    "-XMP-crs:HasSettings=True", "-XMP-crs:Exposure2012=+1.25", "-XMP-crs:Contrast2012=+20",
                    "-XMP-crs:Highlights2012=-30", "-XMP-crs:Vibrance=+15", "-XMP-crs:Clarity2012=+10",
                    "-XMP-crs:ToneCurvePV2012=0, 0", "-XMP-crs:ToneCurvePV2012=128, 140",
                    "-XMP-crs:ToneCurvePV2012=255, 255"], check=True)
    before = crs_properties(sidecar)
    check(before.get("Exposure2012") == "+1.25" and len(before) >= 8, "the sidecar holds camera-raw settings: %r" % before)

    cli = cli_driver.Driver(os.path.join(tmp, "CrsLib"), cli=CLI, check=check, check_exit=True)
    ids = cli.ok_object("library.import", {"paths": [jpeg], "mode": "add"}).get("imported") or []
    check(len(ids) == 1, "the JPEG is imported: %r" % ids)
    if len(ids) != 1:
        cli.close()
        return
    photo = ids[0]
    cli.ok("library.select", {"ids": [photo], "active": photo})
    mapped = cli.ok("develop.get", {"id": photo}) or {}
    light = mapped.get("light", {})
    check(light.get("exposure") == 1.25 and light.get("contrast") == 20 and light.get("highlights") == -30,
          "the camera-raw settings map on import: %r" % light)
    check(mapped.get("color", {}).get("vibrance") == 15, "vibrance maps: %r" % mapped.get("color"))
    cli.ok("develop.set", {"values": {"light.exposure": 0.5}})
    cli.ok("photo.saveMetadataToFile", {})
    cli.close()

    check(sorted(n for n in os.listdir(folder) if n.lower().endswith(".xmp")) == ["IMG_7.xmp"],
          "the edit is saved into the sidecar that was there: %r" % os.listdir(folder))
    check(crs_properties(sidecar) == before, "every camera-raw property is unchanged: %r, was %r"
          % (crs_properties(sidecar), before))
    with open(sidecar, encoding="utf-8") as f:
        text = f.read()
    check("qv:settings" in text or "<qv:" in text, "the program's own settings are saved beside them")
    proc = subprocess.run(["exiftool", "-q", "-validate", "-warning", sidecar], capture_output=True)
    check(proc.returncode == 0 and b"Warning" not in proc.stdout, "exiftool reads the saved sidecar cleanly: %r"
          % proc.stdout.decode())


tmp = tempfile.mkdtemp(prefix="osprane-looks-")
try:
    # ---- LUT profiles ----------------------------------------------------------------
    lib = os.path.join(tmp, "Lib")
    src = os.path.join(tmp, "src")
    os.makedirs(os.path.join(src, "Film"))
    with open(os.path.join(src, "Film", "Kodak.cube"), "w") as f:
        f.write(cube("Kodak 2383"))
    bundle = os.path.join(tmp, "Pack.zip")
    with zipfile.ZipFile(bundle, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Teal.cube", cube())
        z.writestr("../../escape.cube", cube())
        z.writestr("/abs/evil.cube", cube())
        z.writestr("__MACOSX/._Teal.cube", "junk")
    out = run(lib, [("profile.import", {"paths": [os.path.join(src, "Film", "Kodak.cube"), bundle]}),
                    ("profiles.menu", {}),
                    ("profiles.list", {})])
    imported = result(out[0])
    check(imported is not None, "profile.import answers: %r" % out[0])
    if imported:
        ids = [p["id"] for p in imported["imported"]]
        check("lut:imported-kodak-2383" in ids, "the .cube is imported under its title: %r" % ids)
        check("lut:pack-teal" in ids, "the zip's top entry takes the zip's name as group: %r" % ids)
    profiles_dir = os.path.join(lib, "Profiles")
    written = sorted(os.listdir(profiles_dir)) if os.path.isdir(profiles_dir) else []
    check("imported-kodak-2383.cube" in written, "the copy is kept in Profiles: %r" % written)
    check(not os.path.exists(os.path.join(tmp, "escape.cube")) and not os.path.exists("/abs/evil.cube"),
          "nothing is written outside Profiles")
    for root, _, files in os.walk(tmp):
        for name in files:
            if name.endswith(".cube"):
                path = os.path.join(root, name)
                check(path.startswith(src) or path.startswith(profiles_dir), "a .cube outside Profiles: %s" % path)
    menu = result(out[1])
    check(menu is not None and any(g.get("imported") for g in menu["groups"]), "the menu lists imported groups")
    listing = result(out[2])
    check(listing is not None and len(listing) == 22 + len(written), "profiles.list: built-in then imported")
    with open(os.path.join(lib, "prefs.json")) as f:
        prefs = json.load(f)
    check(len(prefs.get("lutProfiles", [])) == len(written), "prefs.json keeps the imported profiles")

    # Reopened, the profiles are still listed; deleting one removes its copy.
    out = run(lib, [("profile.deleteImported", {"id": "lut:imported-kodak-2383"}), ("profiles.list", {})])
    check(result(out[0]) == {"deleted": "lut:imported-kodak-2383"}, "deleteImported answers: %r" % out[0])
    check(not os.path.exists(os.path.join(profiles_dir, "imported-kodak-2383.cube")), "its copy is deleted")

    # ---- Develop presets: .qvpreset out and in ------------------------------------------
    qv = os.path.join(tmp, "out", "mine")
    out = run(lib, [("preset.export", {"path": qv, "group": "Film"}),
                    ("preset.export", {"path": qv + "-none"})])
    exported = result(out[0])
    check(exported == {"count": 3, "path": qv + ".qvpreset"}, "preset.export of a built-in group: %r" % out[0])
    check(not out[1]["ok"], "exporting no user presets fails")
    with open(qv + ".qvpreset") as f:
        doc = json.load(f)
    check(doc["format"] == "osprane.preset" and doc["version"] == 1, "the file names its format")
    check(all(not p["builtin"] and not p["favorite"] for p in doc["presets"]), "no marks are written")
    for p in doc["presets"]:
        p["name"] = p["name"] + " copy"
        p["id"] = ""
    with open(qv + ".qvpreset", "w") as f:
        json.dump(doc, f)
    lib2 = os.path.join(tmp, "Lib2")
    out = run(lib2, [("preset.import", {"paths": [qv + ".qvpreset"]}),
                     ("preset.import", {"paths": [qv + ".qvpreset"]}),
                     ("presets.list", {})])
    first, second = result(out[0]), result(out[1])
    check(first is not None and len(first["imported"]) == 3, "three presets imported: %r" % out[0])
    check(second is not None and second["skipped"] == 3 and second["imported"] == [], "a second run skips them")
    if first:
        check(first["imported"][0]["id"] == "user.film-faded-matte-copy", "ids made from group and name: %r" %
              first["imported"][0]["id"])
    with open(os.path.join(lib2, "presets.json")) as f:
        saved = json.load(f)
    check(len(saved.get("user", [])) == 3, "presets.json keeps the imported presets")

    # ---- Real Lightroom templates --------------------------------------------------------
    templates = os.path.join(DATA, "presets", "lrtemplate")
    if os.path.isdir(templates):
        out = run(lib2, [("preset.import", {"paths": [templates], "dryRun": True})])
        got = result(out[0])
        check(got is not None, "templates import: %r" % out[0])
        if got:
            # Every file is accounted for, read or failed with a reason.
            files = [n for n in os.listdir(templates) if n.endswith(".lrtemplate")]
            seen = ({p["file"] for p in got["imported"]} | {f[0] for f in got["failed"]} |
                    {e["file"] for e in got["effects"]})
            check(len(seen) == len(files), "each template is read or reported: %d of %d" % (len(seen), len(files)))
            check(all(f[1] for f in got["failed"]), "failures carry a reason")
            names = [p["name"] for p in got["imported"]]
            check("Dehaze 50" in names and len(names) == 8, "the eight develop templates import: %r" % names)
            effects = [e["name"] for e in got["effects"]]
            check(effects == ["Soften Skin"], "the local template becomes a mask effect: %r" % effects)
    else:
        print("skipped: %s is absent" % templates)

    # ---- Point-curve presets -----------------------------------------------------------------
    curve_file = os.path.join(tmp, "curves", "mine")
    out = run(lib, [("curve.exportPresets", {"path": curve_file, "names": ["Strong Contrast"]}),
                    ("curve.importPresets", {"paths": [curve_file + ".qvcurve"]}),
                    ("curve.presets", {})])
    check(result(out[0]) == {"count": 1, "path": curve_file + ".qvcurve"}, "curve export: %r" % out[0])
    check(result(out[1]) == {"failed": [], "imported": ["Strong Contrast (imported)"]}, "curve import: %r" % out[1])
    listed = result(out[2])
    if listed:
        mine = [p for p in listed["presets"] if p["name"] == "Strong Contrast (imported)"]
        strong = [p for p in listed["presets"] if p["name"] == "Strong Contrast"]
        check(len(mine) == 1 and mine[0]["master"] == strong[0]["master"], "the curve comes back equal")
    with open(curve_file + ".qvcurve") as f:
        text = f.read()
    check(json.loads(text)["format"] == "osprane.curvePresets" and not text.endswith("\n"), "the .qvcurve layout")
    with open(os.path.join(lib, "prefs.json")) as f:
        prefs = json.load(f)
    check([p["name"] for p in prefs["curvePresets"]] == ["Strong Contrast (imported)"], "prefs.json keeps it")

    # ---- A camera-raw sidecar beside a JPEG --------------------------------------------------
    crs_sidecar_round_trip(tmp)
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
