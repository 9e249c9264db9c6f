#!/usr/bin/env bash
# Times Frame::sample of a 24 MP float RGB photo to a 2048 x 1365 output
# through lens distortion, chromatic aberration and a keystone (a Mitchell
# prescale, then one warped bilinear pass, red and blue mapped apart) next to
# libvips doing the same two steps on the same sizes: `vips resize --kernel
# mitchell` from 6000 x 4000 to 2048 x 1365, then `vips mapim` (bilinear)
# through a precomputed 2048 x 1365 coordinate map. Prints our time over
# theirs (below 1: we are faster).
#
# Usage: bench/pipeline_compare.sh [path/to/pipeline_bench]   (default build/release/bench/pipeline_bench)
# Environment: REPS (vips runs per command, default 5), VIPS_THREADS (default 8),
# PYTHON (an interpreter with numpy, default Debian's /usr/bin/python3).
#
# libvips runs through its command-line tool, so each vips command is paired
# with a baseline that starts vips and reads the same input (`vips avg`);
# the net time is the median of the operation minus the median of the
# baseline. vips gets its map for free (built before timing, one map for all
# three channels), while our time includes computing every coordinate and
# the separate red and blue mappings.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/pipeline_bench}
reps=${REPS:-5}
threads=${VIPS_THREADS:-8}
py=${PYTHON:-/usr/bin/python3}

command -v vips >/dev/null || { echo "vips is not installed" >&2; exit 1; }
[ -x "$py" ] || { echo "python3 not found: $py" >&2; exit 1; }
[ -x "$bench" ] || { echo "benchmark binary not found: $bench" >&2; exit 1; }

base=/dev/shm
[ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/pipeline_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/bench/compare_common.sh"

resize_args=(0.34133333333333335 --vscale 0.34125 --kernel mitchell --gap 0)
make_linear_photo "$work"
vips resize "$work/linear.v" "$work/small.v" "${resize_args[@]}"

# A barrel-and-keystone coordinate map into the 2048 x 1365 image.
"$py" - "$work/map.raw" <<'PY'
import sys
import numpy as np
w, h = 2048, 1365
y, x = np.mgrid[0:h, 0:w].astype(np.float32) + 0.5
cx, cy, s = w / 2, h / 2, max(w, h) / 2
u, v = (x - cx) / s, (y - cy) / s
d = 1 + 0.05 * (u * u + v * v)
k = 1 + 0.1 * v
np.stack([cx + s * u * d * k - 0.5, cy + s * v * d - 0.5], axis=-1).astype("<f4").tofile(sys.argv[1])
PY
vips rawload "$work/map.raw" "$work/map.v" 2048 1365 2 --format float

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"$bench" --benchmark_format=json --benchmark_out="$work/ours.json" --benchmark_out_format=json \
  --benchmark_filter='BM_FrameSampleWarped' >/dev/null
ours=$(ours_ms "$work/ours.json" BM_FrameSampleWarped/real_time)
resize_raw=$(median_ms v resize "$work/linear.v" "$work/out.v" "${resize_args[@]}")
resize_floor=$(median_ms v avg "$work/linear.v")
mapim_raw=$(median_ms v mapim "$work/small.v" "$work/out.v" "$work/map.v")
mapim_floor=$(median_ms v avg "$work/small.v")
net() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = 0; printf "%.1f", d }'; }
resize_net=$(net "$resize_raw" "$resize_floor")
mapim_net=$(net "$mapim_raw" "$mapim_floor")
theirs=$(awk -v a="$resize_net" -v b="$mapim_net" 'BEGIN { printf "%.1f", a + b }')
printf '%-24s %10s %10s %10s\n' operation ours_ms vips_ms ratio
printf '%-24s %10.1f %10s %10s\n' "FrameSampleWarped" "$ours" "$theirs" \
  "$(awk -v o="$ours" -v t="$theirs" 'BEGIN { if (t > 0) printf "%.3f", o / t; else print "n/a" }')"
echo "vips: resize net $resize_net ms + mapim net $mapim_net ms"
echo "ratio = ours / vips net; below 1 means faster than libvips"
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides)"
