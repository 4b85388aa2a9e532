#!/bin/sh
# The main job: builds the plug-in and vl-dren for Windows, scatters the
# built-in sample picture through the real VL_DREN.dll under Wine, and says
# where the result is. Extra arguments go to vl-dren (e.g. --width 8).
# BUILD_ROOT selects the build folder (default build; the tree is BUILD_ROOT/windows).
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s%N)
sh scripts/setup.sh run

build=${BUILD_ROOT:-build}/windows
mkdir -p "$build"
build=$(cd "$build" && pwd)
log="$build/run-build.log"
echo "run: building VL_DREN.dll and vl-dren.exe in $build"
if ! { cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake &&
    cmake --build "$build" -j "$(nproc)" --target VL_DREN vl-dren; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run: the build failed (log: $log)" >&2
    exit 1
fi

# vl-dren receives the plug-in's messages in a message-only window, which
# needs no display.
sh cmake/wine-env.sh start "$build" --no-display

input=samples/sample.bmp
result="$build/sample-scattered.bmp"
sh cmake/wine-run.sh "$build" "$build/cli/vl-dren.exe" --plugin "$build/plugin/VL_DREN.dll" "$@" "$input" "$result"

finished=$(date +%s%N)
elapsed_ms=$(((finished - started) / 1000000))
echo "run: scattered $input through VL_DREN.dll under Wine"
echo "run: result: $result"
printf 'run: took %d.%03d s\n' $((elapsed_ms / 1000)) $((elapsed_ms % 1000))
