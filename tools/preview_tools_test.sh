#!/usr/bin/env bash
# tools/hash128 against an independent Python SipHash-1-3-128 (which first
# checks itself on the published SipHash-2-4-128 vectors), and tools/thumbs'
# cache folder checked with tar, ImageMagick's identify and djpeg.
# Usage: preview_tools_test.sh path/to/hash128 path/to/thumbs
set -euo pipefail
hash128=$1
thumbs=$2
src=$(cd "$(dirname "$0")/.." && pwd)
reference="$src/src/preview/testing/siphash128.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$reference" --selftest >/dev/null

# Messages of 0 to 64 bytes (00 01 02 ...) and a 1 MiB file of random bytes.
k0=0706050403020100
k1=0f0e0d0c0b0a0908
python3 - "$work" <<'PY'
import os, sys
for n in range(65):
    open(os.path.join(sys.argv[1], "m%02d" % n), "wb").write(bytes(range(n)))
open(os.path.join(sys.argv[1], "big"), "wb").write(os.urandom(1 << 20))
PY
files=("$work"/m?? "$work/big")
expected=$(python3 "$reference" $k0 $k1 "${files[@]}")
ours=$(for f in "${files[@]}"; do "$hash128" --key $k0:$k1 "$f"; done)
if [ "$expected" != "$ours" ]; then
  diff <(echo "$expected") <(echo "$ours") || true
  echo "hash128 differs from the Python SipHash-1-3-128"; exit 1
fi
# Any chunking gives the same hash.
whole=$("$hash128" --key $k0:$k1 "$work/big")
for chunk in 1 3 7 8 9 4096 65537; do
  [ "$("$hash128" --key $k0:$k1 --chunk $chunk "$work/big")" = "$whole" ] || { echo "chunk $chunk differs"; exit 1; }
done
# The built-in key gives 32 lower-case digits.
"$hash128" "$work/m00" | grep -Eqx '[0-9a-f]{32}'
if "$hash128" --key nothex:1 "$work/m00" 2>/dev/null; then echo "bad key accepted"; exit 1; fi

# Thumbnails of real pictures, or of made ones when the shared data is absent.
data=${OSPRANE_SHARED_DATA:-$src/../shared/data}
images=()
if [ -d "$data/images/jpeg" ]; then
  while IFS= read -r f; do images+=("$f"); done < <(find "$data/images/jpeg" -name '*.jpg' | sort | head -3)
fi
if command -v convert >/dev/null; then
  convert -size 640x480 gradient:red-blue "$work/made.png"
  images+=("$work/made.png")
fi
[ ${#images[@]} -gt 0 ] || { echo "no pictures to make thumbnails of: thumbnail checks skipped"; exit 0; }
cache="$work/library/thumbs"
"$thumbs" "$cache" "${images[@]}" >"$work/paths"
[ "$(wc -l <"$work/paths")" -eq ${#images[@]} ]
while IFS= read -r p; do
  rel=${p#"$cache/"}
  [[ "$rel" =~ ^([0-9a-f]{2})/([0-9a-f]{32})\.qvthumb$ ]] || { echo "bad cache path $p"; exit 1; }
  [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]:0:2}" ] || { echo "shard mismatch $p"; exit 1; }
  if command -v identify >/dev/null; then
    [ "$(identify -format '%[jpeg:sampling-factor] %Q' "jpeg:$p")" = "2x2,1x1,1x1 90" ] || {
      identify -format '%[jpeg:sampling-factor] %Q\n' "jpeg:$p"; echo "not 4:2:0 quality 90: $p"; exit 1; }
  fi
  if command -v djpeg >/dev/null; then
    djpeg -pnm "$p" >"$work/thumb.ppm"
    head -c 2 "$work/thumb.ppm" | grep -q P6
  fi
done <"$work/paths"
printf 'Signature: 8a477f597d28d172789f06886806bc55\n# This folder holds Osprane'"'"'s thumbnail cache. It is safe to delete: Osprane renders what it needs again.\n# See https://bford.info/cachedir/\n' >"$work/expected_tag"
cmp "$cache/CACHEDIR.TAG" "$work/expected_tag"
# Backup tools that honour the tag leave the cache out.
(cd "$work" && tar --exclude-caches -cf all.tar library)
if tar -tf "$work/all.tar" | grep -q '\.qvthumb$'; then echo "tar kept the thumbnails"; exit 1; fi
tar -tf "$work/all.tar" | grep -q 'library/thumbs/CACHEDIR.TAG'
echo "ok"
