#!/bin/sh
# Makes the .zip of a built Windows tree, checks its listing and its text
# files (README.txt names every option vl-dren.exe's help lists, the licence,
# the notices of the run-time code linked in), unpacks it and runs
# vl-dren.exe from it under Wine through the VL_DREN.dll that lies beside it.
# Usage: zip_check.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -u
build=$1 source=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
archive=$(ls "$scratch"/*.zip 2>/dev/null | head -n 1)
[ -n "$archive" ] || { echo "FAIL: cpack made no .zip"; exit 1; }
echo "package: $(basename "$archive")"
top=$(basename "$archive" .zip)
listing=$(/usr/bin/python3 -c 'import sys, zipfile; print(" ".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$archive")
expected="$top/LICENSE.txt $top/README.txt $top/THIRD-PARTY-NOTICES.txt $top/bin/VL_DREN.dll $top/bin/vl-dren.exe"
[ "$listing" = "$expected" ] || { echo "FAIL: the .zip holds $listing, not $expected"; exit 1; }
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$scratch/unpacked"
program=$(find "$scratch/unpacked" -name vl-dren.exe | head -n 1)
[ -n "$program" ] || { echo "FAIL: no vl-dren.exe in the package"; exit 1; }
dll="$(dirname "$program")/VL_DREN.dll"
[ -f "$dll" ] || { echo "FAIL: no VL_DREN.dll beside vl-dren.exe"; exit 1; }
sh "$source/cmake/wine-run.sh" "$build" "$program" -q --plugin "$dll" "$source/samples/sample.bmp" "$scratch/out.bmp" ||
    { echo "FAIL: the packaged vl-dren.exe did not run through the packaged DLL"; exit 1; }
cmp -s "$dll" "$build/plugin/VL_DREN.dll" || { echo "FAIL: the packaged DLL is not the built one"; exit 1; }

failures=0
text=$scratch/unpacked/$top
grep -q '^MIT License' "$text/LICENSE.txt" || { echo "FAIL: LICENSE.txt is not the MIT licence"; failures=$((failures + 1)); }
grep -q 'libstdc++\.a' "$text/THIRD-PARTY-NOTICES.txt" ||
    { echo "FAIL: THIRD-PARTY-NOTICES.txt does not name the C++ run-time linked in"; failures=$((failures + 1)); }
# The codec libraries linked into vl-dren.exe, each under its source package with its copyright file.
for package in libjpeg-turbo libpng1.6 tiff libwebp giflib libdeflate jpeg-xl highway brotli lcms2 libheif libde265 \
    x265 aom dav1d libzstd xz-utils; do
    grep -q "^======== $package " "$text/THIRD-PARTY-NOTICES.txt" ||
        { echo "FAIL: THIRD-PARTY-NOTICES.txt has no $package"; failures=$((failures + 1)); }
done
# Every option of the help, as the help names it ("-W, --width" or "--same-seed").
sh "$source/cmake/wine-run.sh" "$build" "$program" --help | tr -d '\r' >"$scratch/help.txt"
grep -oE -- '^  (-[A-Za-z], )?--[a-z][a-z-]*' "$scratch/help.txt" | sed 's/^ *//' >"$scratch/options.txt"
[ -s "$scratch/options.txt" ] || { echo "FAIL: no options in vl-dren.exe --help"; failures=$((failures + 1)); }
while read -r option; do
    grep -q -- "^ *$option " "$text/README.txt" || { echo "FAIL: README.txt does not list $option"; failures=$((failures + 1)); }
done <"$scratch/options.txt"
grep -q 'VL_DREN.dll' "$text/README.txt" && grep -qi 'plug-in folder' "$text/README.txt" ||
    { echo "FAIL: README.txt does not say where a host finds VL_DREN.dll"; failures=$((failures + 1)); }
[ $failures -eq 0 ] || exit 1
echo "package holds: $(cd "$scratch/unpacked" && find . -type f | sort | tr '\n' ' ')"
