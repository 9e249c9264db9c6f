#!/usr/bin/env bash
# gpu_info on this machine: the switches' texts, the limits override, the
# refusal of a software adapter under the name vulkaninfo reports, and
# spirv-val over every kernel.
set -euo pipefail
tool="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$(OSPRANE_GPU_BACKEND=off "$tool")
[[ "$out" == *"disabled by OSPRANE_GPU_BACKEND=off"* ]] || { echo "backend off: $out"; exit 1; }
out=$(OSPRANE_GPU=" off " "$tool")
[[ "$out" == *"disabled by OSPRANE_GPU=0"* ]] || { echo "gpu off: $out"; exit 1; }

if ! command -v vulkaninfo >/dev/null || ! vulkaninfo --summary >/dev/null 2>&1; then
  echo "no Vulkan device or vulkaninfo: skipping the device checks"
  exit 0
fi
name=$(vulkaninfo --summary 2>/dev/null | sed -n 's/^[[:space:]]*deviceName[[:space:]]*= //p' | head -1)
type=$(vulkaninfo --summary 2>/dev/null | sed -n 's/^[[:space:]]*deviceType[[:space:]]*= //p' | head -1)
if [[ "$type" == "PHYSICAL_DEVICE_TYPE_CPU" ]]; then
  out=$("$tool" || true)
  [[ "$out" == *"software adapter ($name) skipped: the CPU pipeline is faster"* ]] || { echo "refusal: $out"; exit 1; }
fi

out=$(OSPRANE_GPU_LIMITS=64mib "$tool" --allow-cpu-adapter --marker "$work/settings/gpu-init.marker" --dump-spirv "$work/spv")
[[ "$out" == *"gpu: OSPRANE_GPU_LIMITS: storage bindings ≤ 64 MiB, buffers ≤ 128 MiB"* ]] || { echo "limits: $out"; exit 1; }
[[ ! -e "$work/settings/gpu-init.marker" ]] || { echo "marker left behind"; exit 1; }
count=0
for f in "$work"/spv/*.spv; do
  if command -v spirv-val >/dev/null; then spirv-val --target-env vulkan1.1 "$f"; fi
  count=$((count + 1))
done
((count > 0)) || { echo "no kernels written"; exit 1; }
echo "ok: $count kernels"
