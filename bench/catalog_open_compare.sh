#!/usr/bin/env bash
# Opening a library against its peers, then append latency.
#
# Builds libraries of 10k, 100k and 1M photos as this version imports them
# (camera metadata and keywords on every photo, 10 % edited with three
# history steps; the stored form the program writes, every field present)
# and prints for each:
#   - ours: Journal::open of the folder (snapshot read, repair, no log), on
#     the shared pool's 8 workers and on one (the "1" rows);
#   - sqlite: the same photo records, one row per photo (id, record text),
#     loaded into memory through the SQLite library on one thread;
#   - json: Python's json.load of catalog.snap on one thread, as a floor
#     (left out where it would need more memory than the machine has free);
# with the time of the work alone (ms, in process), the peak RSS (MB) and
# the snapshot's size. Median of 5 runs after one warm-up, the three sides
# alternated in each round. SQLite keeps the records as text while we read
# them into records: its side does less.
# Then `catalog_compare append`: p50/p99 of Journal::append of one-record
# batches against SQLite commits of the same record (WAL, synchronous=FULL),
# both in the same folder.
#   bench/catalog_open_compare.sh [build/release/bench/catalog_compare] [SIZES...]
# The libraries go under $TMPDIR (default /var/tmp: a disk, so that the
# append side measures real flushes; the 1M library needs ~9 GB there).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-build/release/bench/catalog_compare}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
reps=5
for t in "$tool" python3; do
  command -v "$t" >/dev/null || [ -x "$t" ] || { echo "not found: $t" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/var/tmp}/catalog-open.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# json.load of FILE: "MS RSS_KB".
json_load() {
  python3 -c '
import json, resource, sys, time
t0 = time.perf_counter()
json.load(open(sys.argv[1]))
ms = (time.perf_counter() - t0) * 1000
print("%.1f %d" % (ms, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
' "$1"
}

printf '%-8s %8s %4s %10s %10s %10s %9s %9s %9s %8s %8s %9s\n' photos snap_MB thr ours_ms sqlite_ms json_ms \
  ours_MB sqlite_MB json_MB o/sqlite o/json us/photo
for n in "${sizes[@]}"; do
  lib="$work/lib$n"
  mkdir -p "$lib"
  # A short snapshot at format version 8, written photo by photo (missing
  # keys take their defaults); the first opening upgrades it to the full
  # version 9 form the program writes.
  python3 - "$lib" "$n" <<'PY'
import json, random, sys
lib, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(n)
cams = [("Canon", "EOS R5", "RF24-70mm F2.8 L IS USM"), ("Nikon", "Z 8", "NIKKOR Z 24-120mm f/4 S"),
        ("SONY", "ILCE-7RM5", "FE 24-70mm F2.8 GM II"), ("FUJIFILM", "X-T5", "XF16-80mmF4 R OIS WR")]
words = ["beach", "family", "sunset", "mountains", "city", "portrait", "dog", "wedding", "travel", "snow"]
with open(f"{lib}/catalog.snap", "w") as f:
    f.write('{"format":"osprane-catalog","version":8,"seq":0,"catalog":{"photos":{')
    for i in range(1, n + 1):
        make, model, lens = cams[i % len(cams)]
        p = {"id": i, "source": {"type": "file", "path": f"/Volumes/Photos/{2015 + i % 10}/{i % 12 + 1:02d}/IMG_{i:07d}.CR3"},
             "file_name": f"IMG_{i:07d}.CR3", "format": "cr3", "width": 8192, "height": 5464,
             "file_size": 40000000 + rng.randrange(9000000),
             "captured": f"{2015 + i % 10}-{i % 12 + 1:02d}-{i % 28 + 1:02d}T10:{i % 60:02d}:00",
             "imported": "2024-05-01T10:00:00Z", "rating": rng.randrange(6),
             "meta": {"camera": f"{make} {model}", "lens": lens, "focal_mm": rng.choice([24.0, 35.0, 50.0, 70.0]),
                      "aperture": rng.choice([2.8, 4.0, 5.6, 8.0]), "shutter": "1/250", "iso": rng.choice([100, 400, 1600]),
                      "keywords": rng.sample(words, 3), "city": "Lisbon", "country": "Portugal", "creator": "A. Photographer"},
             "develop": {"process": 2}}
        if i % 10 == 0:
            p["develop"] = {"process": 2, "light": {"exposure": 0.7, "contrast": 12.0}}
            p["edited"] = "2024-06-01T12:00:00Z"
            p["history"] = [{"label": "Exposure", "settings": {"process": 2, "light": {"exposure": 0.3}}},
                            {"label": "Exposure", "settings": {"process": 2, "light": {"exposure": 0.7}}},
                            {"label": "Contrast", "settings": {"process": 2, "light": {"exposure": 0.7, "contrast": 12.0}}}]
        f.write(("," if i > 1 else "") + f'"{i}":' + json.dumps(p, separators=(",", ":")))
    f.write('},"albums":{},"next_photo":%d,"next_album":0,"next_stack":0}}\n' % (n + 1))
PY
  "$tool" open "$lib" >/dev/null
  grep -q '^{"format":"osprane-catalog","version":9,' "$lib/catalog.snap" || { echo "no upgrade" >&2; exit 1; }
  # The same records, one row per photo.
  "$tool" make-db "$lib" "$work/photos$n.db"
  snap_bytes=$(stat -c %s "$lib/catalog.snap")
  snap_mb=$(awk -v b="$snap_bytes" 'BEGIN {printf "%.1f", b / 1048576}')
  # json.load holds about six times the file; leave it out when that is
  # more than half the memory available now.
  avail_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  run_json=1
  (( snap_bytes / 1024 * 6 > avail_kb / 2 )) && run_json=0
  for threads in 8 1; do
    ours=() sq=() js=() ours_rss=() sq_rss=() js_rss=()
    for ((r = 0; r <= reps; r++)); do
      read -r t m count < <(OSPRANE_THREADS=$threads "$tool" open "$lib")
      [ "$count" = "$n" ] || { echo "opened $count photos of $n" >&2; exit 1; }
      ((r > 0)) && ours+=("$t") ours_rss+=("$m")
      if [ "$threads" = 8 ]; then
        read -r t m count < <("$tool" sqlite "$work/photos$n.db")
        [ "$count" = "$n" ] || { echo "loaded $count rows of $n" >&2; exit 1; }
        ((r > 0)) && sq+=("$t") sq_rss+=("$m")
        if ((run_json)); then
          read -r t m < <(json_load "$lib/catalog.snap")
          ((r > 0)) && js+=("$t") js_rss+=("$m")
        fi
      fi
    done
    o=$(printf '%s\n' "${ours[@]}" | median)
    orss=$(printf '%s\n' "${ours_rss[@]}" | median)
    if [ "$threads" = 8 ]; then
      s=$(printf '%s\n' "${sq[@]}" | median)
      srss=$(printf '%s\n' "${sq_rss[@]}" | median)
      if ((run_json)); then
        j=$(printf '%s\n' "${js[@]}" | median)
        jrss=$(printf '%s\n' "${js_rss[@]}" | median)
      fi
    fi
    if ((run_json)); then
      jcol=$(printf '%10.0f %9d %8.2f' "$j" "$((jrss / 1024))" "$(echo "scale=3; $o / $j" | bc)")
      read -r jms jmb jratio <<<"$jcol"
    else
      jms=- jmb=- jratio=-
    fi
    printf '%-8s %8s %4s %10.0f %10.0f %10s %9d %9d %9s %8.2f %8s %9.2f\n' "$n" "$snap_mb" "$threads" "$o" "$s" "$jms" \
      "$((orss / 1024))" "$((srss / 1024))" "$jmb" "$(echo "scale=3; $o / $s" | bc)" "$jratio" \
      "$(echo "scale=3; $o * 1000 / $n" | bc)"
  done
  rm -f "$work/photos$n.db"
done
echo "ours: threads of the shared pool; sqlite and json: one thread. o/x = ours/peer (below 1: we are faster)."
echo "sqlite_ms and sqlite_MB stand on every row of a size: the peer runs once per round."
echo
"$tool" append "$work/append" 500
