#!/usr/bin/env bash
# Reading a setting from a long settings file: `tunoractl settings get Settings TimeOut` with a
# settings file of 100 values and with one of 10,000 values (the installed settings and a
# server list of 55 and of 9,955 entries, about 600 KB), and `tunoractl db list` on an empty
# library, which reads the settings at start-up too. Target: the long file within 1.5x of the
# short one (ratio of the medians).
#
# Usage: bench/settings_bench.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a build with TUNORA_BENCH=ON (default: build-bench, configured as Release)
#   RUNS       runs per side and command (default 15, at least 5); the sides alternate run by
#              run so that load from other programs falls on both alike
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-15}
[ "$runs" -ge 5 ] || { echo "bench: RUNS must be at least 5" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNORA_BENCH=ON \
        -DTUNORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tunoractl >/dev/null
ctl=$build/tunoractl

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TUNORA_HOME TUNORA_VIRTUAL_CD

# A data folder whose settings file holds $2 values: the installed settings (the first
# command installs them), then server entries up to the count, written as the settings file
# writes them.
make_home() {
    local home=$1 values=$2
    mkdir -p "$home"
    "$ctl" --home "$home" settings set "CDDB\\Servers" NumServers 2
    local installed
    installed=$("$ctl" --home "$home" settings list | grep -c .)
    awk -v first=2 -v last=$((values - installed + 2)) 'BEGIN {
        print "[Software\\\\KYTSoft\\\\Tunora\\\\CDDB\\\\Servers]"
        for (i = first; i < last; i++)
            printf "\"Server%d\"=\"m%d.example.org %s  Mirror %d\"\n", i, i, \
                i % 2 ? "http 80 /~cddb/cddb.cgi" : "cddbp 8880 -", i
    }' >>"$home/settings.reg"
    "$ctl" --home "$home" settings set "CDDB\\Servers" NumServers $((values - installed + 2))
    local count
    count=$("$ctl" --home "$home" settings list | grep -c .)
    if [ "$count" -ne "$values" ]; then
        echo "bench: the settings file of $home holds $count values, not $values" >&2
        exit 1
    fi
}
make_home "$work/short" 100
make_home "$work/long" 10000
echo "settings files: $(wc -c <"$work/short/settings.reg") bytes (100 values)," \
    "$(wc -c <"$work/long/settings.reg") bytes (10,000 values)"

# Milliseconds of one run of tunoractl in home $1 with the arguments after it.
run_ms() {
    local home=$1
    shift
    local t0 t1
    t0=$EPOCHREALTIME
    "$ctl" --home "$home" "$@" >/dev/null
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", (b - a) * 1000}'
}

# "min median max" of the numbers in file $1.
summary() {
    sort -n "$1" | awk '{a[NR] = $1} END {printf "%.2f %.2f %.2f\n", a[1], a[int((NR + 1) / 2)], a[NR]}'
}

# Times one command on both sides, alternating which side goes first; prints the table line
# and the ratio of the medians.
measure() {
    local label=$1
    shift
    : >"$work/short.ms"
    : >"$work/long.ms"
    "$ctl" --home "$work/short" "$@" >/dev/null # warm the page cache
    "$ctl" --home "$work/long" "$@" >/dev/null
    for i in $(seq "$runs"); do
        if [ $((i % 2)) -eq 1 ]; then
            run_ms "$work/short" "$@" >>"$work/short.ms"
            run_ms "$work/long" "$@" >>"$work/long.ms"
        else
            run_ms "$work/long" "$@" >>"$work/long.ms"
            run_ms "$work/short" "$@" >>"$work/short.ms"
        fi
    done
    read -r smin smed smax < <(summary "$work/short.ms")
    read -r lmin lmed lmax < <(summary "$work/long.ms")
    printf '  %-34s %8.2f %8.2f %8.2f   %8.2f %8.2f %8.2f   %5.2f\n' "$label" \
        "$smin" "$smed" "$smax" "$lmin" "$lmed" "$lmax" \
        "$(awk -v l="$lmed" -v s="$smed" 'BEGIN {printf "%.2f", l / s}')"
}

if [ "$("$ctl" --home "$work/long" settings get Settings TimeOut)" != 30 ]; then
    echo "bench: the long settings file does not give TimeOut 30" >&2
    exit 1
fi
echo "$runs runs per side, milliseconds (min median max); ratio = long median / short median"
printf '  %-34s %26s   %26s   %5s\n' "command" "100 values" "10,000 values" "ratio"
measure "settings get Settings TimeOut" settings get Settings TimeOut
measure "db list (empty library)" db list
echo "target: settings get within 1.5x (ratio <= 1.5)"
