#!/bin/sh
# Builds every tree (native, Windows, and native again under sanitizers with the
# fuzzers) and runs all their tests, the Windows ones under Wine and the
# fuzzers for a few seconds each; ends with one summary line over all trees.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh test

jobs=$(nproc)
build=${BUILD_ROOT:-build}
# The trees are the presets of CMakePresets.json (fuzz/run.sh shares the
# sanitizer one); here every warning is an error.
for preset in native windows sanitize; do
    cmake --preset "$preset" -B "$build/$preset" -DVL_DREN_WERROR=ON >/dev/null
    cmake --build "$build/$preset" -j "$jobs"
done

passed=0
failed=0
for tree in "$build/native" "$build/windows" "$build/sanitize"; do
    echo "== tests in $tree"
    log="$tree/ctest.log"
    # Sanitizer reports go to files, so that one from a child process whose
    # non-zero status a test expected still fails the run.
    reports="$tree/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    reports=$(cd "$reports" && pwd)
    # Leaks inside system codec libraries are not ours (cmake/library_leaks.supp).
    ASAN_OPTIONS="log_path=$reports/asan" UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" \
        LSAN_OPTIONS="suppressions=$(pwd)/cmake/library_leaks.supp:print_suppressions=0" \
        ctest --test-dir "$tree" --output-on-failure -j "$jobs" >"$log" 2>&1 || true
    cat "$log"
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" || true)
    if [ -z "$summary" ]; then
        echo "no test summary from $tree" >&2
        failed=$((failed + 1))
        continue
    fi
    total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
    bad=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    # Any sanitizer report fails the tree once more, even when every test passed.
    if [ -n "$(ls -A "$reports")" ]; then
        for report in "$reports"/*; do
            echo "sanitizer report $report:" >&2
            cat "$report" >&2
        done
        failed=$((failed + 1))
    fi
done
echo "all trees: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
