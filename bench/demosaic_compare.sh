#!/usr/bin/env bash
# Times our demosaicing and highlight reconstruction of 24 MP mosaics next to
# dcraw on exactly the same samples, one thread against one thread: both
# sides run pinned to the same single core (dcraw has no threads; our pool,
# which follows the process's CPU mask, gets one worker). demosaic_bench
# writes its mosaics as DNG files (OSPRANE_DEMOSAIC_DNG_DIR) and times one
# method per run; dcraw develops the same files.
#
# dcraw is a program, so each of its runs includes reading the DNG,
# scaling, the colour matrix and writing 16-bit output around the step we
# time. Its net time for a step is therefore the median of the run with the
# step minus the median of a run that does all of that same work with the
# cheapest method in place of the step: bilinear (`-q 0`) for demosaicing,
# clipping (`-H 0`) for highlights. Our net time is taken the same way (the
# method minus our bilinear), so both sides subtract the same kind of
# baseline and compare like with like. X-Trans is compared with dcraw's
# single pass (`-q 2`), as ours is one pass. The highlight methods differ
# (dcraw's rebuild `-H 5` and our pyramid rebuild both fill blown areas from
# their surroundings); their outputs are not compared pixel for pixel, nor
# are the demosaiced ones (dcraw's output is in its own colour pipeline).
#
# Runs alternate ours, dcraw, ours, ... after one warm-up run of each;
# every figure is the median of REPS runs. Ratios are ours / dcraw (below 1:
# we are faster). A second table gives our times with every pool thread
# (unpinned) beside the memory floor.
#
# Usage: bench/demosaic_compare.sh [path/to/demosaic_bench]   (default build/release/bench/demosaic_bench)
# Environment: REPS (default 5, at least 5), CORE (the core both sides are pinned to, default 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/demosaic_bench}
reps=${REPS:-5}
((reps >= 5)) || reps=5
core=${CORE:-2}

command -v dcraw >/dev/null || { echo "dcraw is not installed" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "benchmark binary not found: $bench" >&2; exit 1; }

source "$root/bench/compare_common.sh"
make_work_dir demosaic_compare

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Writes the DNG files: each is written when its case is first built.
OSPRANE_DEMOSAIC_DNG_DIR="$work" "$bench" --benchmark_filter='BM_(Bilinear|XTrans|Highlight)24MP' \
  --benchmark_min_time=0.0001 >/dev/null 2>&1
for f in bayer xtrans clipped; do [ -s "$work/$f.dng" ] || { echo "demosaic_bench wrote no $f.dng" >&2; exit 1; }; done

pin() { taskset -c "$core" "$@"; }
# Our time in ms of one run of one benchmark, pinned.
ours_once() {
  pin "$bench" --benchmark_filter="^$1/" --benchmark_min_time=0.0001 --benchmark_format=json \
    --benchmark_out="$work/one.json" --benchmark_out_format=json >/dev/null 2>&1
  ours_ms "$work/one.json" "$1/real_time"
}
# dcraw's wall time in ms of one run, pinned.
dcraw_once() {
  local start end
  start=$(date +%s%N)
  pin dcraw -4 -T -c "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v n=$((end - start)) 'BEGIN { printf "%.3f", n / 1e6 }'
}
med() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]}'; }
net() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }
ratio() { awk -v o="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.3f", o / t; else print "n/a" }'; }

# One alternating series: our benchmark and a dcraw command line, REPS
# runs each after a warm-up of each. Sets `o` and `d` to the medians.
series() {
  local name=$1
  shift
  ours_once "$name" >/dev/null
  dcraw_once "$@" >/dev/null
  local os=() ds=()
  for ((i = 0; i < reps; i++)); do
    os+=("$(ours_once "$name")")
    ds+=("$(dcraw_once "$@")")
  done
  o=$(med "${os[@]}")
  d=$(med "${ds[@]}")
}

echo "one thread each, both pinned to core $core; medians of $reps alternated runs after a warm-up"
series BM_Bilinear24MP -q 0 "$work/bayer.dng"
ours_base=$o dcraw_base=$d
series BM_Bilinear24MP -q 0 -H 0 "$work/clipped.dng"
dcraw_clip_base=$d
printf '%-11s %11s %11s %-24s %11s %11s %9s\n' method ours_ms ours_net peer peer_ms peer_net ours/peer
printf '%-11s %11s %11s %-24s %11s %11s %9s\n' bilinear "$ours_base" - "dcraw -q 0" "$dcraw_base" - \
  "$(ratio "$ours_base" "$dcraw_base")"
row() {  # label benchmark peer-label our-baseline peer-baseline dcraw-args...
  local label=$1 name=$2 peer=$3 ob=$4 db=$5
  shift 5
  series "$name" "$@"
  local on dn
  on=$(net "$o" "$ob")
  dn=$(net "$d" "$db")
  printf '%-11s %11s %11s %-24s %11s %11s %9s\n' "$label" "$o" "$on" "$peer" "$d" "$dn" "$(ratio "$on" "$dn")"
}
row AHD BM_Ahd24MP "dcraw -q 3" "$ours_base" "$dcraw_base" -q 3 "$work/bayer.dng"
row PPG BM_Ppg24MP "dcraw -q 2" "$ours_base" "$dcraw_base" -q 2 "$work/bayer.dng"
series BM_Bilinear24MP -q 0 "$work/xtrans.dng"
row X-Trans BM_XTrans24MP "dcraw -q 2 (1 pass)" "$ours_base" "$d" -q 2 "$work/xtrans.dng"
# Our highlight benchmark times the reconstruction alone (no demosaicing
# inside its loop), so its net time is its whole time.
row highlights BM_Highlight24MP "dcraw -q 0 -H 5" 0 "$dcraw_clip_base" -q 0 -H 5 "$work/clipped.dng"
echo "net = the method's time minus the same side's run with the cheapest method (bilinear; for dcraw's highlights, -H 0)"

echo
echo "every pool thread ($(nproc) cores, not pinned), against the memory floor (one read and one write pass over 24 MP float RGB)"
"$bench" --benchmark_format=json --benchmark_out="$work/all.json" --benchmark_out_format=json \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true >/dev/null 2>&1
floor=$(ours_ms "$work/all.json" BM_MemoryFloor24MP/real_time_median)
printf '%-11s %11s %11s\n' method ours_ms over_floor
for pair in AHD:BM_Ahd24MP PPG:BM_Ppg24MP bilinear:BM_Bilinear24MP X-Trans:BM_XTrans24MP highlights:BM_Highlight24MP; do
  t=$(ours_ms "$work/all.json" "${pair#*:}/real_time_median")
  printf '%-11s %11s %11s\n' "${pair%%:*}" "$t" "$(ratio "$t" "$floor")"
done
echo "memory floor: $floor ms"
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"
