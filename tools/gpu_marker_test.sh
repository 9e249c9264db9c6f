#!/usr/bin/env bash
# A start killed (SIGKILL) while it creates the GPU device leaves the
# start-up marker; the next start switches GPU rendering off and quotes the
# marker; the start after that uses the GPU again. 20 kills at spread
# moments of the creation.
set -euo pipefail
tool="$1"
if ! command -v vulkaninfo >/dev/null || ! vulkaninfo --summary >/dev/null 2>&1; then
  echo "no Vulkan device or vulkaninfo: skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
marker="$work/settings/gpu-init.marker"
mkdir -p "$work/settings"
caught=0
for run in $(seq 1 20); do
  rm -f "$marker"
  "$tool" --allow-cpu-adapter --marker "$marker" >"$work/out.txt" 2>&1 &
  pid=$!
  # Wait until the marker is there (the creation has begun), then kill at a
  # spread moment inside it.
  for _ in $(seq 1 400); do [ -e "$marker" ] && break; sleep 0.005; done
  sleep "0.0$(( (run * 37) % 90 + 5 ))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if grep -q '^adapter: ' "$work/out.txt"; then continue; fi  # finished before the kill
  [ -e "$marker" ] || { echo "run $run: killed during creation but no marker left"; exit 1; }
  grep -q '^GPU device and kernel creation (backends Vulkan) started (unix time [0-9]*)$' "$marker" || {
    echo "run $run: marker text: $(cat "$marker")"; exit 1; }
  caught=$((caught + 1))
  text=$(cat "$marker")
  out=$("$tool" --allow-cpu-adapter --marker "$marker")
  [[ "$out" == *"the last start died creating a GPU device ($text)"* ]] || { echo "run $run: next start: $out"; exit 1; }
  [[ "$out" == *"disabled by the GPU rendering preference (app.gpu)"* ]] || { echo "run $run: not switched off: $out"; exit 1; }
  # The start after uses the GPU again (a whole creation: checked once).
  if ((caught == 1)); then
    out=$("$tool" --allow-cpu-adapter --marker "$marker")
    [[ "$out" == *"start-up: no marker left"* && "$out" == *"adapter: "* ]] || { echo "run $run: third start: $out"; exit 1; }
  fi
  [ ! -e "$marker" ] || rm -f "$marker"
done
((caught > 0)) || { echo "no kill landed inside the creation"; exit 1; }
echo "ok: $caught of 20 kills landed inside the device creation"
