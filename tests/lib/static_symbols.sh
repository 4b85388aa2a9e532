#!/bin/sh
# The static library defines no global name but the interface's vl_dren_*,
# so a program may define any other name itself: nm lists none, and a C++
# program with names of the engine's own links against it and runs.
# Usage: static_symbols.sh NM LIBRARY CXX INCLUDE_DIR WORK_DIR [LIBRARY_NAME...]
# (the codecs' libraries, which the static library's users link)
set -eu
nm=$1 library=$2 cxx=$3 include=$4 work=$5
shift 5
links=""
for name in "$@"; do
    links="$links -l$name"
done
rm -rf "$work"
mkdir -p "$work"

"$nm" -g --defined-only "$library" | awk 'NF == 3 { print $3 }' >"$work/globals"
if grep -v '^vl_dren_' "$work/globals"; then
    echo "static_symbols: $library defines the global names above outside vl_dren_*" >&2
    exit 1
fi
grep -q '^vl_dren_scatter$' "$work/globals" || { echo "static_symbols: vl_dren_scatter is missing" >&2; exit 1; }

cat >"$work/own_names.cpp" <<'PROGRAM'
#include <cstdio>
#include <cstring>

#include "vl_dren.h"

// Names the engine uses inside the library, defined here as a program's own.
enum class ScatterPath { Mine };
const char* ScatterPathName(ScatterPath) { return "mine"; }
int ProcessorThreads() { return 7; }

int main()
{
    unsigned char pixels[4 * 3 * 3];
    std::memset(pixels, 0x40, sizeof pixels);
    uint32_t state = 1;
    const int result = vl_dren_scatter_parallel(pixels, 4, 3, 12, 3, 2, 2, &state, nullptr, nullptr, 2);
    std::printf("%d %d %s\n", result, ProcessorThreads(), ScatterPathName(ScatterPath::Mine));
    return result == VL_DREN_OK && state != 1 ? 0 : 1;
}
PROGRAM
"$cxx" -std=c++17 -I"$include" "$work/own_names.cpp" "$library" $links -lpthread -o "$work/own_names"
"$work/own_names" >"$work/output"
[ "$(cat "$work/output")" = "0 7 mine" ] || { echo "static_symbols: the program printed $(cat "$work/output")" >&2; exit 1; }
echo "static_symbols: only vl_dren_* is global, and a program's own names link beside them"
