#!/bin/sh
# Builds one fuzzer in the sanitizer tree and runs it until stopped, or within
# the libFuzzer options given (e.g. -max_total_time=3600, -runs=1000000).
# Usage: sh fuzz/run.sh scatter|settings|image_reader|FORMAT_reader [LIBFUZZER_OPTION...]
#        (FORMAT_reader: bmp_reader, jpeg_reader, ... one for each folder fuzz/corpus/*_reader)
# BUILD_ROOT selects the build folder, as for scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
# Each target's own options, as fuzz/CMakeLists.txt gives them to ctest.
case "${1:-}" in
scatter) target=$1 options="" ;;
settings) target=$1 options="-max_len=16" ;;
image_reader | *_reader)
    target=$1 options="-max_len=1024 -malloc_limit_mb=64 -rss_limit_mb=1024 -dict=fuzz/image_reader.dict" ;;
*) echo "usage: sh fuzz/run.sh scatter|settings|image_reader|FORMAT_reader [LIBFUZZER_OPTION...]" >&2; exit 2 ;;
esac
shift

tree=${BUILD_ROOT:-build}/sanitize
# The sanitizer preset, the tree scripts/test.sh builds too.
cmake --preset sanitize -B "$tree" >/dev/null
cmake --build "$tree" --target "${target}_fuzzer" -j "$(nproc)"

# New inputs join the tree's corpus (which the test command's short runs also
# start from); the committed seeds are only read.
work=$tree/fuzz/$target
mkdir -p "$work/corpus" "$work/artifacts"
exec "$tree/fuzz/${target}_fuzzer" -timeout=20 -print_final_stats=1 -artifact_prefix="$work/artifacts/" $options "$@" \
    "$work/corpus" "fuzz/corpus/$target"
