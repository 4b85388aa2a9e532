#!/bin/sh
# The main job: builds the plug-in and vl-dren for Windows (the `windows`
# preset) and scatters a picture through the real VL_DREN.dll under Wine,
# with Wine's own messages kept quiet.
#   sh scripts/run.sh [OPTIONS INPUT OUTPUT]
# Every argument goes to vl-dren.exe untouched, and it runs in the caller's
# directory (Wine maps it to a drive), so files are named as for vl-dren
# itself. Without arguments it scatters the sample picture into
# BUILD/windows/sample-scattered.bmp. The Windows build reads and writes every
# format the native one does.
# BUILD_ROOT selects the build folder, from the top of the tree (default
# build; the tree is BUILD_ROOT/windows); CMAKE_BUILD_PARALLEL_LEVEL the
# build's jobs (default: every processor).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s%N)
build=${BUILD_ROOT:-build}/windows
case $build in
/*) ;;
*) build="$root/$build" ;;
esac
log="$build/run-build.log"

# Built only when a source the build uses changed since the last build that
# run.sh made (scripts/run-sources.sh), so an unchanged tree costs no build check.
changed=""
if [ ! -f "$build/CMakeCache.txt" ] || changed=$(sh "$root/scripts/run-sources.sh" changed "$build" "$root"); then
    sh "$root/scripts/setup.sh" run
    mkdir -p "$build"
    echo "run: building VL_DREN.dll and vl-dren.exe in $build${changed:+ ($changed changed)}" >&2
    touch "$build/run-build.started"
    if ! {
        { [ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset windows -B "$build"); } &&
            cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target VL_DREN vl-dren &&
            sh "$root/scripts/run-sources.sh" record "$build" "$root"
    } >"$log" 2>&1; then
        cat "$log" >&2
        echo "run: the build failed (log: $log)" >&2
        exit 1
    fi
fi

# vl-dren receives the plug-in's messages in a message-only window, which
# needs no display. A prefix made once serves every later run.
if [ ! -f "$build/wineprefix/system.reg" ]; then
    sh "$root/cmake/wine-env.sh" start "$build" --no-display
fi

# --help and --version are vl-dren's own answers, passed on alone.
scatters=true
for argument in "$@"; do
    case $argument in
    --) break ;;
    --help | -h | --version | -V) scatters=false ;;
    esac
done

output=""
if [ $# -eq 0 ]; then
    output="$build/sample-scattered.bmp"
    set -- "$root/samples/sample.bmp" "$output"
fi
# wine-run.sh keeps Wine's diagnostics quiet (WINEDEBUG=-all).
status=0
sh "$root/cmake/wine-run.sh" "$build" "$build/cli/vl-dren.exe" --plugin "$build/plugin/VL_DREN.dll" "$@" || status=$?

$scatters || exit "$status"
finished=$(date +%s%N)
elapsed_ms=$(((finished - started) / 1000000))
if [ "$status" -eq 0 ]; then
    echo "run: scattered through VL_DREN.dll under Wine" >&2
    [ -z "$output" ] || echo "run: result: $output" >&2
fi
printf 'run: took %d.%03d s\n' $((elapsed_ms / 1000)) $((elapsed_ms % 1000)) >&2
exit "$status"
