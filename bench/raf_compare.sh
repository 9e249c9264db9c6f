#!/usr/bin/env bash
# Times our decode of a 24 MP lossless compressed RAF next to LibRaw's
# unprocessed_raw on the same file. Three figures:
#   stripes: raf_bench's in-process stripe decode on 1 and 8 pool threads;
#   tool:    `raw_dump FILE out.pgm` against `unprocessed_raw -q FILE`: both
#            read the file, decode the stripes and write a 16-bit PGM.
# The ratios are ours over theirs (below 1 we are faster).
#
# Usage: bench/raf_compare.sh [build dir]   (default build/release)
# Environment: REPS (runs per timed command, default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=${REPS:-5}
threads=1
. "$root/bench/compare_common.sh"
build=${1:-$root/build/release}
require_tools unprocessed_raw "$build/bench/raf_bench" "$build/tools/raw_dump/raw_dump"
make_work_dir raf_compare
tmp=$work
export OSPRANE_SHARED_DATA=${OSPRANE_SHARED_DATA:-$root/../shared/data}

RAF_BENCH_FILE=$tmp/bench.raf "$build/bench/raf_bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$tmp/ours.json" --benchmark_out_format=json >/dev/null
one=$(ours_ms "$tmp/ours.json" BM_RafStripes24MP/1/real_time_median)
eight=$(ours_ms "$tmp/ours.json" BM_RafStripes24MP/8/real_time_median)

# Both must read the same samples before they are timed.
"$build/tools/raw_dump/raw_dump" "$tmp/bench.raf" "$tmp/ours.pgm" >/dev/null
cp "$tmp/bench.raf" "$tmp/peer.raf"
unprocessed_raw -q "$tmp/peer.raf" >/dev/null
cmp -s "$tmp/ours.pgm" "$tmp/peer.raf.pgm" || echo "warning: raw_dump and unprocessed_raw PGMs differ" >&2

dump_ms=$(median_ms "$build/tools/raw_dump/raw_dump" "$tmp/bench.raf" "$tmp/out.pgm")
peer_ms=$(median_ms unprocessed_raw -q "$tmp/peer.raf")

printf 'RAF compressed stripes, 6048 x 4002 lossless 14-bit Bayer, %s runs each, load %s\n' "$reps" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  stripes: 1 thread %8.1f ms   8 threads %8.1f ms   speed-up %.2f\n' "$one" "$eight" \
  "$(echo "$one / $eight" | bc -l)"
printf '  tool:    ours %8.1f ms   unprocessed_raw %8.1f ms   ratio %.2f\n' "$dump_ms" "$peer_ms" \
  "$(echo "$dump_ms / $peer_ms" | bc -l)"
