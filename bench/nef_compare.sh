#!/bin/bash
# Nikon lossless compressed rows on 24-megapixel NEFs (12 and 14 bits): our
# raw_dump against dcraw -D -4 and LibRaw's unprocessed_raw, each reading
# the file, decoding the mosaic and writing it out as a 16-bit PGM. The
# three mosaics are checked equal sample for sample (or the difference is
# printed). LibRaw is not installed as a development library here, so its
# own command-line tool stands in for it.
#
# Threads: dcraw and unprocessed_raw use one thread. Our row "all" lets our
# pool use every core; the row "1 core" pins all three tools to one core.
# Each pair of tools alternates (ours, peer, ours, ...) after a warm-up of
# each; figures are medians of REPS runs. Process start-up (each tool run
# without arguments) is measured apart and printed, not subtracted. Ratios
# are ours / peer (below 1: we are faster).
# Usage: bench/nef_compare.sh [test-binary] [raw_dump] [reps]   Environment: CORE (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
test_binary=${1:-build/test/src/raw/osprane_raw_test}
raw_dump=${2:-build/release/tools/raw_dump/raw_dump}
reps=${3:-5}
core=${CORE:-2}
test_binary=$(realpath "$test_binary")
raw_dump=$(realpath "$raw_dump")
threads=1
source "$here/compare_common.sh"
source "$here/pipeline_alternate.sh"
make_work_dir raw_compare
OSPRANE_BENCH_FIXTURES="$work" "$test_binary" --gtest_filter=NefDecode.WritesBenchmarkFixtures >/dev/null
cd "$work"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
start_ours=$(median_of "$(wall_ms "$raw_dump")" "$(wall_ms "$raw_dump")" "$(wall_ms "$raw_dump")")
start_dcraw=$(median_of "$(wall_ms dcraw)" "$(wall_ms dcraw)" "$(wall_ms dcraw)")
start_libraw=$(median_of "$(wall_ms unprocessed_raw)" "$(wall_ms unprocessed_raw)" "$(wall_ms unprocessed_raw)")
printf '%-14s %-7s %9s %9s %9s %10s %10s %12s\n' fixture threads ours_ms dcraw_ms ours/dc ours_ms libraw_ms ours/libraw
for f in lossless12.nef lossless14.nef; do
  "$raw_dump" "$f" ours.pgm >/dev/null  # fails the script when we cannot read it
  dcraw -D -4 -c "$f" >dcraw.pgm
  unprocessed_raw -q "$f" >/dev/null && mv "$f.pgm" libraw.pgm
  for pin in "" "taskset -c $core"; do
    ours() { $pin "$raw_dump" "$f" ours.pgm; }
    peer() { $pin dcraw -D -4 -c "$f" >dcraw.pgm; }
    alternate "$reps"
    o1=$ours_ms d=$peer_ms
    peer() { $pin unprocessed_raw -q "$f"; }
    alternate "$reps"
    label=all
    [ -n "$pin" ] && label="1 core"
    printf '%-14s %-7s %9s %9s %9s %10s %10s %12s\n' "$f" "$label" "$o1" "$d" "$(over "$o1" "$d")" "$ours_ms" \
      "$peer_ms" "$(over "$ours_ms" "$peer_ms")"
  done
  python3 "$here/pipeline_pgm_diff.py" ours.pgm dcraw.pgm libraw.pgm
done
echo "start-up alone (no arguments), ms: ours $start_ours, dcraw $start_dcraw, unprocessed_raw $start_libraw"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"
