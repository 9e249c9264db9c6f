#!/usr/bin/env bash
# Times our decode of a 24 MP Huffman-coded PEF next to dcraw's on the same
# file. Two ratios (ours over theirs; below 1 we are faster):
#   decode:  pef_bench's in-process decode against `dcraw -D -4 -c` piped to
#            /dev/null (dcraw's time includes writing its 16-bit PGM);
#   tool:    `raw_dump FILE out.pgm` against `dcraw -D -4 -c FILE > out.pgm`:
#            both read the file, decode it and write a 16-bit PGM.
#
# Usage: bench/pef_compare.sh [build dir]   (default build/release)
# Environment: REPS (runs per timed command, default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
reps=${REPS:-5}
threads=1
bench=$build/bench/pef_bench
dump=$build/tools/raw_dump/raw_dump
. "$root/bench/compare_common.sh"

command -v dcraw >/dev/null || { echo "dcraw is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "benchmark binary not found: $bench" >&2; exit 1; }
[ -x "$dump" ] || { echo "raw_dump not found: $dump" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export OSPRANE_SHARED_DATA=${OSPRANE_SHARED_DATA:-$root/../shared/data}

PEF_BENCH_FILE=$tmp/bench.pef "$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$tmp/ours.json" --benchmark_out_format=json >/dev/null
ours=$(ours_ms "$tmp/ours.json" BM_PefHuffmanRows24MP/real_time_median)

# Both decoders must read the same samples before they are timed.
"$dump" "$tmp/bench.pef" "$tmp/ours.pgm" >/dev/null
dcraw -D -4 -c "$tmp/bench.pef" >"$tmp/dcraw.pgm"
cmp -s "$tmp/ours.pgm" "$tmp/dcraw.pgm" || echo "warning: raw_dump and dcraw PGMs differ" >&2

theirs=$(median_ms sh -c "dcraw -D -4 -c '$tmp/bench.pef' >/dev/null")
dump_ms=$(median_ms "$dump" "$tmp/bench.pef" "$tmp/out.pgm")
dcraw_file_ms=$(median_ms sh -c "dcraw -D -4 -c '$tmp/bench.pef' >'$tmp/d.pgm'")

printf 'PEF Huffman rows, 6016 x 4000, %s runs each\n' "$reps"
printf '  decode: ours %8.1f ms   dcraw %8.1f ms   ratio %.2f\n' "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
printf '  tool:   ours %8.1f ms   dcraw %8.1f ms   ratio %.2f\n' "$dump_ms" "$dcraw_file_ms" \
  "$(echo "$dump_ms / $dcraw_file_ms" | bc -l)"
