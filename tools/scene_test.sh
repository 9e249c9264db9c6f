#!/usr/bin/env bash
# tools/scene: a landscape and an upright scene at a small size, the same
# bytes with one and with three threads, checked by pngcheck when installed.
# Usage: scene_test.sh path/to/scene
set -euo pipefail
scene=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ "$("$scene" 3 96 "$work/sea.png")" = "96 x 64" ]
[ "$("$scene" 7 96 "$work/flower.png" --threads 1)" = "64 x 96" ]
"$scene" 7 96 "$work/flower3.png" --threads 3 >/dev/null
cmp -s "$work/flower.png" "$work/flower3.png" || { echo "pictures differ with the thread count"; exit 1; }
if command -v pngcheck >/dev/null; then
  pngcheck "$work/sea.png" | grep -q '96x64'
fi

# Wrong use: status 2.
set +e
"$scene" 25 96 "$work/x.png" 2>/dev/null
[ $? -eq 2 ] || { echo "scene 25 not refused"; exit 1; }
"$scene" 1 96 "$work/x.png" --threads 0 2>/dev/null
[ $? -eq 2 ] || { echo "zero threads not refused"; exit 1; }
echo "scene tool: ok"
