#!/usr/bin/env bash
# Exporting a batch against peers doing the same work.
#
# COUNT different 24-megapixel JPEGs (6000 x 4000, made from one real photo
# with a different crop and exposure each; 100 by default) are imported
# into a library, then exported to JPEG at quality 90, resized to 2048
# pixels on the long side and sharpened for screen:
#   - ours: app.export through osprane-cli, one process for the batch; the
#     wall time of the request is timed, so library open, import and the
#     process start are not counted;
#   - vips: `vips thumbnail` to 2048 then `vips sharpen` to JPEG Q=90, one
#     pair of processes per photo, run 8 at a time (xargs -P 8). Each
#     process pays vips' start-up, so the same pair of commands is also
#     timed on an 8 x 8 JPEG per photo (kept at 8 x 8) and subtracted: the "vips-startup"
#     column is the peer's time without its start-up (pyvips, which would
#     run the batch in one process, is not packaged in Debian 12);
#   - darktable (with DARKTABLE=1, when darktable-cli is installed; it
#     runs about 8 s a photo on this machine, so sized small): one darktable-cli
#     process over the folder, --width/--height 2048, --hq true, JPEG
#     quality 90. It applies its own default history for JPEG input (no
#     output sharpening of ours), so it renders the same size but not the
#     same look; its start-up (a few seconds of library and OpenCL set-up)
#     is counted. It rounds the short side up: 2048 x 1366.
# Threads: the "8" row lets every side use all 8 cores; the "1" row pins
# every side to core 0 (taskset -c 0; VIPS_CONCURRENCY=1, xargs -P 1;
# OMP_NUM_THREADS=1) and exports the first ONE_COUNT photos (20 by default).
# Outputs are checked: every file of ours and of vips is a 2048 x 1365 JPEG,
# every darktable file is 2048 wide; pixel agreement (mean and largest
# absolute difference in 8-bit levels over all channels) of ours against
# vips and darktable is printed for the first 5 photos. Sides alternate in
# rotation after one warm-up run each; medians of REPS runs (5); every
# ratio is ours / peer.
#   bench/export_compare.sh [build/release/apps/osprane-cli/osprane-cli] [COUNT] [ONE_COUNT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-build/release/apps/osprane-cli/osprane-cli}")
count=${2:-100}
one_count=${3:-20}
reps=${REPS:-5}
data="$here/../../shared/data/images/jpeg/oiio_ultrahdr_sky.jpg"
[ -f "$data" ] || { echo "SKIP: $data is not here"; exit 0; }
for t in vips vipsheader python3 exiftool; do command -v "$t" >/dev/null || { echo "not found: $t" >&2; exit 1; }; done
have_dt=0
if [ "${DARKTABLE:-0}" = 1 ]; then
  command -v darktable-cli >/dev/null && have_dt=1
  [ "$have_dt" = 1 ] || echo "darktable-cli not installed: darktable is left out"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/export-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"

vips resize "$data" "$work/big.v" 1.6
for i in $(seq 1 "$count"); do
  x=$(( (i * 37) % 500 )); y=$(( (i * 53) % 900 ))
  vips extract_area "$work/big.v" "$work/c.v" "$x" "$y" 6000 4000
  vips linear "$work/c.v" "$work/src/p$(printf %03d "$i").jpg[Q=92]" "$(python3 -c "print(0.8+$i/250)")" 0
done
rm -f "$work/big.v" "$work/c.v"
mkdir -p "$work/src1" "$work/tiny"
for f in $(ls "$work/src" | head -"$one_count"); do ln "$work/src/$f" "$work/src1/$f"; done
# The start-up probe: the same file names, 8 x 8 pixels each.
vips black "$work/t.v" 8 8 --bands 3
for f in $(ls "$work/src"); do vips copy "$work/t.v" "$work/tiny/$f"; done
rm -f "$work/t.v"

srcdir() { [ "$1" = all ] && echo "$work/src" || echo "$work/src1"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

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

# vips over the photos of `dir` (or, for the start-up probe, the 8 x 8
# stand-ins of the same names), one pair of processes per photo.
vips_over() {
  local pin=$1 from=$2 out=$3 size=$4 start end
  rm -rf "$out"; mkdir -p "$out"
  local cmd='vips thumbnail "$1/$2" "$3/$2.v" '"$size"' && vips sharpen "$3/$2.v" "$3/$2[Q=90]" && rm "$3/$2.v"'
  start=$(now_ms)
  if [ "$pin" = all ]; then
    ls "$(srcdir "$pin")" | xargs -P 8 -I{} sh -c "$cmd" _ "$from" {} "$out"
  else
    ls "$(srcdir "$pin")" | VIPS_CONCURRENCY=1 taskset -c 0 xargs -P 1 -I{} sh -c "$cmd" _ "$from" {} "$out"
  fi
  end=$(now_ms)
  echo $(( end - start ))
}
peer() { vips_over "$1" "$(srcdir "$1")" "$work/peer" 2048; }
# The probe keeps its 8 x 8 pixels (thumbnail would otherwise enlarge them).
startup() { vips_over "$1" "$work/tiny" "$work/tinyout" 8; }

dt() {
  local pin=$1 out="$work/dt" start end
  rm -rf "$out" "$work/dtconf"; mkdir -p "$out"
  local args=("$(srcdir "$pin")" "$out/\$(FILE_NAME)" --out-ext jpg --width 2048 --height 2048 --hq true
              --apply-custom-presets false --core --configdir "$work/dtconf"
              --conf plugins/imageio/format/jpeg/quality=90)
  start=$(now_ms)
  if [ "$pin" = all ]; then
    darktable-cli "${args[@]}" >/dev/null 2>&1
  else
    OMP_NUM_THREADS=1 taskset -c 0 darktable-cli "${args[@]}" >/dev/null 2>&1
  fi
  end=$(now_ms)
  echo $(( end - start ))
}

check_outputs() {
  local dir=$1 want=$2 cond=$3 n
  n=$(exiftool -q -q -if "$cond" -p '$FileName' "$dir"/*.jpg | wc -l)
  [ "$n" -eq "$want" ] || { echo "$dir: only $n of $want outputs pass $cond" >&2; exit 1; }
}

# Mean and largest absolute difference of two JPEGs over the rows both have.
agreement() {
  local a=$1 b=$2 h
  h=$(( $(vipsheader -f height "$a") < $(vipsheader -f height "$b") ? $(vipsheader -f height "$a") : $(vipsheader -f height "$b") ))
  vips extract_area "$a" "$work/a.v" 0 0 2048 "$h"
  vips extract_area "$b" "$work/b.v" 0 0 2048 "$h"
  vips subtract "$work/a.v" "$work/b.v" "$work/d.v"
  vips abs "$work/d.v" "$work/e.v"
  echo "$(vips avg "$work/e.v") $(vips max "$work/e.v")"
  rm -f "$work"/[abde].v
}

report_agreement() {
  local peer_dir=$1 name=$2 f sums=() maxes=()
  for f in $(ls "$work/ours" | head -5); do
    read -r m x < <(agreement "$work/ours/$f" "$peer_dir/$f")
    sums+=("$m"); maxes+=("$x")
  done
  python3 -c "import sys; m=[float(v) for v in sys.argv[1].split()]; x=[float(v) for v in sys.argv[2].split()]; \
print('  ours vs %s, first %d photos: mean |difference| %.2f levels (worst photo %.2f), largest %d' % \
(sys.argv[3], len(m), sum(m)/len(m), max(m), max(x)))" "${sums[*]}" "${maxes[*]}" "$name"
}

ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

for pin in all one; do
  n=$(ls "$(srcdir "$pin")" | wc -l)
  threads=$([ "$pin" = all ] && echo 8 || echo 1)
  ours "$pin" >/dev/null; peer "$pin" >/dev/null; startup "$pin" >/dev/null   # warm-up
  if [ "$have_dt" = 1 ]; then dt "$pin" >/dev/null; fi
  check_outputs "$work/ours" "$n" '$ImageWidth == 2048 and $ImageHeight == 1365'
  check_outputs "$work/peer" "$n" '$ImageWidth == 2048 and $ImageHeight == 1365'
  if [ "$have_dt" = 1 ]; then check_outputs "$work/dt" "$n" '$ImageWidth == 2048'; fi
  o=(); p=(); s=(); d=()
  for r in $(seq 1 "$reps"); do
    case $((r % 3)) in
      1) o+=("$(ours "$pin")"); p+=("$(peer "$pin")"); s+=("$(startup "$pin")"); if [ "$have_dt" = 1 ]; then d+=("$(dt "$pin")"); fi ;;
      2) p+=("$(peer "$pin")"); s+=("$(startup "$pin")"); if [ "$have_dt" = 1 ]; then d+=("$(dt "$pin")"); fi; o+=("$(ours "$pin")") ;;
      0) if [ "$have_dt" = 1 ]; then d+=("$(dt "$pin")"); fi; o+=("$(ours "$pin")"); p+=("$(peer "$pin")"); s+=("$(startup "$pin")") ;;
    esac
  done
  om=$(printf '%s\n' "${o[@]}" | median); pm=$(printf '%s\n' "${p[@]}" | median)
  sm=$(printf '%s\n' "${s[@]}" | median)
  pn=$(( pm > sm ? pm - sm : 1 ))
  printf 'threads %s  photos %s  runs %s  load %s\n' "$threads" "$n" "$reps" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  ours %s ms  vips %s ms (start-up %s ms, without it %s ms)  ours/vips %s  ours/(vips-startup) %s\n' \
    "$om" "$pm" "$sm" "$pn" "$(ratio "$om" "$pm")" "$(ratio "$om" "$pn")"
  if [ "$have_dt" = 1 ]; then
    dm=$(printf '%s\n' "${d[@]}" | median)
    printf '  darktable %s ms  ours/darktable %s\n' "$dm" "$(ratio "$om" "$dm")"
  fi
  report_agreement "$work/peer" vips
  if [ "$have_dt" = 1 ]; then report_agreement "$work/dt" darktable; fi
done
