#!/usr/bin/env bash
# Digital playback against a private PulseAudio server with a null sink (started and stopped
# here): the CPU of one core while playing (target below 1%, next to paplay playing the same
# samples), and the latency from Pause to silence and from Play to sound at the sink (targets
# 100 ms and 200 ms), measured on the recording of the sink's monitor.
#
# Usage: bench/sound_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#   BUILD_DIR  a build with TUNORA_BENCH=ON (default: build-bench, configured as Release)
#   SECONDS    length of the CPU measurement (default 30)
#   ROUNDS     pause and resume rounds of the latency measurement (default 10)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
seconds=${2:-30}
rounds=${3:-10}

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNORA_BENCH=ON \
        -DTUNORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tunora_sound_play >/dev/null

work=$(mktemp -d)
chmod 700 "$work"
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work PULSE_RUNTIME_PATH=$work/pulse PULSE_STATE_PATH=$work/state
export PULSE_SERVER=unix:$work/pulse/native PULSE_CLIENTCONFIG=$work/client.conf
echo "autospawn = no" >"$work/client.conf"
cat >"$work/server.pa" <<PA
load-module module-null-sink sink_name=bench_null rate=44100 format=s16le channels=2 norewinds=1
load-module module-native-protocol-unix auth-anonymous=1
set-default-sink bench_null
PA
HOME=$work /usr/bin/pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 \
    --disable-shm=yes --use-pid-file=no --log-level=error &
server_pid=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done

# A disc image of one track of tones, a little longer than the measurement.
python3 - "$work" "$seconds" <<'PY'
import math, struct, sys
folder, seconds = sys.argv[1], int(sys.argv[2]) + 2
sectors = seconds * 75
with open(folder + "/bench.bin", "wb") as out:
    for s in range(sectors):
        out.write(b"".join(struct.pack("<hh", int(8000 * math.sin(n * 0.0628)),
                                       int(6000 * math.sin(n * 0.0411)))
                           for n in range(s * 588, s * 588 + 588)))
with open(folder + "/bench.cue", "w") as cue:
    cue.write('FILE "bench.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
PY

echo "== CPU while playing $seconds s (one core = 100%)"
"$build/bench/tunora_sound_play" "$work/bench.cue" cpu "$seconds"
echo "== Latency at the sink ($rounds rounds; targets: Pause 100 ms, Play 200 ms)"
"$build/bench/tunora_sound_play" "$work/bench.cue" latency "$rounds"
