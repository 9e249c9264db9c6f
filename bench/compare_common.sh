# Shared by the peer comparison scripts; source it after setting `reps`
# (runs per timed command) and `threads` (vips worker threads).

# Median wall time in milliseconds of `reps` runs of a command.
median_ms() {
  local times=()
  for ((i = 0; i < reps; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]/1000}'
}

v() { vips "$@" --vips-concurrency="$threads"; }

# A 6000 x 4000 linear float RGB picture with some structure, as <folder>/linear.v.
make_linear_photo() {
  vips gaussnoise "$1/noise.v" 6000 4000 --mean 0.45 --sigma 0.12
  vips bandjoin "$1/noise.v $1/noise.v $1/noise.v" "$1/joined.v"
  vips copy "$1/joined.v" "$1/linear.v" --interpretation scrgb
  rm -f "$1/noise.v" "$1/joined.v"
}

# Our real time in milliseconds of one benchmark in a Google Benchmark JSON file.
ours_ms() {
  python3 - "$1" "$2" <<'PY'
import json, sys
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2]:
        print("%.3f" % (b["real_time"] * scale[b["time_unit"]]))
        break
PY
}

# A fresh work folder in memory when /dev/shm is writable, else under
# $TMPDIR; removed when the script exits. Sets `work`.
make_work_dir() {
  local base=/dev/shm
  [ -w "$base" ] || base=${TMPDIR:-/tmp}
  work=$(mktemp -d "$base/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# Fails unless every named command is installed and every named file is
# executable.
require_tools() {
  local t
  for t in "$@"; do
    if [[ $t == */* ]]; then
      [ -x "$t" ] || { echo "not built: $t" >&2; exit 1; }
    else
      command -v "$t" >/dev/null || { echo "$t is not installed" >&2; exit 1; }
    fi
  done
}
