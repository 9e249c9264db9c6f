#!/usr/bin/env bash
# Exporting a batch against a vips batch doing the same work.
#
# 100 different 24-megapixel JPEGs (6000 x 4000, made from one real photo
# with a different crop and exposure each) are imported into a library,
# then exported to JPEG at quality 90, resized to 2048 pixels on the long
# side and sharpened for screen:
#   - ours: app.export through osprane-cli (one request; the wall time of
#     the request, library open and import not counted);
#   - vips: `vips thumbnail` to 2048 then `vips sharpen` to JPEG Q=90, one
#     pair of processes per photo, run 8 at a time (xargs -P 8);
# both on all 8 cores, and both pinned to one core (taskset -c 0, and
# xargs -P 1 with VIPS_CONCURRENCY=1 on the peer's side) for the "1" row,
# which exports the first 20 photos.
# Every output of both sides is checked to be a 2048 x 1365 JPEG. Median
# of 5 runs after one warm-up, sides alternated; ratio = ours / vips.
#   bench/export_compare.sh [build/release/apps/osprane-cli/osprane-cli] [COUNT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-build/release/apps/osprane-cli/osprane-cli}")
count=${2:-100}
reps=5
data="$here/../../shared/data/images/jpeg/oiio_ultrahdr_sky.jpg"
[ -f "$data" ] || { echo "SKIP: $data is not here"; exit 0; }
for t in vips python3 exiftool; do command -v "$t" >/dev/null || { echo "not found: $t" >&2; exit 1; }; done
work=$(mktemp -d "${TMPDIR:-/var/tmp}/export-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"

vips resize "$data" "$work/big.v" 1.6
for i in $(seq 1 "$count"); do
  x=$(( (i * 37) % 500 )); y=$(( (i * 53) % 900 ))
  vips extract_area "$work/big.v" "$work/c.v" "$x" "$y" 6000 4000
  vips linear "$work/c.v" "$work/src/p$(printf %03d "$i").jpg[Q=92]" "$(python3 -c "print(0.8+$i/250)")" 0
done
rm -f "$work/big.v" "$work/c.v"
# The one-core row works on the first 20 photos, so that it too gets five
# runs in a few minutes.
mkdir -p "$work/src1"
for f in $(ls "$work/src" | head -20); do ln "$work/src/$f" "$work/src1/$f"; done

srcdir() { [ "$1" = all ] && echo "$work/src" || echo "$work/src1"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One osprane-cli session: import (untimed), then the export, timed inside.
ours() {
  local pin=$1 out="$work/ours"
  rm -rf "$out" "$work/lib"
  python3 - "$cli" "$work" "$out" "$pin" "$(srcdir "$pin")" <<'PY'
import json, subprocess, sys, time
cli, work, out, pin, src = sys.argv[1:6]
args = ([] if pin == "all" else ["taskset", "-c", "0"]) + [cli, "--library", work + "/lib"]
p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
def call(method, params):
    p.stdin.write((json.dumps({"id": 1, "method": method, "params": params}) + "\n").encode()); p.stdin.flush()
    return json.loads(p.stdout.readline())
ids = call("engine.execute", {"command": "library.import", "params": {"paths": [src], "mode": "add"}})["result"]["imported"]
t = time.monotonic()
r = call("app.export", {"ids": ids, "dir": out, "format": "jpeg", "quality": 90, "sharpen": "screen",
                        "resize": {"mode": "longEdge", "value": 2048}})
ms = (time.monotonic() - t) * 1000
p.stdin.close(); p.wait()
assert r.get("ok"), r
print(int(ms))
PY
}

peer() {
  local pin=$1 out="$work/peer"
  rm -rf "$out"; mkdir -p "$out"
  local start end
  start=$(date +%s%N)
  if [ "$pin" = all ]; then
    ls "$work/src" | xargs -P 8 -I{} sh -c 'vips thumbnail "$1/$2" "$3/$2.v" 2048 && vips sharpen "$3/$2.v" "$3/$2[Q=90]" && rm "$3/$2.v"' _ "$work/src" {} "$out"
  else
    ls "$work/src1" | VIPS_CONCURRENCY=1 taskset -c 0 xargs -P 1 -I{} sh -c 'vips thumbnail "$1/$2" "$3/$2.v" 2048 && vips sharpen "$3/$2.v" "$3/$2[Q=90]" && rm "$3/$2.v"' _ "$work/src1" {} "$out"
  fi
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

check_outputs() {
  local dir=$1 want=$2 n
  n=$(exiftool -q -q -if '$ImageWidth == 2048 and $ImageHeight == 1365' -p '$FileName' "$dir"/*.jpg | wc -l)
  [ "$n" -eq "$want" ] || { echo "$dir: only $n of $want outputs are 2048 x 1365 JPEGs" >&2; exit 1; }
}

for pin in all one; do
  reps_here=$reps
  n=$(ls "$(srcdir "$pin")" | wc -l)
  ours "$pin" >/dev/null; peer "$pin" >/dev/null   # warm-up
  check_outputs "$work/ours" "$n"; check_outputs "$work/peer" "$n"
  o=(); p=()
  for r in $(seq 1 "$reps_here"); do
    if [ $((r % 2)) -eq 1 ]; then o+=("$(ours "$pin")"); p+=("$(peer "$pin")"); else p+=("$(peer "$pin")"); o+=("$(ours "$pin")"); fi
  done
  om=$(printf '%s\n' "${o[@]}" | median); pm=$(printf '%s\n' "${p[@]}" | median)
  threads=$([ "$pin" = all ] && echo 8 || echo 1)
  printf 'threads %s  photos %s  ours %s ms  vips %s ms  ours/vips %.2f  (runs %s)\n' "$threads" "$n" "$om" "$pm" \
    "$(python3 -c "print($om/$pm)")" "$reps_here"
done
