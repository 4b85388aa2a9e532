#!/bin/sh
# Prepares the build tree's Wine prefix and an Xvfb display for the Windows
# tests, or takes them down again.
# Usage: wine-env.sh start|stop BUILD_DIR [--no-display]
set -u
action=$1
build=$(cd "$2" && pwd)
. "$(dirname "$0")/wine-vars.sh"

stop_display() {
    if [ -f "$build/xvfb.pid" ]; then
        kill "$(cat "$build/xvfb.pid")" 2>/dev/null
        rm -f "$build/xvfb.pid"
    fi
    rm -f "$build/wine-display"
}

start_display() {
    stop_display
    for n in $(seq 91 160); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
        echo $! >"$build/xvfb.pid"
        tries=0
        while [ $tries -lt 50 ]; do
            if xdpyinfo -display ":$n" >/dev/null 2>&1; then
                echo ":$n" >"$build/wine-display"
                return 0
            fi
            kill -0 "$(cat "$build/xvfb.pid")" 2>/dev/null || break
            tries=$((tries + 1))
            sleep 0.2
        done
        kill "$(cat "$build/xvfb.pid")" 2>/dev/null
        rm -f "$build/xvfb.pid"
    done
    echo "wine-env: could not start Xvfb" >&2
    return 1
}

case $action in
start)
    if [ "${3:-}" != "--no-display" ]; then
        start_display || exit 1
        DISPLAY=$(cat "$build/wine-display")
        export DISPLAY
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1
    fi
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-env: could not create $WINEPREFIX" >&2; exit 1; }
    ;;
stop)
    wineserver -k 2>/dev/null
    stop_display
    ;;
*)
    echo "usage: wine-env.sh start|stop BUILD_DIR [--no-display]" >&2
    exit 2
    ;;
esac
exit 0
