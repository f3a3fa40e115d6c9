#!/bin/sh
# Two builds of bench/albumdb_bench (say the commit before a change and after it, both built
# from the same benchmark source) on the same library size, run alternately: min/median/max of
# each side and the ratios after / before, of wall-clock and of CPU time (all threads).
#   bench/albumdb_before_after.sh BEFORE/albumdb_bench AFTER/albumdb_bench [ROUNDS [FILTER]]
# FILTER is a benchmark name pattern without the library size (default: the lookups, the
# searches, adding and updating albums and Maintain, without pictures). TUNORA_BENCH_ALBUMS,
# TUNORA_BENCH_DIR and TUNORA_BENCH_CHANGES are passed on; each program runs one round.
set -e
before=$1
after=$2
rounds=${3:-5}
pattern=${4:-GetAlbum|SearchTitle|SearchTrackTitle|AddAlbum|UpdateAlbum|Maintain}
albums=${TUNORA_BENCH_ALBUMS:-100000}
if [ ! -x "$before" ] || [ ! -x "$after" ]; then
    echo "usage: $0 BEFORE_BENCH AFTER_BENCH [ROUNDS [FILTER]]" >&2
    exit 2
fi
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
filter="^BM_($pattern)/r0/$albums/0(/|\$)"
i=0
while [ "$i" -lt "$rounds" ]; do
    # The side that runs first alternates as well.
    if [ $((i % 2)) -eq 0 ]; then order="before after"; else order="after before"; fi
    for side in $order; do
        eval bin=\$$side
        TUNORA_BENCH_ROUNDS=1 "$bin" --benchmark_filter="$filter" \
            --benchmark_out="$results/$side.$i.json" --benchmark_out_format=json >/dev/null 2>&1
    done
    i=$((i + 1))
done
/usr/bin/python3 - "$results" <<'PY'
import glob, json, os, statistics, sys
times = {}
for path in glob.glob(os.path.join(sys.argv[1], "*.json")):
    side = os.path.basename(path).split(".")[0]
    for run in json.load(open(path))["benchmarks"]:
        name = run["name"].replace("/r0/", "/")
        for kind in ("real_time", "cpu_time"):
            times.setdefault((name, kind), {}).setdefault(side, []).append(run[kind])
for (name, kind), sides in sorted(times.items()):
    b, a = sorted(sides.get("before", [0])), sorted(sides.get("after", [0]))
    def show(v):
        return "min %.2f  median %.2f  max %.2f" % (v[0], statistics.median(v), v[-1])
    print("%s, %s (us), %d runs each" % (name, kind, len(a)))
    print("  before: " + show(b))
    print("  after:  " + show(a))
    print("  after / before: median %.3f, min %.3f, max %.3f" % (
        statistics.median(a) / statistics.median(b), a[0] / b[0], a[-1] / b[-1]))
PY
