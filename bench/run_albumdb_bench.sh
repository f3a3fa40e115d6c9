#!/bin/sh
# Builds the album database benchmark in Release mode and runs it; the ratio table is printed
# at the end. TUNORA_BENCH_ALBUMS=N runs smaller libraries, TUNORA_BENCH_DIR picks the disk.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNORA_BENCH=ON -DTUNORA_TESTS=OFF >/dev/null
ninja -C build-bench albumdb_bench
exec build-bench/bench/albumdb_bench "$@"
