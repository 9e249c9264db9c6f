#!/bin/bash
# Panasonic RW2 plain-block data (raw format 5, 12 bits, rotated 16 KiB
# chunks) on a 24-megapixel file: our raw_dump against dcraw -D -4 -T and
# LibRaw's unprocessed_raw, each reading the file, decoding the mosaic and
# writing it out, side by side. dcraw does not know the raw-format tag and
# reads every RW2 as delta blocks: the same bytes and block walk, other
# arithmetic. A peer that refuses the file is shown as "-".
# Usage: bench/rw2_compare.sh [rw2_bench] [raw_dump] [reps]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench_binary=${1:-build/release/bench/rw2_bench}
raw_dump=${2:-build/release/tools/raw_dump/raw_dump}
reps=${3:-5}
bench_binary=$(realpath "$bench_binary")
raw_dump=$(realpath "$raw_dump")
threads=1
source "$here/compare_common.sh"
# Every tool writes its mosaic to a file in the same in-memory folder: dcraw a
# TIFF, LibRaw and we a PGM.
make_work_dir raw_compare
RW2_BENCH_DIR="$work" "$bench_binary" --benchmark_filter=BM_Rw2PlainBlocksDecode24MP --benchmark_min_time=0.01 >/dev/null
cd "$work"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %10s %10s %10s %8s %8s\n' fixture ours_ms dcraw_ms libraw_ms dcraw/us libraw/us
f=plain5.rw2
"$raw_dump" "$f" ours.pgm >/dev/null  # fails the script when we cannot read it
ours=$(median_ms "$raw_dump" "$f" ours.pgm)
ratio() { if [ "$1" = - ]; then echo -; else printf '%.2f' "$(echo "$1 / $ours" | bc -l)"; fi; }
dc=-
if dcraw -D -4 -T "$f" >/dev/null 2>&1; then dc=$(median_ms dcraw -D -4 -T "$f"); fi
lr=-
if unprocessed_raw -q "$f" >/dev/null 2>&1; then lr=$(median_ms unprocessed_raw -q "$f"); fi
printf '%-12s %10s %10s %10s %8s %8s\n' "$f" "$ours" "$dc" "$lr" "$(ratio "$dc")" "$(ratio "$lr")"
