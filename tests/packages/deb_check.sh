#!/bin/sh
# Makes the .deb of a built native tree, unpacks it into a scratch root as
# dpkg would lay it out (dpkg -x), and runs what it holds: the program on the
# sample, its manual page, a program built against the library through the
# packaged pkg-config file, and the GIMP plug-in where the tree has it.
# Usage: deb_check.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -u
build=$1 source=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$scratch"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: cpack made no .deb"; exit 1; }
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Depends
# vl-dren opens libheif and libjxl only for their formats, not linking them,
# and still needs their packages.
for library in libheif libjxl; do
    dpkg-deb --field "$deb" Depends | grep -q "$library" || fail "the package does not depend on $library's package"
done
root="$scratch/root"
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }

for file in usr/bin/vl-dren usr/share/man/man1/vl-dren.1 usr/include/vl_dren.h usr/lib/libvl_dren.so.1 \
    usr/lib/libvl_dren.a usr/lib/pkgconfig/vl_dren.pc usr/lib/cmake/vl_dren/vl_dren-config.cmake; do
    [ -e "$root/$file" ] || fail "$file is not in the package"
done
# Nothing from a build tree or a home folder comes along.
strays=$(cd "$root" && find . -type f | grep -v '^\./usr/' || true)
[ -z "$strays" ] || fail "files outside /usr: $strays"

# The program, on the sample: the same bytes as the tree's own vl-dren.
"$root/usr/bin/vl-dren" -q "$source/samples/sample.bmp" "$scratch/packaged.bmp" || fail "the packaged vl-dren failed"
"$build/cli/vl-dren" -q "$source/samples/sample.bmp" "$scratch/built.bmp"
cmp -s "$scratch/packaged.bmp" "$scratch/built.bmp" || fail "the packaged vl-dren scattered differently"
version=$("$root/usr/bin/vl-dren" --version)
grep -q "\"$version\"" "$root/usr/share/man/man1/vl-dren.1" || fail "the manual page does not name $version"
dpkg-deb --field "$deb" Version | grep -qx "${version#vl-dren }" || fail "the package's version is not ${version#vl-dren }"

# A program against the packaged library, found through its pkg-config file.
export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig"
# shellcheck disable=SC2046
cc "$source/examples/scatter_example.c" $(pkg-config --cflags --libs vl_dren) -o "$scratch/scatter_example" ||
    fail "cannot build against the packaged library"
LD_LIBRARY_PATH="$root/usr/lib" "$scratch/scatter_example" >/dev/null || fail "the program against the packaged library failed"

if [ "${VL_DREN_GIMP_PLUGIN:-0}" = 1 ]; then
    plugin=$(cd "$root" && find . -path '*/gimp/2.0/plug-ins/vl-dren-gimp/vl-dren-gimp' -type f)
    [ -n "$plugin" ] || fail "the GIMP plug-in is not in GIMP's plug-in folder"
    [ -z "$plugin" ] || [ -x "$root/$plugin" ] || fail "the GIMP plug-in is not executable"
fi
[ $failures -eq 0 ] && echo "package holds: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"
[ $failures -eq 0 ]
