#!/bin/sh
# Installs the build tree into a fresh prefix and uses the package from there
# as another project would: the example built with find_package(vl_dren)
# (against the shared and the static library) and once with pkg-config; all
# three must run and print the same. The shared library must export the
# interface's functions and nothing else.
# The file calls, through the shared and the static library, give vl-dren's
# bytes and final state (file_doors.py).
# Usage: installed_package.sh BUILD_TREE SOURCE_TREE WORK_DIR C_COMPILER
set -eu
build=$1
source=$2
work=$3
cc=$4

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    >"$work/example-configure.log"
cmake --build "$work/example" >"$work/example-build.log"

libdir=$(dirname "$(find "$prefix" -name vl_dren.pc)")/..
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046 # the flags are words
"$cc" -o "$work/example-pkg-config" "$source/examples/scatter_example.c" $(pkg-config --cflags --libs vl_dren)

"$work/example/scatter_example" >"$work/shared.out"
"$work/example/scatter_example_static" >"$work/static.out"
LD_LIBRARY_PATH=$libdir "$work/example-pkg-config" >"$work/pkg-config.out"
cat "$work/shared.out"
grep -q '^scatter: done, state now ' "$work/shared.out"
# Every step of 20 is told as the pass reaches it (every fifth of 48 rows), and the end.
progress=$(grep '%$' "$work/shared.out" | tr -d ' ' | tr '\n' ' ')
[ "$progress" = "0% 20% 41% 62% 83% 100% " ] || { echo "progress told: $progress" >&2; exit 1; }
cmp "$work/shared.out" "$work/static.out"
cmp "$work/shared.out" "$work/pkg-config.out"
# The static example carries no dependency on the shared library.
if ldd "$work/example/scatter_example_static" | grep -q vl_dren; then
    echo "the static example needs the shared library" >&2
    exit 1
fi

exported=$(nm -D --defined-only "$libdir/libvl_dren.so" | awk '{print $3}' | sort | tr '\n' ' ')
expected="vl_dren_error_message vl_dren_file_options_init vl_dren_free vl_dren_scatter vl_dren_scatter_block \
vl_dren_scatter_file vl_dren_scatter_memory vl_dren_scatter_parallel vl_dren_version "
if [ "$exported" != "$expected" ]; then
    echo "libvl_dren.so exports: $exported" >&2
    echo "expected only:         $expected" >&2
    exit 1
fi
soname=$(objdump -p "$libdir/libvl_dren.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libvl_dren.so.1 ] || { echo "SONAME is '$soname'" >&2; exit 1; }
for example in scatter_file_example scatter_file_example_static; do
    LD_LIBRARY_PATH=$libdir /usr/bin/python3 "$source/tests/lib/file_doors.py" "$work/example/$example" \
        "$build/cli/vl-dren" "$libdir/libvl_dren.so" "$source/samples/sample.bmp" "$work/$example"
done
if ldd "$work/example/scatter_file_example_static" | grep -q vl_dren; then
    echo "the static file example needs the shared library" >&2
    exit 1
fi
echo "installed package: find_package, static, pkg-config and exports as expected"
