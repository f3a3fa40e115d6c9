#!/usr/bin/env bash
# The player's start-up time to a shown window and its CPU use while idle and while playing
# (virtual drive with the demo disc), next to a minimal Qt window program started the same
# way in the same run. The player shows its window a quarter of a second after its event loop
# starts, by design (the deferred start); that wait is taken off before the two are compared.
# Targets: start-up within 2x of the minimal program; idle and playing CPU below 1% of a core;
# idle CPU with the desktop media controls (MPRIS, on a private session bus) the same as
# without a session bus.
#
# Usage: bench/player_startup.sh [BUILD_DIR] [RUNS] [SECONDS]
#   BUILD_DIR  a build with TUNORA_BENCH=ON (default: build-bench, configured as Release)
#   RUNS       start-ups measured per program (default 7; the median counts)
#   SECONDS    length of each CPU measurement (default 60)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-7}
seconds=${3:-60}

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNORA_BENCH=ON \
        -DTUNORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tunora tunoractl tunora_minimal_window >/dev/null

work=$(mktemp -d)
xvfb_pid=
bus_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display: the desktop's, else a private Xvfb, else the offscreen platform.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    if command -v Xvfb >/dev/null; then
        for n in $(seq 90 120); do
            [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
            Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb_pid=$!
            export DISPLAY=":$n"
            break
        done
        sleep 1
    else
        export QT_QPA_PLATFORM=offscreen
    fi
fi
platform=${QT_QPA_PLATFORM:-xcb (DISPLAY=$DISPLAY)}

# A private session bus: the player's media controls are on for every measurement but the one
# that runs without a bus.
if command -v dbus-daemon >/dev/null; then
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
    bus_pid=$(sed -n 2p <<<"$bus")
fi
unset TUNORA_VIRTUAL_CD

now_ns() { date +%s%N; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Starts a program with its own home; its pid goes to $launched. $1 home, rest: command.
launched=
launch() {
    local home=$1
    shift
    TUNORA_HOME=$home TUNORA_SHOWN_MARK=$home/shown "$@" >/dev/null 2>&1 &
    launched=$!
}
wait_shown() {
    for _ in $(seq 2000); do
        [ -s "$1/shown" ] && return 0
        sleep 0.01
    done
    echo "bench: the window never showed" >&2
    return 1
}
stop() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# Start-up: the median of RUNS starts, in milliseconds from launch to the shown mark. A first,
# unmeasured start installs the settings and creates the library, as a user's first run does.
startup_ms() {
    local home=$work/start-$RANDOM
    mkdir -p "$home"
    local samples=() t0 pid
    for i in $(seq 0 "$runs"); do
        rm -f "$home/shown"
        t0=$(now_ns)
        launch "$home" "$@"
        pid=$launched
        wait_shown "$home"
        [ "$i" -gt 0 ] && samples+=($(( ($(cat "$home/shown") - t0) / 1000000 )))
        stop "$pid"
    done
    printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# CPU share of one core over SECONDS after the window shows, in percent. $1: settings to set
# first (NAME=VALUE ...), then the command.
cpu_percent() {
    local settings=$1
    shift
    local home=$work/cpu-$RANDOM
    mkdir -p "$home"
    for pair in $settings; do
        "$build/tunoractl" --home "$home" settings set Settings "${pair%%=*}" "${pair#*=}"
    done
    local pid
    launch "$home" "$@"
    pid=$launched
    wait_shown "$home"
    sleep 2
    local before after
    before=$(ticks "$pid")
    sleep "$seconds"
    if [ ! -e "/proc/$pid/stat" ]; then
        echo "bench: $* ended during the measurement" >&2
        exit 1
    fi
    after=$(ticks "$pid")
    stop "$pid"
    awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.2f", d / hz / s * 100}'
}

echo "platform: $platform, $runs start-ups each, CPU over $seconds s"
minimal=$(startup_ms "$build/bench/tunora_minimal_window")
player=$(startup_ms "$build/tunora")
deferral=250 # the deferred start's timer
ratio=$(awk -v p="$player" -v m="$minimal" -v d="$deferral" 'BEGIN {printf "%.2f", (p - d) / m}')
echo "start-up to a shown window: player $player ms ($((player - deferral)) ms without the" \
    "$deferral ms deferred start), minimal Qt window $minimal ms, ratio $ratio (target <= 2)"

ref_cpu=$(cpu_percent "" "$build/bench/tunora_minimal_window")
idle_cpu=$(cpu_percent "OnStartup=1" "$build/tunora")
play_cpu=$(cpu_percent "OnStartup=2" "$build/tunora")
nobus_cpu=$(DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus cpu_percent "OnStartup=1" "$build/tunora")
echo "CPU of one core: minimal window idle $ref_cpu %, player idle $idle_cpu % (target < 1), player playing the demo disc $play_cpu % (target < 1)"
echo "idle CPU with the media controls on a session bus $idle_cpu %, without a session bus $nobus_cpu % (target: the same)"
