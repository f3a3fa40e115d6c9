#!/usr/bin/env bash
# The player's start-up time to a shown window and its CPU use while idle and while playing
# (virtual drive with the demo disc), next to a minimal Qt window program started the same
# way in the same run. The player shows its window a quarter of a second after its event loop
# starts, by design (the deferred start); that wait is taken off before the two are compared.
# Targets: start-up within 2x of the minimal program; idle and playing CPU below 1% of a core;
# idle CPU with the desktop media controls (MPRIS, on a private session bus) the same as
# without a session bus.
#
# Start-ups alternate between the two programs; the CPU measurements go round the four cases
# (minimal window idle, player idle, player playing, player idle without a bus) ROUNDS times,
# each round starting with the next case, and report min/median/max. CPU is the run time of
# all the process's threads as the kernel counts it in nanoseconds (/proc/PID/task/*/schedstat),
# not in clock ticks. The player plays into a private PulseAudio server with a null sink
# (started here), so that "playing" includes the sound output; the script checks that the
# server has the player's stream while it measures.
#
# Usage: bench/player_startup.sh [BUILD_DIR] [RUNS] [SECONDS] [ROUNDS]
#   BUILD_DIR  a build with TUNORA_BENCH=ON (default: build-bench, configured as Release,
#              outside the source tree is best)
#   RUNS       start-ups measured per program, the two taking turns (default 7; the medians
#              are compared)
#   SECONDS    length of each CPU measurement (default 20)
#   ROUNDS     CPU measurements of each case (default 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-7}
seconds=${3:-20}
rounds=${4:-5}

if [ ! -f "$build/build.ninja" ]; then
    launcher=()
    command -v ccache >/dev/null &&
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNORA_BENCH=ON \
        -DTUNORA_TESTS=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target tunora tunoractl tunora_minimal_window >/dev/null

work=$(mktemp -d)
chmod 700 "$work"
xvfb_pid=
bus_pid=
sound_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    if [ -n "$sound_pid" ]; then
        kill "$sound_pid" 2>/dev/null || true
        wait "$sound_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A private PulseAudio server with a null sink, as the tests' sound server: every program
# started here plays into it.
sound=no
if [ -x /usr/bin/pulseaudio ]; then
    mkdir -p "$work/sound"
    export XDG_RUNTIME_DIR=$work/sound PULSE_RUNTIME_PATH=$work/sound/pulse
    export PULSE_STATE_PATH=$work/sound/state PULSE_SERVER=unix:$work/sound/pulse/native
    export PULSE_CLIENTCONFIG=$work/sound/client.conf
    echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
    cat >"$work/sound/server.pa" <<PA
load-module module-null-sink sink_name=bench_null rate=44100 format=s16le channels=2 norewinds=1
load-module module-native-protocol-unix auth-anonymous=1
set-default-sink bench_null
PA
    HOME=$work/sound /usr/bin/pulseaudio -n -F "$work/sound/server.pa" --daemonize=no \
        --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no --log-level=error &
    sound_pid=$!
    for _ in $(seq 100); do
        if pactl info >/dev/null 2>&1; then
            sound=yes
            break
        fi
        sleep 0.05
    done
fi
[ "$sound" = yes ] || echo "bench: no PulseAudio server: the playing figure has no sound output" >&2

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
# Run time of all the threads of process $1 in nanoseconds, as the scheduler counts it.
# A thread that ends between the listing and the reading is left out.
cpu_ns() {
    { cat /proc/"$1"/task/*/schedstat 2>/dev/null || true; } | awk '{s += $1} END {printf "%d", s}'
}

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

# One start: milliseconds from launch to the shown mark. $1 home, rest: command.
start_ms() {
    local home=$1 t0 pid
    shift
    rm -f "$home/shown"
    t0=$(now_ns)
    launch "$home" "$@"
    pid=$launched
    wait_shown "$home"
    echo $((($(cat "$home/shown") - t0) / 1000000))
    stop "$pid"
}

# "min median max" of the numbers on stdin.
stats() {
    sort -n | awk '{a[NR] = $1}
        END {m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
             printf "%d %g %d\n", a[1], m, a[NR]}'
}

# CPU share of one core over SECONDS after the window shows, in percent. $1: settings to set
# first (NAME=VALUE ...), then the command.
cpu_percent() {
    local settings=$1
    shift
    local home=$work/cpu-$RANDOM$RANDOM
    mkdir -p "$home"
    for pair in $settings; do
        "$build/tunoractl" --home "$home" settings set Settings "${pair%%=*}" "${pair#*=}"
    done
    local pid
    launch "$home" "$@"
    pid=$launched
    wait_shown "$home"
    sleep 2
    local before after t0 t1 streams
    streams=$( [ "$sound" = yes ] && pactl list short sink-inputs 2>/dev/null | grep -c . || true)
    before=$(cpu_ns "$pid")
    t0=$(now_ns)
    sleep "$seconds"
    if [ ! -e "/proc/$pid/stat" ]; then
        echo "bench: $* ended during the measurement" >&2
        exit 1
    fi
    after=$(cpu_ns "$pid")
    t1=$(now_ns)
    stop "$pid"
    rm -rf "$home"
    awk -v d=$((after - before)) -v w=$((t1 - t0)) -v n="${streams:-0}" \
        'BEGIN {printf "%.3f %d\n", d / w * 100, n}'
}

# "min / median / max" of the numbers on stdin, three decimals.
stats3() {
    sort -g | awk '{a[NR] = $1}
        END {m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
             printf "%.3f / %.3f / %.3f\n", a[1], m, a[NR]}'
}

echo "platform: $platform, $runs start-ups each (alternating), CPU over $seconds s"
# Start-up, the two programs taking turns so that both meet the same state of the machine. A
# first, unmeasured start of each installs the settings and creates the library, as a user's
# first run does, and brings the files into the cache.
minimal_home=$work/start-minimal player_home=$work/start-player
mkdir -p "$minimal_home" "$player_home"
start_ms "$minimal_home" "$build/bench/tunora_minimal_window" >/dev/null
start_ms "$player_home" "$build/tunora" >/dev/null
minimal_ms=() player_ms=()
for _ in $(seq "$runs"); do
    minimal_ms+=($(start_ms "$minimal_home" "$build/bench/tunora_minimal_window"))
    player_ms+=($(start_ms "$player_home" "$build/tunora"))
done
deferral=250 # the deferred start's timer, which the window waits for by design
read -r m_min m_med m_max < <(printf '%s\n' "${minimal_ms[@]}" | stats)
read -r p_min p_med p_max < <(printf '%s\n' "${player_ms[@]}" | stats)
echo "start-up to a shown window, min/median/max in ms:"
echo "  minimal Qt window  $m_min / $m_med / $m_max"
echo "  player             $p_min / $p_med / $p_max" \
    "($((p_min - deferral)) / $(awk -v p="$p_med" -v d=$deferral 'BEGIN {print p - d}') /" \
    "$((p_max - deferral)) without the $deferral ms deferred start)"
ratio=$(awk -v p="$p_med" -v m="$m_med" -v d="$deferral" 'BEGIN {printf "%.2f", (p - d) / m}')
echo "  ratio of the medians, player without the deferral to minimal window: $ratio (target <= 2)"

# The four CPU cases take turns, each round starting with the next one.
cases=(minimal idle playing nobus)
declare -A cpu
for round in $(seq "$rounds"); do
    for k in "${!cases[@]}"; do
        c=${cases[(round + k) % ${#cases[@]}]}
        case $c in
        minimal) read -r share streams < <(cpu_percent "" "$build/bench/tunora_minimal_window") ;;
        idle) read -r share streams < <(cpu_percent "OnStartup=1" "$build/tunora") ;;
        playing)
            read -r share streams < <(cpu_percent "OnStartup=2" "$build/tunora")
            if [ "$sound" = yes ] && [ "$streams" -lt 1 ]; then
                echo "bench: the player played into no sound output" >&2
                exit 1
            fi
            ;;
        nobus) read -r share streams < <(DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus \
            cpu_percent "OnStartup=1" "$build/tunora") ;;
        esac
        cpu[$c]+="$share "
    done
done
show() { printf '%s\n' ${cpu[$1]} | stats3; }
echo "CPU of one core in %, all threads, min / median / max of $rounds rounds of $seconds s:"
echo "  minimal window idle                       $(show minimal)"
echo "  player idle                               $(show idle) (target < 1)"
echo "  player playing the demo disc (sound: $sound)  $(show playing) (target < 1)"
echo "  player idle without a session bus         $(show nobus) (target: as with the bus)"
