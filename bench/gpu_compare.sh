#!/usr/bin/env bash
# The GPU develop render against the processor render (gpu_render_compare
# says what is measured), with every thread and with one thread on each
# side. Fails when a ratio of the all-threads run exceeds its committed
# baseline (bench/gpu_compare.baseline) by more than 20 %. Ratios are GPU /
# processor; on a software Vulkan driver both sides run on the processor.
#
# Usage: bench/gpu_compare.sh [build folder]   (default build/release)
# Environment: REPS (default 5, at least 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
reps=${REPS:-5}
tool=$build/bench/gpu_render_compare
[ -x "$tool" ] || { echo "not built: $tool" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== every thread"
out=$("$tool" "$reps")
echo "$out"
echo "== one thread"
"$tool" "$reps" 1t
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
while read -r name base; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  got=$(awk -v n="$name" '$1 == n { print $2 }' <<<"$out")
  [ -n "$got" ] || continue
  if awk -v g="$got" -v b="$base" 'BEGIN { exit !(g > b * 1.2) }'; then
    echo "$name: ratio $got exceeds the baseline $base by more than 20 %"
    status=1
  else
    echo "$name: ratio $got (baseline $base)"
  fi
done <"$root/bench/gpu_compare.baseline"
exit $status
