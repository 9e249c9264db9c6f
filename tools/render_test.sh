#!/usr/bin/env bash
# tools/render on a real raw and a real JPEG, its PNG, TIFF and JPEG files
# checked by outside readers (pngcheck, tiffinfo, djpeg) when installed.
# Usage: render_test.sh path/to/render   (skips without the shared data)
set -euo pipefail
render=$1
data=${OSPRANE_SHARED_DATA:-$(cd "$(dirname "$0")/.." && pwd)/../shared/data}
[ -d "$data" ] || { echo "shared data absent: skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{"light":{"exposure":0.3},"vignette":{"amount":-30.0}}' >"$work/edit.json"

"$render" "$data/dng/tinydng_colorchart.dng" "$work/edit.json" "$work/chart.png"
"$render" "$data/dng/tinydng_colorchart.dng" "$work/edit.json" "$work/chart.tif"
"$render" "$data/images/jpeg/mei_Canon_EOS_7D.jpg" "$work/edit.json" "$work/photo.jpg"

if command -v pngcheck >/dev/null; then
  pngcheck "$work/chart.png" | grep -q '1734x1156'
fi
if command -v tiffinfo >/dev/null; then
  info=$(tiffinfo "$work/chart.tif" 2>&1)
  grep -q 'Image Width: 1734 Image Length: 1156' <<<"$info"
  grep -q 'Bits/Sample: 16' <<<"$info"
fi
if command -v djpeg >/dev/null; then
  djpeg -pnm "$work/photo.jpg" >"$work/photo.ppm"
  [ -s "$work/photo.ppm" ]
fi

# The GPU attempt: on a machine whose only adapter is a software one the
# render is declined and the file is the processor's, byte for byte; asked
# to, the software adapter renders it.
if command -v vulkaninfo >/dev/null && vulkaninfo --summary >/dev/null 2>&1; then
  "$render" --gpu "$data/dng/tinydng_colorchart.dng" "$work/edit.json" "$work/gpu.png" 2>"$work/gpu.err"
  line=$(grep '^gpu: ' "$work/gpu.err")
  if vulkaninfo --summary 2>/dev/null | grep -q PHYSICAL_DEVICE_TYPE_CPU; then
    [[ "$line" == "gpu: declined: software adapter ("*") skipped: the CPU pipeline is faster" ]] || { echo "decline: $line"; exit 1; }
    cmp "$work/gpu.png" "$work/chart.png" || { echo "declined render differs from the CPU's"; exit 1; }
  fi
  "$render" --gpu --allow-cpu-adapter "$data/dng/tinydng_colorchart.dng" "$work/edit.json" "$work/soft.png" 2>"$work/soft.err"
  line=$(grep '^gpu: ' "$work/soft.err")
  [[ "$line" == "gpu: rendered ("*")" ]] || { echo "software adapter: $line"; exit 1; }
  if command -v pngcheck >/dev/null; then pngcheck "$work/soft.png" | grep -q '1734x1156'; fi
  "$render" --gpu "$data/dng/tinydng_colorchart.dng" "$work/edit.json" "$work/gpu.tif" 2>"$work/tif.err"
  grep -q '^gpu: declined: the GPU renders 8-bit pictures only$' "$work/tif.err" || { echo "tiff: $(cat "$work/tif.err")"; exit 1; }
fi

# Wrong use: status 2 for a bad extension, 1 for a missing file.
set +e
"$render" "$work/missing.dng" "$work/edit.json" "$work/x.png" 2>/dev/null
[ $? -eq 1 ] || { echo "missing input not reported"; exit 1; }
"$render" "$data/dng/tinydng_colorchart.dng" "$work/edit.json" "$work/x.bmp" 2>/dev/null
[ $? -eq 2 ] || { echo "bad extension not refused"; exit 1; }
echo "render tool: ok"
