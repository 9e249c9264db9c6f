#!/usr/bin/env bash
# AV1 slideshow encoding against `ffmpeg -c:v librav1e` on the same 100
# frames (640 × 360 RGBA from ffmpeg's testsrc2, 30 fps), both writing an
# MP4: quantizer 128 (quality 75), speed 10, the same tile count, low
# latency, key frames every 1 to 120 frames, BT.709 limited-range 4:2:0.
# (ffmpeg's own key-frame defaults, -g 12, are overridden to match.) Both
# sides convert RGBA to YUV and encode on all cores. Prints our time
# over the peer's (below 1: we are faster) and the load average.
#
# Usage: bench/video_compare.sh [path/to/video_bench]   (default build/release/bench/video_bench)
# Environment: REPS (runs per side, default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/video_bench}
reps=${REPS:-3}
threads=1
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "benchmark binary not found: $bench" >&2; exit 1; }
source "$root/bench/compare_common.sh"

base=/dev/shm
[ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/video_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

w=640 h=360
ffmpeg -v error -f lavfi -i "testsrc2=size=${w}x${h}:rate=30" -frames:v 100 -pix_fmt rgba -f rawvideo "$work/frames.rgba"
tiles=$(nproc); ((tiles < 2)) && tiles=2; ((tiles > 16)) && tiles=16

peer_cmd=(ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s "${w}x${h}" -r 30 -i "$work/frames.rgba"
  -c:v librav1e -qp 128 -speed 10 -tiles "$tiles" -g 120 -keyint_min 1
  -rav1e-params "min_quantizer=128:low_latency=true:min_key_frame_interval=1:key_frame_interval=120"
  -vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv420p -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 "$work/peer.mp4")

json=$work/ours.json
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
OSPRANE_BENCH_FRAMES=$work/frames.rgba OSPRANE_BENCH_WIDTH=$w OSPRANE_BENCH_HEIGHT=$h \
  "$bench" --benchmark_format=json --benchmark_repetitions="$reps" > "$json"
peer_ms=$(median_ms "${peer_cmd[@]}")
ours=$(python3 - "$json" <<'PY'
import json, sys
times = sorted(b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
               if b["name"] == "BM_SlideshowEncode/iterations:1/real_time" and b.get("run_type") == "iteration")
print("%.3f" % times[len(times) // 2])
PY
)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s ours %9.1f ms  ffmpeg librav1e %9.1f ms  ratio %.2f\n' \
  "AV1 slideshow, 100 frames ${w}x${h}" "$ours" "$peer_ms" "$(echo "$ours / $peer_ms" | bc -l)"
printf 'file sizes: ours %s bytes, peer %s bytes\n' \
  "$(python3 -c "import json,sys; print(int([b for b in json.load(open('$json'))['benchmarks'] if b.get('run_type')=='iteration'][0]['file_bytes']))")" \
  "$(stat -c %s "$work/peer.mp4")"
