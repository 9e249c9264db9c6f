#!/usr/bin/env bash
# The library query against SQLite in the same process (bench/query_compare.cpp):
# 1M photos with ratings, capture times over four years and 0-3 keywords
# each; filter rating >= 3, a keyword at or under "Travel", captured in
# 2024, newest first, cut into day runs. SQLite holds the same rows in
# memory with indexes on rating, flag and capture time and a keyword table
# indexed by lower-cased path; its statement is prepared once and stepped
# warm. Both sides must give the same ids, order and runs or the program
# stops. Rows: ours on 1 thread and on 8 (shared pool), SQLite on 1 thread;
# sides alternated, median of 7 after a warm-up, printed as ours/peer.
# Then the folder tree over 100k photo paths and the forget plan over 100k
# Local records (its untouched scan on up to 8 scoped threads), and the
# keyword tree and suggestions over 100k photos with 10 keywords each.
#   bench/query_compare.sh [build/release]
set -euo pipefail
build=${1:-build/release}
cmake --build "$build" -j 3 --target query_compare >/dev/null
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)"
"$build/bench/query_compare"
