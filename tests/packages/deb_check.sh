#!/bin/sh
# Makes the Debian packages of a built native tree and checks each as a
# Debian user would meet it: its name and what it holds, its dependencies (the
# program's none of GIMP's), its description, its copyright file and
# changelog, and lintian's errors (none). Then unpacks them into one scratch
# root as dpkg would lay them out (dpkg -x) and runs what they hold: the
# program on the sample, its manual page, a program built against the library
# through the packaged pkg-config file, and the GIMP plug-in where the tree
# has it.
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
version=$("$build/cli/vl-dren" --version)
version=${version#vl-dren }

# Each package and a file it must hold.
table="vl-dren usr/bin/vl-dren
vl-dren usr/share/man/man1/vl-dren.1.gz
libvl-dren1 usr/lib/libvl_dren.so.1
libvl-dren-dev usr/lib/libvl_dren.so
libvl-dren-dev usr/lib/libvl_dren.a
libvl-dren-dev usr/include/vl_dren.h
libvl-dren-dev usr/lib/pkgconfig/vl_dren.pc
libvl-dren-dev usr/lib/cmake/vl_dren/vl_dren-config.cmake"
if [ "${VL_DREN_GIMP_PLUGIN:-0}" = 1 ]; then
    table="$table
gimp-plugin-vl-dren usr/lib/gimp/2.0/plug-ins/vl-dren-gimp/vl-dren-gimp"
fi
packages=$(echo "$table" | cut -d' ' -f1 | uniq)
made=$(cd "$scratch" && ls ./*.deb | sed 's|^\./||' | sort | tr '\n' ' ')
expected=$(for package in $packages; do echo "${package}_${version}_amd64.deb"; done | sort | tr '\n' ' ')
[ "$made" = "$expected" ] || fail "cpack made $made, not $expected"

root="$scratch/root"
copyright_line=$(grep -m1 '^Copyright ' "$source/LICENSE" | sed 's/^Copyright (c) //')
formats=$(sed -n 's/^ *FORMAT([A-Za-z]*, "\([^"]*\)".*/\1/p' "$source/picture/signatures.h")
for package in $packages; do
    deb="$scratch/${package}_${version}_amd64.deb"
    [ -f "$deb" ] || continue
    echo "== $package: $(dpkg-deb --field "$deb" Depends)"
    dpkg-deb --field "$deb" Version | grep -qx "$version" || fail "$package's version is not $version"
    dpkg-deb -x "$deb" "$root" || fail "dpkg -x $package"
    dpkg-deb --contents "$deb" | awk '{print $6}' >"$scratch/$package.files"
    for file in $(echo "$table" | awk -v p="$package" '$1 == p {print $2}'); do
        grep -qx "\./$file" "$scratch/$package.files" || fail "$file is not in $package"
    done
    # Nothing from a build tree or a home folder comes along.
    strays=$(grep -v '^\./usr/' "$scratch/$package.files" | grep -v '^\./$')
    [ -z "$strays" ] || fail "$package holds files outside /usr: $strays"
    doc=usr/share/doc/$package
    grep -q "^Copyright: $copyright_line\$" "$root/$doc/copyright" ||
        fail "$package's $doc/copyright does not say Copyright: $copyright_line"
    grep -q '^License: MIT$' "$root/$doc/copyright" || fail "$package's copyright names no MIT licence"
    gzip -dc "$root/$doc/changelog.gz" | head -n 1 | grep -q "^$package ($version) " ||
        fail "$package's $doc/changelog.gz has no entry for $version"
    # Every line of the long description is one of its own, not a list's.
    if dpkg-deb --field "$deb" Description | grep -q '^ *;'; then
        fail "$package's description has lines starting with ';'"
    fi
done

depends=$(dpkg-deb --field "$scratch/vl-dren_${version}_amd64.deb" Depends)
library_depends=$(dpkg-deb --field "$scratch/libvl-dren1_${version}_amd64.deb" Depends)
# The program and the library open libheif, libjxl and libtiff only for their
# formats, not linking them, and still need their packages; the program needs
# nothing of GIMP's.
for library in libheif libjxl libtiff; do
    echo "$depends" | grep -q "$library" || fail "vl-dren does not depend on $library's package"
    echo "$library_depends" | grep -q "$library" || fail "libvl-dren1 does not depend on $library's package"
done
for library in libgimp libgtk libgegl libbabl libvl-dren; do
    echo "$depends" | grep -q "$library" && fail "vl-dren depends on $library"
done
dpkg-deb --field "$scratch/libvl-dren-dev_${version}_amd64.deb" Depends | grep -qx "libvl-dren1 (= $version)" ||
    fail "libvl-dren-dev does not depend on libvl-dren1 (= $version)"
description=$(dpkg-deb --field "$scratch/vl-dren_${version}_amd64.deb" Description | tr '\n' ' ' | tr -s ' ')
echo "$formats" | while read -r format; do
    echo "$description" | grep -q "$format[ ,]" || echo "FAIL: vl-dren's description does not name $format"
done | grep FAIL && failures=$((failures + 1))

# lintian's errors fail; its warnings are shown.
lintian "$scratch"/*.deb >"$scratch/lintian.log" 2>&1
grep -v 'running with root privileges' "$scratch/lintian.log"
grep -q '^E:' "$scratch/lintian.log" && fail "lintian reports errors"

# The program, on the sample: the same bytes as the tree's own vl-dren.
"$root/usr/bin/vl-dren" -q "$source/samples/sample.bmp" "$scratch/packaged.bmp" || fail "the packaged vl-dren failed"
"$build/cli/vl-dren" -q "$source/samples/sample.bmp" "$scratch/built.bmp"
cmp -s "$scratch/packaged.bmp" "$scratch/built.bmp" || fail "the packaged vl-dren scattered differently"
gzip -dc "$root/usr/share/man/man1/vl-dren.1.gz" | grep -q "\"vl-dren $version\"" ||
    fail "the manual page does not name vl-dren $version"

# A program against the packaged library, found through its pkg-config file.
export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig"
# shellcheck disable=SC2046
cc "$source/examples/scatter_example.c" $(pkg-config --cflags --libs vl_dren) -o "$scratch/scatter_example" ||
    fail "cannot build against the packaged library"
LD_LIBRARY_PATH="$root/usr/lib" "$scratch/scatter_example" >/dev/null || fail "the program against the packaged library failed"

if [ "${VL_DREN_GIMP_PLUGIN:-0}" = 1 ]; then
    [ -x "$root/usr/lib/gimp/2.0/plug-ins/vl-dren-gimp/vl-dren-gimp" ] || fail "the GIMP plug-in is not executable"
fi
[ $failures -eq 0 ] && echo "packages hold: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"
[ $failures -eq 0 ]
