#!/usr/bin/env bash
# tools/smart_preview against outside tools: the magic line, a compact
# sorted header with enc 2 and look_version 9, a JPEG that jpeginfo -c
# accepts, baseline (SOF0), without APP1 (EXIF, XMP) or APP2 (ICC)
# segments, at quality 97 by ImageMagick's estimate, within 2560 pixels;
# and a copy cut by one byte is no longer valid. Runs on a generated
# picture and, when the shared sample files are here, on camera files that
# carry EXIF and ICC data of their own.
# Usage: smart_preview_test.sh path/to/smart_preview
set -euo pipefail
tool=$1
for t in jpeginfo identify convert python3; do
  if ! command -v $t >/dev/null; then echo "SKIPPED: $t is not installed"; exit 0; fi
done
data=${OSPRANE_SHARED_DATA:-$(cd "$(dirname "$0")/.." && pwd)/../shared/data}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 3000x2000 gradient:navy-orange -depth 16 "$work/generated.png"
inputs=("$work/generated.png")
if [ -d "$data/images/jpeg" ]; then
  inputs+=("$data/images/jpeg/mei_Canon_EOS_7D.jpg" "$data/images/jpeg/oiio_ultrahdr_sky.jpg")
  # A complete raw (DNG), developed by the raw loader.
  for raw in "$data/dng/tinydng_colorchart.dng"; do
    [ -f "$raw" ] && inputs+=("$raw")
  done
else
  echo "note: shared sample files ($data) are absent; checking the generated picture only"
fi

fail=0
n=0
for input in "${inputs[@]}"; do
  n=$((n + 1))
  out="$work/out$n.qvsp"
  "$tool" "$input" "$out"
  if [ "$(head -c6 "$out" | od -An -c | tr -s ' ')" != " Q V S P 1 \n" ]; then
    echo "FAIL $input: magic $(head -c6 "$out" | od -An -c)"; fail=1
  fi
  python3 - "$out" "$work/out$n.jpg" "$input" <<'PY' || fail=1
import json, sys
path, jpeg_path, name = sys.argv[1:4]
data = open(path, "rb").read()
lf = data.index(b"\n", 6)
header_text = data[6:lf].decode()
header = json.loads(header_text)
problems = []
compact = json.dumps(header, separators=(",", ":"), sort_keys=True)
# Float spelling may differ; compare the key order and the absence of blanks.
if list(header) != sorted(header) or " " in header_text or "\n" in header_text:
    problems.append(f"header not compact and sorted: {header_text}")
if header.get("enc") != 2 or header.get("look_version") != 9:
    problems.append(f"versions: {header_text}")
if not (isinstance(header.get("w"), int) and isinstance(header.get("h"), int) and 0 < max(header["w"], header["h"]) <= 2560):
    problems.append(f"size: {header_text}")
if not (isinstance(header.get("scale"), (int, float)) and header["scale"] >= 1):
    problems.append(f"scale: {header_text}")
jpeg = data[lf + 1:]
open(jpeg_path, "wb").write(jpeg)
i, markers = 2, []
while i + 4 <= len(jpeg) and jpeg[i] == 0xFF:
    m = jpeg[i + 1]
    markers.append(m)
    if m == 0xDA:
        break
    i += 2 + int.from_bytes(jpeg[i + 2:i + 4], "big")
if 0xC0 not in markers:
    problems.append(f"no SOF0 frame: {[hex(m) for m in markers]}")
if any(m in (0xE1, 0xE2) for m in markers):
    problems.append(f"APP1/APP2 present: {[hex(m) for m in markers]}")
for p in problems:
    print("FAIL", name, p)
print(f"{name}: {header['w']}x{header['h']} scale {header['scale']} {'tone' if 'tone' in header else 'no tone'}, "
      f"{len(data)} bytes")
sys.exit(1 if problems else 0)
PY
  if ! jpeginfo -c "$work/out$n.jpg" | grep -Eq " OK *$"; then
    echo "FAIL $input: jpeginfo -c: $(jpeginfo -c "$work/out$n.jpg")"; fail=1
  fi
  q=$(identify -format %Q "$work/out$n.jpg")
  if [ "$q" != 97 ]; then echo "FAIL $input: quality $q"; fail=1; fi
  "$tool" --check "$out" >/dev/null || { echo "FAIL $input: not valid"; fail=1; }
  head -c -1 "$out" > "$work/cut.qvsp"
  if "$tool" --check "$work/cut.qvsp" >/dev/null; then echo "FAIL $input: a copy cut by one byte is valid"; fail=1; fi
done
echo "$n smart previews checked"
exit $fail
