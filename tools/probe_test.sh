#!/usr/bin/env bash
# tools/probe against exiftool -n on every shared image and raw file it
# accepts: format, displayed size (exchanged for orientations 5 to 8), ISO,
# shutter, capture time, camera and lens; AVIF refused with its sentence;
# and tools/probe --preview against exiftool's PreviewImage / JpgFromRaw on
# the shared raws that hold one, reading at most 60 % of the file when a
# planned read served it.
# Usage: probe_test.sh path/to/probe
set -euo pipefail
probe=$1
data=${OSPRANE_SHARED_DATA:-$(cd "$(dirname "$0")/.." && pwd)/../shared/data}
if [ ! -d "$data/images" ] || [ ! -d "$data/raw" ]; then
  echo "SKIPPED: the shared sample files ($data) are not here"
  exit 0
fi
for tool in exiftool python3; do
  if ! command -v $tool >/dev/null; then echo "SKIPPED: $tool is not installed"; exit 0; fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$probe" "$data" "$work" <<'PY'
import json, os, subprocess, sys

probe, data, work = sys.argv[1:4]
files = []
for top in ("images", "raw", "dng"):
    for root, _, names in os.walk(os.path.join(data, top)):
        for n in sorted(names):
            if not n.endswith((".dcp", ".md")):
                files.append(os.path.join(root, n))
files.sort()

tags = ["-FileType", "-FileTypeExtension", "-ImageWidth", "-ImageHeight", "-Orientation", "-ISO",
        "-ExposureTime", "-DateTimeOriginal", "-CreateDate", "-Make", "-Model", "-LensModel", "-DefaultCropSize"]
ex = {r["SourceFile"]: r for r in json.loads(subprocess.run(
    ["exiftool", "-j", "-n", "-q", "-q"] + tags + files, capture_output=True, text=True).stdout)}

failures, accepted, refused = [], 0, 0

def fail(path, what, ours, theirs):
    failures.append(f"{os.path.relpath(path, data)}: {what}: ours {ours!r}, exiftool {theirs!r}")

missing = []

def absent(path, what, theirs):
    missing.append(f"{os.path.relpath(path, data)}: {what}: exiftool {theirs!r}, the metadata reader found none")

def shutter(t):
    # The library's rule: whole seconds, else 1/N; ties to the even neighbour.
    return str(round(t)) if t >= 1 else "1/" + str(round(1 / t))

for path in files:
    run = subprocess.run([probe, path], capture_output=True, text=True)
    e = ex.get(path, {})
    if path.endswith(".avif"):
        if run.returncode == 0 or not run.stderr.startswith("Avif files can't be opened: no AV1 decoder"):
            fail(path, "AVIF refusal", run.stderr.strip() or run.stdout[:80], "the AVIF sentence")
        continue
    if run.returncode != 0:
        refused += 1
        continue
    accepted += 1
    p = json.loads(run.stdout)
    m = p["meta"]
    mislabelled = "_mislabelled" in path
    # Format: the label follows the extension, which names what exiftool found.
    ftype = str(e.get("FileType", "")).upper()
    fext = str(e.get("FileTypeExtension", "")).upper()
    aliases = {"HEIF": {"HEIC", "HEIF", "HIF"}, "HEIC": {"HEIC", "HEIF", "HIF"}, "BTF": {"TIF", "TIFF"},
               "TIFF": {"TIF", "TIFF"}}
    if not mislabelled and p["format"] not in {ftype, fext} | aliases.get(ftype, set()):
        fail(path, "format", p["format"], ftype)
    # Displayed size: images and raws developed from their own header (a
    # preview-only raw shows its preview's size).
    if "preview_only" not in p:
        w, h = e.get("ImageWidth"), e.get("ImageHeight")
        if p["kind"] == "raw" and e.get("DefaultCropSize"):
            w, h = (int(float(v)) for v in str(e["DefaultCropSize"]).split()[:2])
        if isinstance(w, list): w = w[0]
        if isinstance(h, list): h = h[0]
        if isinstance(w, (int, float)) and isinstance(h, (int, float)):
            orientation = e.get("Orientation")
            if orientation is None and path.endswith(".jxl"):
                # The codestream's own orientation, which exiftool does not report.
                info = subprocess.run(["jxlinfo", path], capture_output=True, text=True).stdout
                for line in info.splitlines():
                    if line.startswith("Orientation:"):
                        orientation = int(line.split()[1])
            if orientation in (5, 6, 7, 8):
                w, h = h, w
            if (p["width"], p["height"]) != (int(w), int(h)):
                fail(path, "size", (p["width"], p["height"]), (w, h))
    iso = e.get("ISO")
    if isinstance(iso, int) and iso > 0 and m["iso"] is None:
        absent(path, "ISO", iso)
    elif isinstance(iso, int) and iso > 0 and m["iso"] != iso:
        fail(path, "ISO", m["iso"], iso)
    t = e.get("ExposureTime")
    if isinstance(t, (int, float)) and t > 0 and not m["shutter"]:
        absent(path, "shutter", t)
    elif isinstance(t, (int, float)) and t > 0 and m["shutter"] != shutter(t):
        fail(path, "shutter", m["shutter"], t)
    stamps = [str(e[k]) for k in ("DateTimeOriginal", "CreateDate") if isinstance(e.get(k), str) and len(e[k]) >= 19
              and not e[k].startswith("0000")]
    if stamps:
        ours = (p.get("captured") or "")[:19].replace("-", ":").replace("T", " ")
        if not ours:
            absent(path, "capture time", stamps)
        elif ours not in [s[:19] for s in stamps]:
            fail(path, "capture time", p.get("captured"), stamps)
    camera = " ".join(x for x in (str(e.get("Make", "")).strip(), str(e.get("Model", "")).strip()) if x)
    if camera and not m["camera"]:
        absent(path, "camera", camera)
    elif camera and " ".join(m["camera"].split()) != camera:
        fail(path, "camera", m["camera"], camera)
    lens = e.get("LensModel")
    if isinstance(lens, str) and lens.strip() and not m["lens"]:
        absent(path, "lens", lens)
    elif isinstance(lens, str) and lens.strip() and m["lens"].strip() != lens.strip():
        fail(path, "lens", m["lens"], lens)

# Embedded previews of the raws that hold one.
previews = 0
for path in files:
    if "/raw/" not in path and "/dng/" not in path:
        continue
    kind = subprocess.run([probe, path], capture_output=True, text=True)
    if kind.returncode != 0 or json.loads(kind.stdout)["kind"] != "raw":
        continue
    theirs = b""
    for tag in ("-PreviewImage", "-JpgFromRaw"):
        out = subprocess.run(["exiftool", "-b", tag, path], capture_output=True).stdout
        if len(out) > len(theirs) and out[:2] == b"\xff\xd8":
            theirs = out
    if not theirs:
        continue
    target = os.path.join(work, "preview.jpg")
    run = subprocess.run([probe, "--preview", target, path], capture_output=True, text=True)
    if run.returncode != 0:
        fail(path, "preview", run.stderr.strip(), len(theirs))
        continue
    read = json.loads(run.stdout)
    ours = open(target, "rb").read()
    # exiftool copies the length the tag declares; ours ends at the JPEG's
    # last end-of-image marker, dropping padding after it.
    if ours != theirs and not (theirs.startswith(ours) and ours.endswith(b"\xff\xd9")):
        fail(path, "preview bytes", len(ours), len(theirs))
    # The first 64 KiB are always read; the share applies beyond them.
    if read["planned"] and read["file_len"] > 65536 and 10 * read["bytes_read"] > 6 * read["file_len"]:
        fail(path, "planned read", read["bytes_read"], read["file_len"])
    previews += 1
    print(f"preview {os.path.relpath(path, data)}: {len(ours)} bytes, read {read['bytes_read']} of {read['file_len']}"
          f"{' (planned)' if read['planned'] else ''}{' (whole file)' if read['whole_file'] else ''}")

print(f"{accepted} files probed, {refused} refused, {previews} previews compared")
for line in missing:
    print("MISSING", line)
if previews < 3:
    failures.append(f"only {previews} raw previews compared")
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
PY
