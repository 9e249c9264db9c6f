#!/usr/bin/env bash
# Runs the raster benchmarks and the same operations in libvips on the same
# sizes (6000 x 4000, float RGB where the operation allows), and prints our
# time over theirs per operation (below 1: we are faster).
#
# Usage: bench/vips_compare.sh [path/to/raster_bench]   (default build/release/bench/raster_bench)
# Environment: REPS (vips runs per command, default 5), VIPS_THREADS (default 8).
#
# Builds nothing. libvips is timed through its command-line tool, so every
# run pays process start-up and reading and writing .v files (kept in
# /dev/shm when possible). To leave the operation itself, each vips command
# is paired with a baseline that starts vips and reads the whole input with
# next to no computation (`vips avg` of the same file); the net time is the
# median of the operation minus the median of the baseline. Writing the
# result stays in the net time on both sides: our benchmark writes every
# result into freshly allocated memory as well.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/raster_bench}
reps=${REPS:-5}
threads=${VIPS_THREADS:-8}

command -v vips >/dev/null || { echo "vips is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "benchmark binary not found: $bench" >&2; exit 1; }

base=/dev/shm
[ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/vips_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/bench/compare_common.sh"

# Inputs: linear float RGB with some structure, and its 8-bit sRGB form.
make_linear_photo "$work"
vips colourspace "$work/linear.v" "$work/srgb8.v" srgb

declare -A op baseline note
op[BM_ToSrgb8/real_time]="v colourspace $work/linear.v $work/out.v srgb"
baseline[BM_ToSrgb8/real_time]="v avg $work/linear.v"
note[BM_ToSrgb8/real_time]="linear float RGB -> 8-bit sRGB"
op[BM_ToLinear/real_time]="v colourspace $work/srgb8.v $work/out.v scrgb"
baseline[BM_ToLinear/real_time]="v avg $work/srgb8.v"
note[BM_ToLinear/real_time]="8-bit sRGB -> linear float RGB"
op[BM_ResizeMitchell/real_time]="v resize $work/linear.v $work/out.v 0.17066666666666666 --kernel mitchell --gap 0"
baseline[BM_ResizeMitchell/real_time]="v avg $work/linear.v"
note[BM_ResizeMitchell/real_time]="Mitchell to 1024 x 683, no box pre-shrink (gap 0)"
op[BM_Gaussian/2/real_time]="v gaussblur $work/linear.v $work/out.v 2 --precision float"
baseline[BM_Gaussian/2/real_time]="v avg $work/linear.v"
note[BM_Gaussian/2/real_time]="sigma 2, float RGB"
op[BM_Gaussian/10/real_time]="v gaussblur $work/linear.v $work/out.v 10 --precision float"
baseline[BM_Gaussian/10/real_time]="v avg $work/linear.v"
note[BM_Gaussian/10/real_time]="sigma 10, float RGB"
op[BM_HistogramSrgb8/real_time]="v hist_find $work/srgb8.v $work/out.v"
baseline[BM_HistogramSrgb8/real_time]="v avg $work/srgb8.v"
note[BM_HistogramSrgb8/real_time]="8-bit RGB; vips counts every pixel, we sample about 1e6"

order=(BM_ToSrgb8/real_time BM_ToLinear/real_time BM_ResizeMitchell/real_time BM_Gaussian/2/real_time
       BM_Gaussian/10/real_time BM_HistogramSrgb8/real_time)

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
ours_json="$work/ours.json"
"$bench" --benchmark_format=json --benchmark_out="$ours_json" --benchmark_out_format=json \
  --benchmark_filter='BM_(ToSrgb8|ToLinear|ResizeMitchell|Gaussian|HistogramSrgb8)' >/dev/null

printf '%-30s %10s %10s %10s %8s  %s\n' operation ours_ms vips_ms vips_raw ratio note
for name in "${order[@]}"; do
  ours=$(ours_ms "$name")
  raw=$(eval median_ms ${op[$name]})
  floor=$(eval median_ms ${baseline[$name]})
  # A difference within 5 % of the baseline is start-up noise, not a time.
  net=$(awk -v a="$raw" -v b="$floor" 'BEGIN { d = a - b; if (d < 0.05 * b || d < 1) print "noise"; else printf "%.1f", d }')
  if [ "$net" = noise ]; then
    ratio="n/a"
  else
    ratio=$(awk -v o="$ours" -v t="$net" 'BEGIN { printf "%.3f", o / t }')
  fi
  printf '%-30s %10.1f %10s %10.1f %8s  %s\n' "${name%/real_time}" "$ours" "$net" "$raw" "$ratio" "${note[$name]}"
done
echo "ratio = ours / vips net (vips_raw minus its baseline); below 1 means faster than libvips"
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"
