#!/bin/sh
# The files of the clone that scripts/run.sh's build of VL_DREN and vl-dren
# uses, as the build tree knows them: every source and header the compiler
# read for those targets and the targets they are built from, the resource
# and module-definition files their rules name, and the CMake files the
# configuration read (CMakeLists.txt, *.cmake). Nothing else in the clone (an
# output written there, a test's source) makes a build.
#   run-sources.sh record BUILD [ROOT]   lists them in BUILD/run-sources.txt,
#                                        dated as the build's start (BUILD/run-build.started)
#   run-sources.sh changed BUILD [ROOT]  prints the first one changed or gone
#                                        since, status 0; status 1 when none is
set -eu
action=$1
build=$(cd "$2" && pwd)
root=$(cd "${3:-$(dirname "$0")/..}" && pwd)
list="$build/run-sources.txt"

# The targets' folders in the build tree, with those of every target they
# are built after (the makefiles' "A/all: B/all" lines), breadth first.
target_folders() {
    awk '$1 ~ /\/all:$/ && $2 ~ /\/all$/ && NF == 2 {
        from = substr($1, 1, length($1) - 5); to = substr($2, 1, length($2) - 4)
        after[from] = after[from] " " to
        if (from ~ /\/CMakeFiles\/(VL_DREN|vl-dren)\.dir$/ && !(from in seen)) { seen[from] = 1; queue[n++] = from }
    }
    END {
        for (i = 0; i < n; i++) {
            print queue[i]
            count = split(after[queue[i]], next_ones, " ")
            for (j = 1; j <= count; j++) if (!(next_ones[j] in seen)) { seen[next_ones[j]] = 1; queue[n++] = next_ones[j] }
        }
    }' "$build/CMakeFiles/Makefile2"
}

case $action in
record)
    target_folders | while IFS= read -r folder; do
        find "$build/$folder" \( -name '*.d' -o -name build.make -o -name compiler_depend.make \) -type f -exec cat {} +
    done | { cat; grep -E '(/CMakeLists\.txt|\.cmake)"$' "$build/CMakeFiles/Makefile.cmake"; } |
        tr -s ' \t"\\:' '\n' | awk -v root="$root/" -v build="$build/" 'index($0, root) == 1 && index($0, build) != 1' |
        sort -u |
        while IFS= read -r file; do
            [ ! -f "$file" ] || echo "$file"
        done >"$list.new"
    touch -r "$build/run-build.started" "$list.new"
    mv "$list.new" "$list"
    ;;
changed)
    if [ ! -f "$list" ]; then
        echo "$list"
        exit 0
    fi
    while IFS= read -r file; do
        if [ ! -f "$file" ] || [ "$file" -nt "$list" ]; then
            echo "$file"
            exit 0
        fi
    done <"$list"
    exit 1
    ;;
*)
    echo "usage: run-sources.sh record|changed BUILD [ROOT]" >&2
    exit 2
    ;;
esac
