#!/bin/sh
# GetAlbum and the title search of two builds of bench/albumdb_bench (say the commit before a
# change and after it) on the 100,000-album library, run alternately: min/median/max of each
# side and the ratios after / before.
#   bench/albumdb_before_after.sh BEFORE/albumdb_bench AFTER/albumdb_bench [ROUNDS]
# TUNORA_BENCH_ALBUMS and TUNORA_BENCH_DIR are passed on.
set -e
before=$1
after=$2
rounds=${3:-5}
albums=${TUNORA_BENCH_ALBUMS:-100000}
if [ ! -x "$before" ] || [ ! -x "$after" ]; then
    echo "usage: $0 BEFORE_BENCH AFTER_BENCH [ROUNDS]" >&2
    exit 2
fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
filter="^BM_(GetAlbum|SearchTitle|SearchTrackTitle)/$albums/0\$"
i=0
while [ "$i" -lt "$rounds" ]; do
    for side in before after; do
        eval bin=\$$side
        "$bin" --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null |
            awk -F, -v side="$side" '/^"BM_/ { gsub(/"/, "", $1); print side, $1, $3 }' >>"$results"
    done
    i=$((i + 1))
done
# Per benchmark: min, median and max of each side (microseconds), then the ratios of the medians
# and of the minimums.
/usr/bin/python3 - "$results" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    side, name, t = line.split()
    times.setdefault(name, {}).setdefault(side, []).append(float(t))
for name, sides in sorted(times.items()):
    b, a = sorted(sides.get("before", [0])), sorted(sides.get("after", [0]))
    def show(v):
        return "min %.2f  median %.2f  max %.2f" % (v[0], statistics.median(v), v[-1])
    print(name)
    print("  before: " + show(b))
    print("  after:  " + show(a))
    print("  after / before: median %.3f, min %.3f" % (statistics.median(a) / statistics.median(b), a[0] / b[0]))
PY
