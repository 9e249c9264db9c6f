#!/usr/bin/env bash
# Times metadata extraction of a folder of a few hundred photo files with our
# extract_file, with libexiv2 (open and readMetadata of each file, linked
# into the same benchmark program) and with `exiftool -fast2 -j`, and prints
# the time per file of each and ours over each peer (below 1: we are faster).
#
# Usage: bench/meta_compare.sh [path/to/meta_bench]   (default build/release/bench/meta_bench)
# Environment: SHARED (sample folder, default ../shared/data beside the
# project), COPIES (how many files the folder gets, default 300), REPS
# (exiftool runs, median taken, default 3), MIN_TIME (seconds the
# side-by-side benchmark runs, default 3).
#
# The folder holds copies of the shared JPEG, TIFF, DNG, raw, PNG and WebP
# samples, cycled until it has COPIES files. Ours and libexiv2 read the same
# files in the same process, single-threaded, one whole pass over the folder
# each, alternately, so both meet the page cache in the same (warm) state
# and no process start-up is counted. exiftool runs once per repetition
# over the whole folder (one process, so its start-up is shared by all
# files), after a warming pass.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/meta_bench}
shared=${SHARED:-$root/../shared/data}
copies=${COPIES:-300}
reps=${REPS:-3}
min_time=${MIN_TIME:-3}

command -v exiftool >/dev/null || { echo "exiftool is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "benchmark binary not found: $bench" >&2; exit 1; }
[ -d "$shared" ] || { echo "sample folder not found: $shared" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/meta_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

mapfile -t sources < <(find "$shared/images" "$shared/metadata" "$shared/dng" "$shared/raw" -type f \
  \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.tif' -o -iname '*.tiff' -o -iname '*.dng' \
     -o -iname '*.nef' -o -iname '*.cr2' -o -iname '*.cr3' -o -iname '*.arw' -o -iname '*.rw2' \
     -o -iname '*.raf' -o -iname '*.png' -o -iname '*.webp' \) -size -8M | sort)
[ ${#sources[@]} -gt 0 ] || { echo "no sample files found under $shared" >&2; exit 1; }
for ((i = 0; i < copies; i++)); do
  src=${sources[$((i % ${#sources[@]}))]}
  ext=${src##*.}
  cp "$src" "$work/$(printf '%04d' "$i").$ext"
done
count=$(find "$work" -type f | wc -l)

json=$(OSPRANE_META_BENCH_DIR="$work" "$bench" --benchmark_filter=BM_ExtractVsExiv2 --benchmark_format=json \
  --benchmark_min_time="$min_time" 2>/dev/null)
read -r ours exiv2 < <(printf '%s' "$json" | python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
print(b["ours_us_per_file"], b["exiv2_us_per_file"])')

exiftool -fast2 -j "$work" >/dev/null 2>&1 || true
times=()
for ((r = 0; r < reps; r++)); do
  start=$(date +%s%N)
  exiftool -fast2 -j "$work" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
done
exiftool_us=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')

awk -v n="$count" -v o="$ours" -v x="$exiv2" -v t="$exiftool_us" 'BEGIN {
  e = t / n
  printf "files: %d\n", n
  printf "ours:     %10.1f us per file (extract_file, reading included)\n", o
  printf "libexiv2: %10.1f us per file (open + readMetadata, same process, alternating with ours)\n", x
  printf "exiftool: %10.1f us per file (-fast2 -j, whole folder in one process)\n", e
  printf "ratio ours/libexiv2: %.4f\n", o / x
  printf "ratio ours/exiftool: %.4f\n", o / e
}'
