#!/bin/bash
# Nikon lossless compressed rows on 24-megapixel NEFs (12 and 14 bits): our
# raw_dump against dcraw -D -4 -T and LibRaw's unprocessed_raw, each reading
# the file, decoding the mosaic and writing it out, side by side.
# Usage: bench/nef_compare.sh [test-binary] [raw_dump] [reps]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
test_binary=${1:-build/test/src/raw/osprane_raw_test}
raw_dump=${2:-build/release/tools/raw_dump/raw_dump}
reps=${3:-5}
test_binary=$(realpath "$test_binary")
raw_dump=$(realpath "$raw_dump")
threads=1
source "$here/compare_common.sh"
# Every tool writes its mosaic to a file in the same in-memory folder: dcraw a
# TIFF, LibRaw and we a PGM.
make_work_dir raw_compare
OSPRANE_BENCH_FIXTURES="$work" "$test_binary" --gtest_filter=NefDecode.WritesBenchmarkFixtures >/dev/null
cd "$work"
printf '%-14s %10s %10s %10s %8s %8s\n' fixture ours_ms dcraw_ms libraw_ms dcraw/us libraw/us
for f in lossless12.nef lossless14.nef; do
  "$raw_dump" "$f" ours.pgm >/dev/null  # fails the script when we cannot read it
  ours=$(median_ms "$raw_dump" "$f" ours.pgm)
  dc=$(median_ms dcraw -D -4 -T "$f")
  lr=$(median_ms unprocessed_raw -q "$f")
  printf '%-14s %10s %10s %10s %8.2f %8.2f\n' "$f" "$ours" "$dc" "$lr" \
    "$(echo "$dc / $ours" | bc -l)" "$(echo "$lr / $ours" | bc -l)"
done
