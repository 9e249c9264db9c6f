#!/usr/bin/env bash
# Checks what `catalog append`, `dump` and `hold` write with outside tools:
# python's zlib.crc32 and json, jq, flock(1), sha256sum and strace.
set -euo pipefail
tool="$1"
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
lib="$work/lib"
mkdir "$lib"
fail() { echo "FAIL: $*" >&2; exit 1; }

photo() {
  printf '{"op":"addPhoto","photo":{"id":%s,"source":{"type":"file","path":"/p/%s.jpg"},"file_name":"%s.jpg","format":"jpeg","width":6000,"height":4000,"imported":"2024-05-01T10:00:00Z","develop":{}}}\n' "$1" "$1" "$1"
}

# Appends answer one line per record; a refused record does not stop the run.
out=$( { photo 42; echo '{"op":"setRating","id":42,"rating":4}'; echo '{"op":"setRating","id":9,"rating":1}';
         echo '{"op":"setBrowsed","folder":"/a\"b é","at":"x"}'; } | "$tool" append "$lib")
expected=$'ok 1\nok 2\nerror: no such photo PhotoId(9)\nok 3'
[[ "$out" == "$expected" ]] || fail "append printed: $out"

# Every line's checksum is zlib's CRC-32 of its op text, and jq reads it.
python3 - "$lib/catalog.log" <<'PY'
import json, sys, zlib
lines = open(sys.argv[1], 'rb').read().split(b'\n')
assert lines[-1] == b'', 'the log ends with a line feed'
for n, line in enumerate(lines[:-1], 1):
    op = line[line.index(b',"op":') + 6:-1]
    rec = json.loads(line)
    assert rec['seq'] == n and rec['crc'] == zlib.crc32(op), line
    assert json.loads(op) == rec['op']
PY
jq -c . "$lib/catalog.log" > /dev/null || fail "jq cannot read the log"

# The snapshot loads in json.load with no repeated key.
python3 - "$lib/catalog.snap" <<'PY'
import json, sys
def no_repeats(pairs):
    keys = [k for k, _ in pairs]
    assert len(keys) == len(set(keys)), keys
    return dict(pairs)
text = open(sys.argv[1]).read()
assert text.endswith('\n') and text.count('\n') == 1
snap = json.loads(text, object_pairs_hook=no_repeats)
assert snap['format'] == 'osprane-catalog' and snap['version'] == 9
PY

# dump: the catalog on stdout, the load report on stderr.
"$tool" dump "$lib" > "$work/dump.json" 2> "$work/report.json"
python3 - "$work/dump.json" "$work/report.json" <<'PY'
import json, sys
cat = json.load(open(sys.argv[1]))
rep = json.load(open(sys.argv[2]))
assert cat['photos']['42']['rating'] == 4, cat
assert cat['browsed'] == {'/a"b é': 'x'}, cat['browsed']
assert rep['replayed'] == 3 and rep['created'] is False, rep
PY

# hold: flock(1) sees the lock; a second program is refused with the holder named.
mkfifo "$work/hold_in"
"$tool" hold "$lib" < "$work/hold_in" > "$work/hold_out" &
holder=$!
exec 7> "$work/hold_in"
for _ in $(seq 100); do [[ -s "$work/hold_out" ]] && break; sleep 0.05; done
[[ "$(cat "$work/hold_out")" == "held" ]] || fail "hold printed $(cat "$work/hold_out")"
if flock -n "$lib/catalog.lock" true; then fail "flock -n got a held lock"; fi
if refused=$(echo '{"op":"setRating","id":42,"rating":1}' | "$tool" append "$lib" 2>&1); then fail "append ran on a held library"; fi
[[ "$refused" == "error: This library is already open in catalog tool 0.8.1 (process $holder"*"). Close it there first." ]] \
  || fail "refusal was: $refused"
kill -9 "$holder"
wait "$holder" 2>/dev/null || true
exec 7>&-
flock -n "$lib/catalog.lock" true || fail "the lock outlived its holder"

# A change this version doesn't know, with a matching checksum: refused, files unchanged.
unknown='{"op":"setSparkle","id":42}'
crc=$(python3 -c 'import sys, zlib; print(zlib.crc32(sys.argv[1].encode()))' "$unknown")
printf '{"seq":4,"crc":%s,"op":%s}\n' "$crc" "$unknown" >> "$lib/catalog.log"
before=$(cd "$lib" && sha256sum catalog.snap catalog.log)
if msg=$("$tool" dump "$lib" 2>&1 >/dev/null); then fail "a newer change opened"; fi
[[ "$msg" == "error: this library was written by a newer version of Pellora (catalog.log record 4 holds a change this version doesn't know; this version reads catalog format v9 and older); update Pellora to open it. The library was left unchanged." ]] \
  || fail "TooNew text: $msg"
after=$(cd "$lib" && sha256sum catalog.snap catalog.log)
[[ "$before" == "$after" ]] || fail "a refused library was changed"

# A flush that fails with EIO: the append is refused and the log keeps its length.
lib2="$work/lib2"
mkdir "$lib2"
photo 1 | "$tool" append "$lib2" > /dev/null
if command -v strace > /dev/null && strace -f -o /dev/null true 2> /dev/null; then
  size=$(stat -c %s "$lib2/catalog.log")
  got=$(echo '{"op":"setRating","id":1,"rating":2}' |
        ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P "$lib2/catalog.log" -e trace=fsync -e inject=fsync:error=EIO:when=1 "$tool" append "$lib2" || true)
  [[ "$got" == "error: catalog storage: Input/output error" ]] || fail "under injected EIO append printed: $got"
  [[ "$(stat -c %s "$lib2/catalog.log")" == "$size" ]] || fail "the failed append changed the log's length"
else
  echo "strace cannot trace here; the injected-EIO check is skipped"
fi
# OSPRANE_PROFILE, even empty, prints a timing line per append.
lib3="$work/lib3"
mkdir "$lib3"
prof=$(echo '{"op":"setBrowsed","folder":"/p","at":"t"}' | OSPRANE_PROFILE= "$tool" append "$lib3" 2>&1 >/dev/null)
[[ "$prof" =~ ^catalog:\ append\ 1\ op\(s\),\ [0-9]+\ B:\ [0-9]+\.[0-9]{2}\ ms$ ]] || fail "profile line: $prof"
echo "catalog tool checks passed"
