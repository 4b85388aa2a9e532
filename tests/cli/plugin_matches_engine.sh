#!/bin/sh
# Runs the Windows vl-dren under Wine through the plug-in DLL and through its
# linked engine over the same pictures, spreads and passes, and requires
# byte-identical output files.
# Usage: plugin_matches_engine.sh BUILD_DIR VL_DREN_EXE VL_DREN_DLL WRITE_TEST_BMP_EXE SAMPLE_BMP WORK_DIR
set -eu
build=$1 vl_dren=$2 dll=$3 write_bmp=$4 sample=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../cmake/wine-run.sh"
rm -rf "$work"
mkdir -p "$work/settings"

sh "$wine_run" "$build" "$write_bmp" "$work/odd.bmp" 37 23 124 top-down
cp "$sample" "$work/sample.bmp"
# Spreads 3 and 32 in the settings file a user would already have.
printf '\003\000\000\000\040\000\000\000' >"$work/settings/vl_dren.dat"

failures=0
compare() {
    name=$1 picture=$2 engine_options=$3 plugin_options=$4
    # shellcheck disable=SC2086
    sh "$wine_run" "$build" "$vl_dren" $engine_options "$work/$picture" "$work/$name-engine.bmp"
    # shellcheck disable=SC2086
    sh "$wine_run" "$build" "$vl_dren" --plugin "$dll" $plugin_options "$work/$picture" "$work/$name-plugin.bmp"
    if cmp -s "$work/$name-engine.bmp" "$work/$name-plugin.bmp"; then
        echo "same: $name"
    else
        echo "DIFFERENT: $name ($work/$name-engine.bmp, $work/$name-plugin.bmp)"
        failures=$((failures + 1))
    fi
}

compare sample-defaults sample.bmp "" ""
compare sample-3x32-two-passes sample.bmp "--width 3 --height 32 --passes 2" "--width 3 --height 32 --passes 2"
compare odd-defaults odd.bmp "" ""
compare odd-1x1 odd.bmp "--width 1 --height 1" "--width 1 --height 1"
compare odd-5x2-three-passes odd.bmp "--width 5 --height 2 --passes 3" "--width 5 --height 2 --passes 3"
compare odd-settings-dir odd.bmp "--width 3 --height 32" "--settings-dir $work/settings"

# A batch through the plug-in, more pictures than threads: every picture as a
# run of its own gives it (each starts from generator state 1).
mkdir -p "$work/batch"
cp "$work/sample.bmp" "$work/again.bmp"
sh "$wine_run" "$build" "$vl_dren" --plugin "$dll" --width 3 --height 32 --passes 2 --jobs 2 \
    --output-dir "$work/batch" "$work/sample.bmp" "$work/odd.bmp" "$work/again.bmp"
for picture in sample odd again; do
    sh "$wine_run" "$build" "$vl_dren" --width 3 --height 32 --passes 2 "$work/$picture.bmp" "$work/$picture-single.bmp"
    if cmp -s "$work/$picture-single.bmp" "$work/batch/$picture.bmp"; then
        echo "same: batch $picture"
    else
        echo "DIFFERENT: batch $picture ($work/batch/$picture.bmp, $work/$picture-single.bmp)"
        failures=$((failures + 1))
    fi
done

# Equal outputs prove nothing if neither path changed the picture.
if cmp -s "$work/sample.bmp" "$work/sample-defaults-plugin.bmp"; then
    echo "UNCHANGED: the plug-in left the sample as it was"
    failures=$((failures + 1))
fi

# vl-dren's private settings directories (vl-dren-PID-N in Wine's temporary
# directory) are gone again.
leftovers=$(ls -d "$build"/wineprefix/drive_c/users/*/Temp/vl-dren-[0-9]* \
    "$build"/wineprefix/drive_c/users/*/AppData/Local/Temp/vl-dren-[0-9]* 2>/dev/null || true)
if [ -n "$leftovers" ]; then
    echo "left behind: $leftovers"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
