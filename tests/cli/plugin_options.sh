#!/bin/sh
# Opens the plug-in's options dialog through "vl-dren --plugin --options" on
# the build tree's Xvfb display, answers it with a real key press (Enter for
# OK, Esc for Cancel), and checks the settings file and the picture that the
# run then gives against the linked engine with the same spreads.
# Exits 77 (skipped) when the plug-in has no options dialog yet.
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
# presses KEY in it and waits for vl-dren to finish.
answer_dialog() {
    key=$1
    shift
    sh "$wine_run" "$build" "$vl_dren" --plugin "$dll" --settings-dir "$work/settings" --options "$@" \
        >"$work/vl-dren.out" 2>&1 &
    pid=$!
    tries=0
    window=""
    while [ -z "$window" ]; do
        window=$(xdotool search --onlyvisible --pid $pid --name '^Vrel$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        if ! kill -0 $pid 2>/dev/null; then
            if grep -q "no FilterOption at ordinal 3" "$work/vl-dren.out"; then
                echo "skipped: $(cat "$work/vl-dren.out")"
                exit 77
            fi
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
    wait $pid || fail "vl-dren --options $*: $(cat "$work/vl-dren.out")"
}

# What the linked engine gives for the sample with these spreads.
engine_result() {
    sh "$wine_run" "$build" "$vl_dren" --width "$1" --height "$2" "$sample" "$work/engine-$1x$2.bmp"
    echo "$work/engine-$1x$2.bmp"
}

# 1. No settings file: OK without a change creates it with 16 and 16.
answer_dialog Return
[ "$(settings_bytes)" = "10 00 00 00 10 00 00 00" ] || fail "OK with no file: file holds '$(settings_bytes)'"

# 2. Cancel keeps the file, and the run uses the file's spreads.
printf '\005\000\000\000\002\000\000\000' >"$work/settings/vl_dren.dat"
answer_dialog Escape "$sample" "$work/cancelled.bmp"
[ "$(settings_bytes)" = "05 00 00 00 02 00 00 00" ] || fail "Esc changed the file to '$(settings_bytes)'"
cmp -s "$(engine_result 5 2)" "$work/cancelled.bmp" || fail "after Esc the picture is not the 5 x 2 scatter"

# 3. OK keeps what the dialog shows, and the run scatters with it.
printf '\007\000\000\000\003\000\000\000' >"$work/settings/vl_dren.dat"
answer_dialog Return "$sample" "$work/confirmed.bmp"
[ "$(settings_bytes)" = "07 00 00 00 03 00 00 00" ] || fail "OK changed the file to '$(settings_bytes)'"
cmp -s "$(engine_result 7 3)" "$work/confirmed.bmp" || fail "after OK the picture is not the 7 x 3 scatter"

[ $failures -eq 0 ] || exit 1
echo "options: OK and Esc as expected, and the runs used the file's spreads"
