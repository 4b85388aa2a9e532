#!/bin/sh
# Opens the plug-in's options dialog through "vl-dren --plugin --options" on
# the build tree's Xvfb display, answers it with a real key press (Enter for
# OK, Esc or Alt+F4 to cancel), and checks the status, the settings file and
# the picture that the run then gives against the linked engine with the same
# spreads; without a display the dialog cannot appear, which is an error.
# Usage: plugin_options.sh BUILD_DIR VL_DREN_EXE VL_DREN_DLL SAMPLE_BMP WORK_DIR
set -u
build=$1 vl_dren=$2 dll=$3 sample=$4 work=$5
wine_run="$(cd "$(dirname "$0")" && pwd)/../../cmake/wine-run.sh"
DISPLAY=$(cat "$build/wine-display") || exit 1
export DISPLAY
rm -rf "$work"
mkdir -p "$work/settings"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

settings_bytes() {
    od -An -tx1 "$work/settings/vl_dren.dat" 2>/dev/null | tr -s ' ' | sed 's/^ //'
}

# Runs vl-dren --options with the given arguments, waits for its dialog,
# presses KEY in it and waits for vl-dren to finish with STATUS.
answer_dialog() {
    key=$1 expected=$2
    shift 2
    sh "$wine_run" "$build" "$vl_dren" --plugin "$dll" --settings-dir "$work/settings" --options "$@" \
        >"$work/vl-dren.out" 2>&1 &
    pid=$!
    tries=0
    window=""
    while [ -z "$window" ]; do
        window=$(xdotool search --onlyvisible --pid $pid --name '^Vrel$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        if ! kill -0 $pid 2>/dev/null; then
            fail "the dialog did not open: $(cat "$work/vl-dren.out")"
            return
        fi
        tries=$((tries + 1))
        if [ $tries -gt 300 ]; then
            kill $pid 2>/dev/null
            fail "the dialog did not open within 30 s"
            return
        fi
        sleep 0.1
    done
    # Focus the dialog and press the key; a window that is still being mapped
    # refuses the focus, so try again for a while.
    tries=0
    while kill -0 $pid 2>/dev/null; do
        if [ $((tries % 20)) -eq 0 ] && xdotool windowfocus "$window" 2>/dev/null; then
            sleep 0.2
            xdotool key "$key"
        fi
        tries=$((tries + 1))
        if [ $tries -gt 300 ]; then
            kill $pid 2>/dev/null
            fail "the dialog did not close after $key"
            return
        fi
        sleep 0.1
    done
    wait $pid
    status=$?
    [ $status -eq "$expected" ] || fail "vl-dren --options $* after $key: status $status: $(cat "$work/vl-dren.out")"
}

# What the linked engine gives for the sample with these spreads.
engine_result() {
    sh "$wine_run" "$build" "$vl_dren" --width "$1" --height "$2" "$sample" "$work/engine-$1x$2.bmp"
    echo "$work/engine-$1x$2.bmp"
}

# 1. No settings file: OK without a change creates it with 16 and 16.
answer_dialog Return 0
[ "$(settings_bytes)" = "10 00 00 00 10 00 00 00" ] || fail "OK with no file: file holds '$(settings_bytes)'"

# 2. Esc and the close box (Alt+F4) cancel: the file is kept, nothing is run
# and nothing written, with status 3.
printf '\005\000\000\000\002\000\000\000' >"$work/settings/vl_dren.dat"
for key in Escape alt+F4; do
    answer_dialog $key 3 "$sample" "$work/cancelled.bmp"
    [ "$(settings_bytes)" = "05 00 00 00 02 00 00 00" ] || fail "$key changed the file to '$(settings_bytes)'"
    [ ! -e "$work/cancelled.bmp" ] || fail "after $key a picture was written"
    grep -q "cancelled" "$work/vl-dren.out" || fail "after $key: no word of the cancel: $(cat "$work/vl-dren.out")"
done

# 3. With no display the dialog cannot appear: an error, nothing run.
env -u DISPLAY WINEPREFIX="$build/wineprefix" WINEDEBUG=-all /usr/lib/wine/wine64 "$vl_dren" --plugin "$dll" \
    --settings-dir "$work/settings" --options "$sample" "$work/no-display.bmp" >"$work/vl-dren.out" 2>&1
status=$?
[ $status -eq 1 ] || fail "no display: status $status: $(cat "$work/vl-dren.out")"
grep -q "could not appear" "$work/vl-dren.out" || fail "no display: $(cat "$work/vl-dren.out")"
[ ! -e "$work/no-display.bmp" ] || fail "no display: a picture was written"

# 4. OK keeps what the dialog shows, and the run scatters with it.
printf '\007\000\000\000\003\000\000\000' >"$work/settings/vl_dren.dat"
answer_dialog Return 0 "$sample" "$work/confirmed.bmp"
[ "$(settings_bytes)" = "07 00 00 00 03 00 00 00" ] || fail "OK changed the file to '$(settings_bytes)'"
cmp -s "$(engine_result 7 3)" "$work/confirmed.bmp" || fail "after OK the picture is not the 7 x 3 scatter"

[ $failures -eq 0 ] || exit 1
echo "options: OK, Esc, Alt+F4 and no display as expected, and the runs used the file's spreads"
