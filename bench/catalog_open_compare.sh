#!/usr/bin/env bash
# Opening a library against its peers: builds libraries of 10k, 100k and 1M
# photos (camera metadata and keywords on every photo, 10 % edited with
# three history steps), then prints for each the time to open it with
# `catalog open` (snapshot read in two passes, repair, no log), its peak
# RSS and the snapshot's size, beside loading the same photos from SQLite
# (one row per photo holding the same JSON record, read into memory by the
# sqlite3 shell) and Python's json.load of catalog.snap as a floor.
# Median of 5 runs after one warm-up, sides alternated. Our opening runs
# on one thread; so does each peer.
#   bench/catalog_open_compare.sh [build/release/tools/catalog/catalog] [SIZES...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-build/release/tools/catalog/catalog}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
reps=5
threads=1
source "$here/compare_common.sh"
require_tools "$tool" sqlite3 python3
make_work_dir catalog-open

# Milliseconds and peak RSS (KiB) of one run.
measure() { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -n 1; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf '%-9s %12s %12s %12s %10s %10s %10s %10s %10s\n' photos snap_MB ours_ms sqlite_ms json_ms ours_MB sqlite_MB json_MB \
  ours/sqlite
for n in "${sizes[@]}"; do
  lib="$work/lib$n"
  mkdir -p "$lib"
  # A short snapshot (missing keys take their defaults); one opening turns
  # it into the full form the program writes.
  python3 - "$lib" "$n" <<'PY'
import json, random, sys
lib, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(n)
cams = [("Canon", "EOS R5", "RF24-70mm F2.8 L IS USM"), ("Nikon", "Z 8", "NIKKOR Z 24-120mm f/4 S"),
        ("SONY", "ILCE-7RM5", "FE 24-70mm F2.8 GM II"), ("FUJIFILM", "X-T5", "XF16-80mmF4 R OIS WR")]
words = ["beach", "family", "sunset", "mountains", "city", "portrait", "dog", "wedding", "travel", "snow"]
photos = {}
for i in range(1, n + 1):
    make, model, lens = cams[i % len(cams)]
    p = {"id": i, "source": {"type": "file", "path": f"/Volumes/Photos/{2015 + i % 10}/{i % 12 + 1:02d}/IMG_{i:07d}.CR3"},
         "file_name": f"IMG_{i:07d}.CR3", "format": "cr3", "width": 8192, "height": 5464,
         "file_size": 40000000 + rng.randrange(9000000), "captured": f"{2015 + i % 10}-{i % 12 + 1:02d}-{i % 28 + 1:02d}T10:{i % 60:02d}:00",
         "imported": "2024-05-01T10:00:00Z", "rating": rng.randrange(6),
         "meta": {"camera": f"{make} {model}", "lens": lens, "focal_mm": rng.choice([24.0, 35.0, 50.0, 70.0]),
                  "aperture": rng.choice([2.8, 4.0, 5.6, 8.0]), "shutter": "1/250", "iso": rng.choice([100, 400, 1600]),
                  "keywords": rng.sample(words, 3), "city": "Lisbon", "country": "Portugal", "creator": "A. Photographer"},
         "develop": {}}
    if i % 10 == 0:
        p["develop"] = {"light": {"exposure": 0.7, "contrast": 12.0}}
        p["edited"] = "2024-06-01T12:00:00Z"
        p["history"] = [{"label": "Exposure", "settings": {"light": {"exposure": 0.3}}},
                        {"label": "Exposure", "settings": {"light": {"exposure": 0.7}}},
                        {"label": "Contrast", "settings": {"light": {"exposure": 0.7, "contrast": 12.0}}}]
    photos[str(i)] = p
cat = {"photos": photos, "albums": {}, "next_photo": n, "next_album": 0, "next_stack": 0}
with open(f"{lib}/catalog.snap", "w") as f:
    f.write('{"format":"osprane-catalog","version":9,"seq":0,"catalog":')
    json.dump(cat, f, separators=(",", ":"))
    f.write("}\n")
PY
  "$tool" dump "$lib" 2>/dev/null | python3 -c '
import sys
body = sys.stdin.read().rstrip("\n")
open(sys.argv[1], "w").write("{\"format\":\"osprane-catalog\",\"version\":9,\"seq\":0,\"catalog\":" + body + "}\n")
' "$lib/catalog.snap"
  # The same records, one row per photo.
  python3 - "$lib/catalog.snap" "$work/photos$n.db" <<'PY'
import json, sqlite3, sys
cat = json.load(open(sys.argv[1]))["catalog"]
db = sqlite3.connect(sys.argv[2])
db.execute("create table photos (id integer primary key, record text not null)")
db.executemany("insert into photos values (?, ?)",
               ((int(k), json.dumps(v, separators=(",", ":"))) for k, v in cat["photos"].items()))
db.commit()
PY
  snap_mb=$(awk -v b="$(stat -c %s "$lib/catalog.snap")" 'BEGIN {printf "%.1f", b / 1048576}')
  ours=() sq=() js=() ours_rss=() sq_rss=() js_rss=()
  for ((r = 0; r <= reps; r++)); do
    read -r t m < <(measure "$tool" open "$lib")
    ((r > 0)) && ours+=("$t") ours_rss+=("$m")
    read -r t m < <(measure sqlite3 "$work/photos$n.db" "select id, record from photos")
    ((r > 0)) && sq+=("$t") sq_rss+=("$m")
    read -r t m < <(measure python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$lib/catalog.snap")
    ((r > 0)) && js+=("$t") js_rss+=("$m")
  done
  o=$(printf '%s\n' "${ours[@]}" | median)
  s=$(printf '%s\n' "${sq[@]}" | median)
  j=$(printf '%s\n' "${js[@]}" | median)
  orss=$(printf '%s\n' "${ours_rss[@]}" | median)
  srss=$(printf '%s\n' "${sq_rss[@]}" | median)
  jrss=$(printf '%s\n' "${js_rss[@]}" | median)
  printf '%-9s %12s %12.0f %12.0f %12.0f %10.0f %10.0f %10.0f %10.2f\n' "$n" "$snap_mb" "$(echo "$o*1000" | bc)" \
    "$(echo "$s*1000" | bc)" "$(echo "$j*1000" | bc)" "$((orss / 1024))" "$((srss / 1024))" "$((jrss / 1024))" \
    "$(echo "scale=3; $o / $s" | bc)"
done
