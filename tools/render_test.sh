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

# Wrong use: status 2 for a bad extension, 1 for a missing file.
set +e
"$render" "$work/missing.dng" "$work/edit.json" "$work/x.png" 2>/dev/null
[ $? -eq 1 ] || { echo "missing input not reported"; exit 1; }
"$render" "$data/dng/tinydng_colorchart.dng" "$work/edit.json" "$work/x.bmp" 2>/dev/null
[ $? -eq 2 ] || { echo "bad extension not refused"; exit 1; }
echo "render tool: ok"
