#!/bin/sh
# Installs the build tree into a scratch prefix and checks what a user gets:
# the program, its manual page (well-formed, naming the program's version and
# every option the program's help lists, compressed as man pages are) and, in
# the Windows tree, the plug-in DLL beside vl-dren.exe.
# Usage: install_check.sh BUILD_DIR PREFIX PROGRAM_NAME [DLL_NAME]
set -u
build=$1 prefix=$2 program=$3 dll=${4:-}
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
failures=0
# The Windows tree has README.txt in its .zip instead of a manual page.
files="bin/$program share/man/man1/vl-dren.1.gz"
[ -z "$dll" ] || files="bin/$program bin/$dll"
for file in $files; do
    [ -f "$prefix/$file" ] || { echo "FAIL: $file was not installed"; failures=$((failures + 1)); }
done
if [ -z "$dll" ]; then
    page=$prefix/share/man/man1/vl-dren.1
    gzip -dc "$page.gz" >"$page"
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "FAIL: the manual page: $warnings"; failures=$((failures + 1)); }
    version=$("$prefix/bin/$program" --version)
    grep -q "\"$version\"" "$page" ||
        { echo "FAIL: the manual page does not name \"$version\""; failures=$((failures + 1)); }
    # One version for all that is installed: the program's, the library's
    # pkg-config file's and its CMake package's.
    number=${version#vl-dren }
    grep -qx "Version: $number" "$prefix/lib/pkgconfig/vl_dren.pc" ||
        { echo "FAIL: vl_dren.pc does not say Version: $number"; failures=$((failures + 1)); }
    grep -q "set(PACKAGE_VERSION \"$number\")" "$prefix/lib/cmake/vl_dren/vl_dren-config-version.cmake" ||
        { echo "FAIL: the CMake package is not version $number"; failures=$((failures + 1)); }
    # The manual page is the reference: every long option of the help is in it.
    for option in $("$prefix/bin/$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        escaped=$(echo "$option" | sed 's/-/\\\\-/g')
        grep -q "fB$escaped\\\\fR" "$page" ||
            { echo "FAIL: the manual page has no $option"; failures=$((failures + 1)); }
    done
fi
[ $failures -eq 0 ] && echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
[ $failures -eq 0 ]
