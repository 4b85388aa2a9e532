#!/bin/sh
# The main job: builds the plug-in and vl-dren for Windows and scatters a
# picture through the real VL_DREN.dll under Wine, with Wine's own messages
# kept quiet, and says where the result is.
#   sh scripts/run.sh [OPTIONS] [INPUT OUTPUT]
# Without INPUT and OUTPUT it takes the built-in sample picture and writes
# BUILD/windows/sample-scattered.bmp. OPTIONS go to vl-dren (e.g. --width 8).
# The Windows build reads and writes BMP only.
# BUILD_ROOT selects the build folder (default build; the tree is BUILD_ROOT/windows).
set -eu

# Files are named from where the user stands: made absolute before the cd
# below. Arguments that are not options or their values are INPUT and OUTPUT.
absolute() {
    case $1 in
    /* | -) echo "$1" ;;
    *) echo "$PWD/$1" ;;
    esac
}
count=$# operands=0 output="" value_of=""
i=0
while [ $i -lt "$count" ]; do
    argument=$1
    shift
    if [ -n "$value_of" ]; then
        [ "$value_of" = --settings-dir ] && argument=$(absolute "$argument")
        value_of=""
    else
        case $argument in
        --width | --height | --passes | --seed | --format | --settings-dir | -W | -H | -p | -s | -f)
            value_of=$argument ;;
        -*) ;;
        *)
            operands=$((operands + 1))
            argument=$(absolute "$argument")
            output=$argument
            ;;
        esac
    fi
    set -- "$@" "$argument"
    i=$((i + 1))
done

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

if [ "$operands" -eq 0 ]; then
    output="$build/sample-scattered.bmp"
    set -- "$@" "$PWD/samples/sample.bmp" "$output"
fi
# wine-run.sh keeps Wine's diagnostics quiet (WINEDEBUG=-all).
sh cmake/wine-run.sh "$build" "$build/cli/vl-dren.exe" --plugin "$build/plugin/VL_DREN.dll" "$@"

finished=$(date +%s%N)
elapsed_ms=$(((finished - started) / 1000000))
echo "run: scattered through VL_DREN.dll under Wine"
echo "run: result: $output"
printf 'run: took %d.%03d s\n' $((elapsed_ms / 1000)) $((elapsed_ms % 1000))
