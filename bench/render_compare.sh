#!/usr/bin/env bash
# End to end: decode + develop + render + JPEG encode of the real
# colour-chart DNG and of a synthetic 24 MP DNG by tools/render, next to
# darktable-cli and rawtherapee-cli exporting the same files to JPEG on the
# same cores (all three run as processes, start-up included; median of REPS
# runs). Then the finish stage of an unedited 24 MP float picture
# (render_bench) next to `vips icc_transform` of the same float picture to
# 8-bit sRGB. Prints our time over each peer's (below 1: we are faster).
#
# Usage: bench/render_compare.sh [build folder]   (default build/release)
# Environment: REPS (default 3), VIPS_THREADS (default 8), OSPRANE_SHARED_DATA.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
reps=${REPS:-3}
threads=${VIPS_THREADS:-8}
data=${OSPRANE_SHARED_DATA:-$root/../shared/data}
render=$build/tools/render
for tool in "$render" "$build/bench/render_bench" "$build/bench/dng_bench"; do
  [ -x "$tool" ] || { echo "not built: $tool" >&2; exit 1; }
done

base=/dev/shm
[ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/render_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/bench/compare_common.sh"

# The synthetic 24 MP mosaic DNG of the DNG benchmark (lossless JPEG tiles).
OSPRANE_DNG_BENCH_DIR=$work "$build/bench/dng_bench" --benchmark_filter='BM_ReadDngOurs/0' >/dev/null
echo '{}' >"$work/defaults.json"
ratio() { awk -v o="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.3f", o / t; else print "n/a" }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
printf '%-22s %10s %14s %16s %8s %8s\n' input ours_ms darktable_ms rawtherapee_ms ours/dt ours/rt
for input in "$data/dng/tinydng_colorchart.dng" "$work/lossless.dng"; do
  [ -f "$input" ] || { echo "missing $input" >&2; continue; }
  ours=$(median_ms "$render" "$input" "$work/defaults.json" "$work/ours.jpg")
  [ -s "$work/ours.jpg" ] || { echo "tools/render wrote nothing for $input" >&2; exit 1; }
  dt=n/a rt=n/a
  if command -v darktable-cli >/dev/null; then
    # One warm-up run creates the configuration folder and its library.
    darktable-cli "$input" "$work/dt.jpg" --core --configdir "$work/dtconf" >/dev/null 2>&1 || true
    dt=$(median_ms darktable-cli "$input" "$work/dt.jpg" --core --configdir "$work/dtconf")
  fi
  if command -v rawtherapee-cli >/dev/null; then
    rt=$(median_ms rawtherapee-cli -o "$work/rt.jpg" -j90 -Y -d -c "$input")
  fi
  printf '%-22s %10s %14s %16s %8s %8s\n' "$(basename "$input")" "$ours" "$dt" "$rt" "$(ratio "$ours" "$dt")" \
    "$(ratio "$ours" "$rt")"
done

# Finish of an unedited 24 MP picture against vips icc_transform.
OSPRANE_RENDER_BENCH_DIR=$work "$build/bench/render_bench" --benchmark_format=json \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json --benchmark_filter='BM_FinishUnedited24MP' >/dev/null
finish=$(ours_ms "$work/ours.json" BM_FinishUnedited24MP/real_time)
vips rawload "$work/linear.raw" "$work/raw.v" 6000 4000 3 --format float
vips copy "$work/raw.v" "$work/linear.v" --interpretation scrgb
rm -f "$work/linear.raw" "$work/raw.v"
icc_raw=$(median_ms v icc_transform "$work/linear.v" "$work/out.v" srgb)
icc_floor=$(median_ms v avg "$work/linear.v")
icc=$(awk -v a="$icc_raw" -v b="$icc_floor" 'BEGIN { d = a - b; if (d < 0) d = 0; printf "%.1f", d }')
printf '%-22s %10s %14s %8s\n' operation ours_ms vips_net_ms ratio
printf '%-22s %10s %14s %8s\n' "finish 24 MP" "$finish" "$icc" "$(ratio "$finish" "$icc")"
echo "vips: icc_transform $icc_raw ms minus start-up and read (vips avg) $icc_floor ms"
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"
