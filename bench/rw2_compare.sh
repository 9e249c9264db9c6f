#!/bin/bash
# Panasonic RW2 plain-block data (raw format 5, 12 bits, rotated 16 KiB
# chunks) on a 24-megapixel file: our raw_dump against dcraw -D -4 and
# LibRaw's unprocessed_raw, each reading the file, decoding the mosaic and
# writing it out as a 16-bit PGM. The mosaics are compared sample for
# sample and the difference printed: dcraw does not know the raw-format tag
# and reads every RW2 as delta blocks (the same bytes and block walk, other
# arithmetic), so its samples are not ours; a peer that refuses the file is
# shown as "-". LibRaw is not installed as a development library here, so
# its own command-line tool stands in for it.
#
# Threads: the peers use one thread. Our row "all" lets our pool use every
# core; the row "1 core" pins all tools to one core. Each pair alternates
# (ours, peer, ours, ...) after a warm-up of each; figures are medians of
# REPS runs. Start-up (each tool without arguments) is measured apart and
# printed, not subtracted. Ratios are ours / peer (below 1: we are faster).
# Usage: bench/rw2_compare.sh [rw2_bench] [raw_dump] [reps]   Environment: CORE (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench_binary=${1:-build/release/bench/rw2_bench}
raw_dump=${2:-build/release/tools/raw_dump/raw_dump}
reps=${3:-5}
core=${CORE:-2}
bench_binary=$(realpath "$bench_binary")
raw_dump=$(realpath "$raw_dump")
threads=1
source "$here/compare_common.sh"
source "$here/pipeline_alternate.sh"
make_work_dir raw_compare
RW2_BENCH_DIR="$work" "$bench_binary" --benchmark_filter=BM_Rw2PlainBlocksDecode24MP --benchmark_min_time=0.01 >/dev/null
cd "$work"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
f=plain5.rw2
"$raw_dump" "$f" ours.pgm >/dev/null  # fails the script when we cannot read it
dcraw_ok=0 libraw_ok=0
dcraw -D -4 -c "$f" >dcraw.pgm 2>/dev/null && dcraw_ok=1
unprocessed_raw -q "$f" >/dev/null 2>&1 && [ -f "$f.pgm" ] && mv "$f.pgm" libraw.pgm && libraw_ok=1
start_ours=$(median_of "$(wall_ms "$raw_dump")" "$(wall_ms "$raw_dump")" "$(wall_ms "$raw_dump")")
start_dcraw=$(median_of "$(wall_ms dcraw)" "$(wall_ms dcraw)" "$(wall_ms dcraw)")
start_libraw=$(median_of "$(wall_ms unprocessed_raw)" "$(wall_ms unprocessed_raw)" "$(wall_ms unprocessed_raw)")
printf '%-12s %-7s %9s %9s %9s %10s %10s %12s\n' fixture threads ours_ms dcraw_ms ours/dc ours_ms libraw_ms ours/libraw
for pin in "" "taskset -c $core"; do
  ours() { $pin "$raw_dump" "$f" ours.pgm; }
  o1=- d=- o2=- l=-
  if ((dcraw_ok)); then
    peer() { $pin dcraw -D -4 -c "$f" >dcraw.pgm; }
    alternate "$reps"
    o1=$ours_ms d=$peer_ms
  fi
  if ((libraw_ok)); then
    peer() { $pin unprocessed_raw -q "$f"; }
    alternate "$reps"
    o2=$ours_ms l=$peer_ms
  fi
  label=all
  [ -n "$pin" ] && label="1 core"
  printf '%-12s %-7s %9s %9s %9s %10s %10s %12s\n' "$f" "$label" "$o1" "$d" "$(over "$o1" "$d")" "$o2" "$l" \
    "$(over "$o2" "$l")"
done
[ -f "$f.pgm" ] && mv "$f.pgm" libraw.pgm
python3 "$here/pipeline_pgm_diff.py" ours.pgm dcraw.pgm libraw.pgm
echo "start-up alone (no arguments), ms: ours $start_ours, dcraw $start_dcraw, unprocessed_raw $start_libraw"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"
