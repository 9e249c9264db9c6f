#!/usr/bin/env bash
# Decoding speed against the reference command-line decoders, on the same
# files in one run: a 24 MP JPEG against `djpeg` (full size and -scale 1/8),
# a 12 MP PNG against `pngtopam` and a 12 MP lossy WebP against `dwebp`.
# Prints our time over the peer's (below 1: we are faster).
# The libraries alone, in one process with outputs checked equal, are
# compared by codecs_peer; this script times the tools as processes.
#
# Usage: bench/decoders_compare.sh [path/to/decoders_bench]   (default build/release/bench/decoders_bench)
# Environment: REPS (peer runs per command, default 7).
#
# The peers run as processes: each is timed writing to /dev/null, and its
# start-up (the same tool on a 16 × 16 file) is timed apart and subtracted,
# so the net figure is decoding plus converting to its output format. The
# cost of writing the output file (to /dev/shm) is reported apart and not
# counted. Our *Samples figures decode to 8-bit samples, the same output the
# peers produce; *Decode figures go on to the linear float image callers get.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/decoders_bench}
reps=${REPS:-7}
threads=1
for tool in djpeg pngtopam dwebp convert cwebp; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "benchmark binary not found: $bench" >&2; exit 1; }

base=/dev/shm
[ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/decoders_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/bench/compare_common.sh"

# Inputs: a photograph enlarged to 6000 × 4000 (JPEG quality 90, 4:2:0)
# and to 4240 × 2832 (PNG, lossy WebP quality 85), plus tiny start-up files.
photo=$root/../shared/data/images/jpeg/mei_Canon_EOS-1D_Mark_III_via_Lightroom.jpg
[ -f "$photo" ] || { echo "sample photo not found: $photo" >&2; exit 1; }
convert "$photo" -resize '6000x4000!' -sampling-factor 2x2 -quality 90 "$work/photo24.jpg"
convert "$photo" -resize '4240x2832!' "$work/photo12.ppm"
convert "$work/photo12.ppm" "$work/photo12.png"
cwebp -quiet -q 85 "$work/photo12.ppm" -o "$work/photo12.webp"
convert "$photo" -resize '16x16!' "$work/tiny.jpg"
convert "$photo" -resize '16x16!' "$work/tiny.png"
cwebp -quiet "$work/photo12.ppm" -resize 16 16 -o "$work/tiny.webp"

json=$work/ours.json
OSPRANE_BENCH_JPEG=$work/photo24.jpg OSPRANE_BENCH_PNG=$work/photo12.png OSPRANE_BENCH_WEBP=$work/photo12.webp \
  "$bench" --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5 > "$json"

ours_median() {
  python3 - "$json" "$1" <<'PY'
import json, sys
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2] + "/real_time_median":
        print("%.3f" % (b["real_time"] * scale[b["time_unit"]]))
PY
}

peer() {  # name, our benchmarks (space-separated), command on the big file, command on the tiny file, write command
  local name=$1 ours=$2 big=$3 tiny=$4 write=$5
  local total startup written net wr
  total=$(median_ms bash -c "$big > /dev/null")
  startup=$(median_ms bash -c "$tiny > /dev/null")
  written=$(median_ms bash -c "$write")
  net=$(awk -v a="$total" -v b="$startup" 'BEGIN { printf "%.3f", a - b }')
  wr=$(awk -v a="$written" -v b="$total" 'BEGIN { printf "%.3f", a - b }')
  printf '%-28s peer %8.1f ms net (start-up %.1f ms, writing the file %.1f ms apart)\n' "$name" "$net" "$startup" "$wr"
  for b in $ours; do
    local t
    t=$(ours_median "$b")
    printf '    %-24s ours %8.1f ms   ratio %.2f\n' "$b" "$t" "$(awk -v a="$t" -v b="$net" 'BEGIN { print a / b }')"
  done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
peer "JPEG 6000x4000 (djpeg)" "BM_JpegSamples BM_JpegDecode" \
  "djpeg -ppm $work/photo24.jpg" "djpeg -ppm $work/tiny.jpg" "djpeg -ppm -outfile $work/out.ppm $work/photo24.jpg"
peer "JPEG 1/8 (djpeg -scale 1/8)" "BM_JpegEighthSamples BM_JpegEighthDecode" \
  "djpeg -scale 1/8 -ppm $work/photo24.jpg" "djpeg -scale 1/8 -ppm $work/tiny.jpg" \
  "djpeg -scale 1/8 -ppm -outfile $work/out.ppm $work/photo24.jpg"
peer "PNG 4240x2832 (pngtopam)" "BM_PngDecode" \
  "pngtopam $work/photo12.png" "pngtopam $work/tiny.png" "pngtopam $work/photo12.png > $work/out.pam"
peer "WebP 4240x2832 (dwebp)" "BM_WebpDecode" \
  "dwebp -quiet -ppm $work/photo12.webp -o -" "dwebp -quiet -ppm $work/tiny.webp -o -" \
  "dwebp -quiet -ppm $work/photo12.webp -o $work/out.ppm"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
