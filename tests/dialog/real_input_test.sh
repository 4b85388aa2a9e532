#!/bin/sh
# Drives the options dialog with real X input events (xdotool) on the build
# tree's Xvfb display, the way a person would, and checks the settings file
# after each session. Saves a screenshot of the open dialog.
# Usage: real_input_test.sh BUILD_DIR SESSION_EXE WORK_DIR
set -u
build=$1
session_exe=$2
work=$3
run="$(dirname "$0")/../../cmake/wine-run.sh"

DISPLAY=$(cat "$build/wine-display") || exit 1
export DISPLAY
rm -rf "$work"
mkdir -p "$work"
geometry="$work/geometry.txt"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Starts the session host in the background and waits for the dialog to open.
open_dialog() {
    rm -f "$geometry" "$work/session.out"
    "$run" "$build" "$session_exe" "Z:$work/" "Z:$geometry" >"$work/session.out" 2>&1 &
    session_pid=$!
    tries=0
    while [ ! -f "$geometry" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 300 ] || ! kill -0 $session_pid 2>/dev/null; then
            echo "FAIL: the dialog did not open" >&2
            cat "$work/session.out" >&2
            kill $session_pid 2>/dev/null
            exit 1
        fi
        sleep 0.1
    done
    sleep 0.5  # let it map and paint
}

# Waits for the session host to end, and checks what FilterOption returned.
wait_for_session() {
    tries=0
    while kill -0 $session_pid 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 200 ]; then
            fail "the dialog did not close"
            kill $session_pid 2>/dev/null
            return
        fi
        sleep 0.1
    done
    grep -q "FilterOption returned 1" "$work/session.out" || fail "FilterOption: $(cat "$work/session.out")"
}

# Edges of a part of the dialog: left top right bottom.
edges() {
    sed -n "s/^$1 //p" "$geometry"
}

# Clicks a part at its middle, or at a given fraction of its height
# (1 4 for a scroll bar's upper arrow, 3 4 for its lower one).
click() {
    set -- $(edges "$1") "${2:-1}" "${3:-2}"
    xdotool mousemove $((($1 + $3) / 2)) $(($2 + ($4 - $2) * $5 / $6)) click 1
    sleep 0.2
}

expect_file() {
    actual=$(od -An -tx1 "$work/vl_dren.dat" 2>/dev/null | tr -s ' ' | sed 's/^ //')
    [ "$actual" = "$1" ] || fail "$2: file holds '$actual', expected '$1'"
}

# 1. No file yet. Replace the width's 16 by 5, Tab to the height box (which
# selects its text) and type 20 over it, press the width's up arrow (6),
# then click OK.
open_dialog
click width
xdotool key End BackSpace BackSpace BackSpace
xdotool type --delay 40 5
xdotool key Tab
xdotool type --delay 40 20
click width_arrows 1 4
sleep 0.3
set -- $(edges dialog)
import -window root -crop $(($3 - $1 + 20))x$(($4 - $2 + 20))+$(($1 - 10))+$(($2 - 10)) +repage \
    "$work/options_dialog.png" || fail "no screenshot"
click ok
wait_for_session
expect_file "06 00 00 00 14 00 00 00" "typed, stepped and OK"

# 2. Type a 9 after the height's 20 (209, kept as 32), press its down arrow
# (the box now shows 32), then Esc: nothing is saved.
open_dialog
click height
xdotool key End
xdotool type --delay 40 9
click height_arrows 3 4
xdotool key Escape
wait_for_session
expect_file "06 00 00 00 14 00 00 00" "Esc"

# 3. Change the width, then close the window with its close box: nothing is saved.
open_dialog
click width
xdotool key End BackSpace
xdotool type --delay 40 3
click close
wait_for_session
expect_file "06 00 00 00 14 00 00 00" "close box"

[ $failures -eq 0 ] || exit 1
echo "real input: all sessions as expected; screenshot in $work/options_dialog.png"
