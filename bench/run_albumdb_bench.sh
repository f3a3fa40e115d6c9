#!/bin/sh
# Builds the album database benchmark in Release mode, in a folder outside the source tree,
# and runs it; the ratio table is printed at the end. TUNORA_BENCH_ALBUMS=N runs smaller or
# larger libraries, TUNORA_BENCH_DIR picks the disk, TUNORA_BENCH_ROUNDS the alternating rounds
# (5), TUNORA_BENCH_CHANGES the albums added and updated a round (1000), and
# TUNORA_BENCH_BUILD the build folder.
set -e
source=$(cd "$(dirname "$0")/.." && pwd)
build=${TUNORA_BENCH_BUILD:-${TMPDIR:-/tmp}/tunora-albumdb-bench-build}
case "$build/" in
"$source"/*)
    echo "$0: the build folder $build lies inside the source tree" >&2
    exit 2
    ;;
esac
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNORA_BENCH=ON \
    -DTUNORA_TESTS=OFF >/dev/null
ninja -C "$build" albumdb_bench
exec "$build/bench/albumdb_bench" "$@"
