#!/bin/sh
# Fails, naming the files, when any C or C++ source differs from what
# clang-format makes of it with the tree's .clang-format.
# Usage: check-format.sh [SOURCE_DIR]
cd "${1:-$(dirname "$0")/..}" || exit 2
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
unformatted=""
for file in $(git ls-files '*.cpp' '*.h' '*.c'); do
    clang-format --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted="$unformatted $file"
done
if [ -n "$unformatted" ]; then
    echo "not formatted (run clang-format -i on them):$unformatted" >&2
    exit 1
fi
