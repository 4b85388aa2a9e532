#!/bin/sh
# Builds every tree (native and Windows) and runs all their tests, the Windows
# ones under Wine; ends with one summary line over all trees.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh test

jobs=$(nproc)
build=${BUILD_ROOT:-build}
cmake -S . -B "$build/native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/native" -j "$jobs"
cmake -S . -B "$build/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build "$build/windows" -j "$jobs"

passed=0
failed=0
for tree in "$build/native" "$build/windows"; do
    echo "== tests in $tree"
    log="$tree/ctest.log"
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
done
echo "all trees: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
