#!/usr/bin/env bash
# Runs a command on a desktop of its own and stops that desktop afterwards.
#   run_on_desktop.sh wayland COMMAND...  a headless Weston compositor; the command is a native
#                                         Wayland client (no X server is reachable)
#   run_on_desktop.sh x11 COMMAND...      an Xvfb server with the Openbox window manager
# Both screens are 1366x768, or TUNORA_DESKTOP_SCREEN (WIDTHxHEIGHT). The command's Qt
# platform warnings fail the run: a window that asks for what the platform does not allow (a
# position, an activation) must not complain.
set -euo pipefail
mode=$1
shift
run=$(mktemp -d)
chmod 700 "$run"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$run"
}
trap cleanup EXIT

# Waits up to 60 seconds for the check "$@" to succeed (a loaded machine starts the servers
# slowly).
await() {
    local i
    for i in $(seq 600); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "run_on_desktop: gave up waiting for: $*" >&2
    return 1
}

export XDG_RUNTIME_DIR=$run
screen=${TUNORA_DESKTOP_SCREEN:-1366x768}
case $mode in
wayland)
    weston --backend=headless-backend.so --socket=tunora-test --width="${screen%x*}" \
        --height="${screen#*x}" --idle-time=0 --log="$run/weston.log" >/dev/null 2>&1 &
    pids+=($!)
    await test -S "$run/tunora-test"
    unset DISPLAY
    export WAYLAND_DISPLAY=tunora-test QT_QPA_PLATFORM=wayland
    ;;
x11)
    n=$((90 + RANDOM % 400))
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    await test -S "/tmp/.X11-unix/X$n"
    export DISPLAY=":$n" QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
    openbox --sm-disable >/dev/null 2>&1 &
    pids+=($!)
    # The window manager is ready once it names itself on the root window.
    await sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
    ;;
*)
    echo "run_on_desktop: unknown desktop '$mode'" >&2
    exit 2
    ;;
esac

status=0
"$@" 2>"$run/stderr" || status=$?
cat "$run/stderr" >&2
if grep -E "^(qt\.qpa|Wayland does not support|QWidget::|QWindow::|This plugin does not support)" \
    "$run/stderr" >&2; then
    echo "run_on_desktop: the platform warnings above were printed" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
