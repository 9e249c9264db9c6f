# Alternated timing for the peer comparison scripts that run programs:
# define two shell functions, `ours` and `peer`, then call
#   alternate REPS
# It runs each once as a warm-up, then ours, peer, ours, peer, ... REPS
# times each (at least 5), and sets `ours_ms` and `peer_ms` to the medians
# of the wall times in milliseconds. Output of both is discarded.

wall_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v n=$((end - start)) 'BEGIN { printf "%.3f", n / 1e6 }'
}

median_of() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]}'; }

alternate() {
  local n=$1 i
  ((n >= 5)) || n=5
  ours >/dev/null 2>&1 || true
  peer >/dev/null 2>&1 || true
  local os=() ps=()
  for ((i = 0; i < n; i++)); do
    os+=("$(wall_ms ours)")
    ps+=("$(wall_ms peer)")
  done
  ours_ms=$(median_of "${os[@]}")
  peer_ms=$(median_of "${ps[@]}")
}

# ours / peer with three decimals; "-" when the peer time is "-" or 0.
over() { awk -v o="$1" -v p="$2" 'BEGIN { if (p == "-" || p <= 0) print "-"; else printf "%.3f", o / p }'; }
