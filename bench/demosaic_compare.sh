#!/usr/bin/env bash
# Times our demosaicing and highlight reconstruction of 24 MP mosaics next to
# dcraw on exactly the same samples: demosaic_bench writes its mosaics as
# DNG files (OSPRANE_DEMOSAIC_DNG_DIR) and runs its benchmarks, then dcraw
# develops the same files.
#
# dcraw decodes the file and writes 16-bit output around the step we time,
# and it runs on one core. Each dcraw command is therefore paired with a
# baseline on the same file that does the same reading and writing without
# the step (document mode `-d` for demosaicing, `-H 0` for highlights); the
# net time is the median of the command minus the median of the baseline.
# Ratios below 1 mean we are faster. The memory floor is one read and one
# write pass over 24 MP float RGB.
#
# Usage: bench/demosaic_compare.sh [path/to/demosaic_bench]   (default build/release/bench/demosaic_bench)
# Environment: REPS (dcraw runs per command, default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/demosaic_bench}
reps=${REPS:-3}

command -v dcraw >/dev/null || { echo "dcraw is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "benchmark binary not found: $bench" >&2; exit 1; }

source "$root/bench/compare_common.sh"
make_work_dir demosaic_compare

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
OSPRANE_DEMOSAIC_DNG_DIR="$work" "$bench" --benchmark_format=json --benchmark_out="$work/ours.json" \
  --benchmark_out_format=json >/dev/null

dc() { dcraw -4 -c "$@"; }
net() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = 0; printf "%.1f", d }'; }
ratio() { awk -v o="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.3f", o / t; else print "n/a" }'; }

floor=$(ours_ms "$work/ours.json" BM_MemoryFloor24MP/real_time)
bayer_base=$(median_ms dc -d "$work/bayer.dng")
xtrans_base=$(median_ms dc -d "$work/xtrans.dng")
clipped_base=$(median_ms dc -q 0 -H 0 "$work/clipped.dng")

printf '%-14s %9s %-22s %11s %9s %11s\n' method ours_ms peer peer_net_ms ratio over_floor
row() {  # name benchmark peer-label peer-net
  local ours
  ours=$(ours_ms "$work/ours.json" "$2/real_time")
  printf '%-14s %9.1f %-22s %11s %9s %11s\n' "$1" "$ours" "$3" "$4" "$(ratio "$ours" "$4")" "$(ratio "$ours" "$floor")"
}
row AHD BM_Ahd24MP "dcraw -q 3" "$(net "$(median_ms dc -q 3 "$work/bayer.dng")" "$bayer_base")"
row PPG BM_Ppg24MP "dcraw -q 2" "$(net "$(median_ms dc -q 2 "$work/bayer.dng")" "$bayer_base")"
row bilinear BM_Bilinear24MP "dcraw -q 0" "$(net "$(median_ms dc -q 0 "$work/bayer.dng")" "$bayer_base")"
row X-Trans BM_XTrans24MP "dcraw -q 3 (X-Trans)" "$(net "$(median_ms dc -q 3 "$work/xtrans.dng")" "$xtrans_base")"
row highlights BM_Highlight24MP "dcraw -H 5 -q 0" "$(net "$(median_ms dc -q 0 -H 5 "$work/clipped.dng")" "$clipped_base")"
echo "memory floor (one read + one write pass over 24 MP float RGB): $floor ms"
echo "ratio = ours / dcraw net (below 1: faster); over_floor = ours / memory floor"
echo "dcraw baselines: Bayer -d $bayer_base ms, X-Trans -d $xtrans_base ms, clipped -q 0 -H 0 $clipped_base ms"
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"
