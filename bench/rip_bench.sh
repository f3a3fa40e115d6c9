#!/usr/bin/env bash
# Ripping to FLAC, three figures, each side pinned to one core (taskset -c 0):
#  1. encoding: the rip's FLAC writer (level 5, verify on, as a rip uses it) against
#     `flac -5` on the same raw samples (5 minutes of music-like audio). Target: at least 0.9x
#     (the reference's median time over ours). Also against `flac -5 -V`, which verifies too.
#  2. a whole rip: `tunoractl rip` of a 10-track image of 40 minutes (no database lookup)
#     against reading the image and `flac -5` of its samples. Target: at least 0.8x. Also
#     against reading it and `flac -5 -V`: a rip always verifies what its encoder wrote.
#  3. peak memory (maximum resident set) of `tunoractl rip` of a 10-minute and of a 40-minute
#     disc: flat in the disc's length (ratio near 1).
#
# Usage: bench/rip_bench.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a build with TUNORA_BENCH=ON (default: build-bench, configured as Release)
#   RUNS       runs per side (default 5, at least 5); the sides alternate run by run
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-5}
[ "$runs" -ge 5 ] || { echo "bench: RUNS must be at least 5" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNORA_BENCH=ON \
        -DTUNORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tunoractl tunora_rip_bench_image tunora_flac_encode >/dev/null
ctl=$build/tunoractl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TUNORA_HOME TUNORA_VIRTUAL_CD
home=$work/home
mkdir -p "$home"
"$ctl" --home "$home" settings set Settings AccurateRipServer "" >/dev/null

"$build/bench/tunora_rip_bench_image" "$work" short 1 300
"$build/bench/tunora_rip_bench_image" "$work" disc 10 240
"$build/bench/tunora_rip_bench_image" "$work" ten 10 60
raw_flac() { flac -s -f -5 --force-raw-format --endian=little --sign=signed --channels=2 \
    --bps=16 --sample-rate=44100 -o "$2" "$1"; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Prints min median max of the numbers on standard input.
stats() { sort -n | awk '{ v[NR] = $1 } END { printf "%d %d %d\n", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
# Runs the two commands (functions) alternately; prints "ours min/median/max, reference ...,
# ratio reference median / ours median".
compare() {
    local ours=$1 reference=$2 i t ours_ms=() ref_ms=()
    for ((i = 0; i < runs; i++)); do
        t=$(now_ms); $ours; ours_ms+=($(($(now_ms) - t)))
        t=$(now_ms); $reference; ref_ms+=($(($(now_ms) - t)))
    done
    read -r omin omed omax < <(printf '%s\n' "${ours_ms[@]}" | stats)
    read -r rmin rmed rmax < <(printf '%s\n' "${ref_ms[@]}" | stats)
    echo "  ours      ms min/median/max: $omin / $omed / $omax"
    echo "  reference ms min/median/max: $rmin / $rmed / $rmax"
    awk -v r="$rmed" -v o="$omed" 'BEGIN { printf "  ratio (reference / ours): %.2fx\n", r / o }'
}

echo "1. encoding 5 minutes of audio at level 5 on one core"
encode_ours() { taskset -c 0 "$build/bench/tunora_flac_encode" "$work/short.bin" "$work/ours.flac"; }
encode_reference() { taskset -c 0 bash -c "$(declare -f raw_flac); raw_flac '$work/short.bin' '$work/ref.flac'"; }
compare encode_ours encode_reference
echo "  the same against flac -5 -V, which verifies as the rip's writer does:"
encode_verified() { taskset -c 0 flac -s -f -5 -V --force-raw-format --endian=little \
    --sign=signed --channels=2 --bps=16 --sample-rate=44100 -o "$work/ref.flac" "$work/short.bin"; }
compare encode_ours encode_verified
echo "  sizes: ours $(stat -c %s "$work/ours.flac"), flac -5 $(stat -c %s "$work/ref.flac") bytes"

echo "2. a whole rip of 10 tracks, 40 minutes, on one core"
rip_ours() {
    rm -rf "$work/out"
    taskset -c 0 "$ctl" --home "$home" --cd "$work/disc.cue" rip --to "$work/out" >/dev/null ||
        [ $? -eq 4 ] # not verified: no database here
}
rip_reference() {
    taskset -c 0 bash -c "cat '$work/disc.bin' >/dev/null; $(declare -f raw_flac); raw_flac '$work/disc.bin' '$work/ref.flac'"
}
compare rip_ours rip_reference
echo "  the same against reading it and flac -5 -V, which verifies as the rip does:"
rip_verified() {
    taskset -c 0 bash -c "cat '$work/disc.bin' >/dev/null; flac -s -f -5 -V --force-raw-format \
        --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 \
        -o '$work/ref.flac' '$work/disc.bin'"
}
compare rip_ours rip_verified

echo "3. peak memory of a rip, 10 and 40 minutes"
peak_kb() {
    rm -rf "$work/mem"
    /usr/bin/time -f %M -o "$work/peak" "$ctl" --home "$home" --cd "$work/$1.cue" rip \
        --to "$work/mem" >/dev/null || true
    tail -n 1 "$work/peak" # after "Command exited with non-zero status 4"
}
short_kb=() long_kb=()
for ((i = 0; i < runs; i++)); do
    short_kb+=($(peak_kb ten))
    long_kb+=($(peak_kb disc))
done
read -r smin smed smax < <(printf '%s\n' "${short_kb[@]}" | stats)
read -r lmin lmed lmax < <(printf '%s\n' "${long_kb[@]}" | stats)
echo "  10 minutes KB min/median/max: $smin / $smed / $smax"
echo "  40 minutes KB min/median/max: $lmin / $lmed / $lmax"
awk -v l="$lmed" -v s="$smed" 'BEGIN { printf "  ratio (40 min / 10 min): %.2fx\n", l / s }'
