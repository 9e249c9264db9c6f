#!/usr/bin/env bash
# Two comparisons of the processor render.
#
# 1. The finish stage of a 24 MP linear picture against libvips' ICC
#    transform, in one process on the same picture and to the same 8-bit
#    sRGB result, every thread and one thread on each side, alternated,
#    medians (bench/pipeline_finish_compare.cpp says how); then a busy edit
#    against the memory floor. Run twice in a row.
#
# 2. End to end, when darktable-cli or rawtherapee-cli is installed: decode,
#    develop, render and JPEG encode of the real colour-chart DNG and of a
#    synthetic 24 MP DNG by tools/render, next to each peer exporting the
#    same file to JPEG with its default look. The looks differ (ours: no
#    edit; darktable: its default history; RawTherapee: its default
#    profile), so the outputs are not equal: their sizes and JPEG sampling
#    are printed beside the times. Each tool is a process: start-up is
#    measured apart, by each tool converting an 8 × 8 PNG, and printed, not
#    subtracted. All tools may use every core (ours: its pool; the peers:
#    their own threads); the one-core row pins every tool to core CORE.
#    Runs alternate ours, peer, ours, ... after a warm-up of each; medians
#    of REPS. Ratios are ours / peer (below 1: we are faster).
#
# Usage: bench/render_compare.sh [build folder]   (default build/release)
# Environment: REPS (default 5, at least 5), CORE (default 2), OSPRANE_SHARED_DATA.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
reps=${REPS:-5}
core=${CORE:-2}
threads=$(nproc)
data=${OSPRANE_SHARED_DATA:-$root/../shared/data}
render=$build/tools/render
for tool in "$render" "$build/bench/pipeline_finish_compare"; do
  [ -x "$tool" ] || { echo "not built: $tool" >&2; exit 1; }
done
source "$root/bench/compare_common.sh"
source "$root/bench/pipeline_alternate.sh"
make_work_dir render_compare

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== finish stage against vips icc_transform, in process (two runs in a row)"
for run in 1 2; do
  echo "-- run $run"
  "$build/bench/pipeline_finish_compare" "$reps"
done

have_dt=0 have_rt=0
command -v darktable-cli >/dev/null && have_dt=1
command -v rawtherapee-cli >/dev/null && have_rt=1
if ((!have_dt && !have_rt)); then
  echo "== end to end: neither darktable-cli nor rawtherapee-cli is installed; skipped"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

# The synthetic 24 MP mosaic DNG of the DNG benchmark (lossless JPEG tiles).
[ -x "$build/bench/dng_bench" ] || { echo "not built: $build/bench/dng_bench" >&2; exit 1; }
OSPRANE_DNG_BENCH_DIR=$work "$build/bench/dng_bench" --benchmark_filter='BM_ReadDngOurs/0' >/dev/null
echo '{}' >"$work/defaults.json"
python3 - "$work/tiny.png" <<'PY'
import struct, sys, zlib
raw = b"".join(b"\x00" + bytes([40, 80, 120]) * 8 for _ in range(8))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
jpeg_shape() {  # width x height and sampling of a JPEG
  python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
i = 2
while i < len(d):
    marker, length = d[i + 1], int.from_bytes(d[i + 2:i + 4], "big")
    if marker in (0xC0, 0xC1, 0xC2):
        h, w, n = int.from_bytes(d[i + 5:i + 7], "big"), int.from_bytes(d[i + 7:i + 9], "big"), d[i + 9]
        s = [d[i + 11 + 3 * k] for k in range(n)]
        print(f"{w}x{h} {'4:2:0' if s[0] == 0x22 and n == 3 else '4:4:4' if s[0] == 0x11 else hex(s[0])}")
        break
    i += 2 + length
PY
}
dt() { $pin darktable-cli "$1" "$work/dt.jpg" --core --configdir "$work/dtconf"; }
rt() { $pin rawtherapee-cli -o "$work/rt.jpg" -j90 -Y -d -c "$1"; }
# One warm-up creates darktable's configuration folder and library.
((have_dt)) && { rm -f "$work/dt.jpg"; dt "$work/tiny.png" >/dev/null 2>&1 || true; }
pin=""
start_ours=$(median_of "$(wall_ms "$render" "$work/tiny.png" "$work/defaults.json" "$work/t.jpg")" \
  "$(wall_ms "$render" "$work/tiny.png" "$work/defaults.json" "$work/t.jpg")" \
  "$(wall_ms "$render" "$work/tiny.png" "$work/defaults.json" "$work/t.jpg")")
start_dt=- start_rt=-
((have_dt)) && start_dt=$(median_of "$(wall_ms dt "$work/tiny.png")" "$(wall_ms dt "$work/tiny.png")" "$(wall_ms dt "$work/tiny.png")")
((have_rt)) && start_rt=$(median_of "$(wall_ms rt "$work/tiny.png")" "$(wall_ms rt "$work/tiny.png")" "$(wall_ms rt "$work/tiny.png")")

echo "== end to end ($threads cores, and one core pinned), medians of $reps alternated runs"
printf '%-22s %-7s %-9s %9s %9s %8s %-9s %9s %9s %8s\n' input threads peer ours_ms peer_ms ours/pr peer2 ours_ms peer_ms ours/pr
for input in "$data/dng/tinydng_colorchart.dng" "$work/lossless.dng"; do
  [ -f "$input" ] || { echo "missing $input" >&2; continue; }
  for pin in "" "taskset -c $core"; do
    ours() { $pin "$render" "$input" "$work/defaults.json" "$work/ours.jpg"; }
    a=- b=- c=- d=-
    if ((have_dt)); then peer() { dt "$input"; }; alternate "$reps"; a=$ours_ms b=$peer_ms; fi
    if ((have_rt)); then peer() { rt "$input"; }; alternate "$reps"; c=$ours_ms d=$peer_ms; fi
    label=all
    [ -n "$pin" ] && label="1 core"
    printf '%-22s %-7s %-9s %9s %9s %8s %-9s %9s %9s %8s\n' "$(basename "$input")" "$label" darktable "$a" "$b" \
      "$(over "$a" "$b")" rawthera "$c" "$d" "$(over "$c" "$d")"
  done
  echo "  outputs: ours $(jpeg_shape "$work/ours.jpg")" \
    "$( ((have_dt)) && [ -f "$work/dt.jpg" ] && echo "; darktable $(jpeg_shape "$work/dt.jpg")")" \
    "$( ((have_rt)) && [ -f "$work/rt.jpg" ] && echo "; RawTherapee $(jpeg_shape "$work/rt.jpg")")"
done
echo "start-up with an 8 x 8 PNG, ms: ours $start_ours, darktable $start_dt, RawTherapee $start_rt (not subtracted)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"
