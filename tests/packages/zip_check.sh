#!/bin/sh
# Makes the .zip of a built Windows tree, unpacks it and runs vl-dren.exe from
# it under Wine through the VL_DREN.dll that lies beside it.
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
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$scratch/unpacked"
program=$(find "$scratch/unpacked" -name vl-dren.exe | head -n 1)
[ -n "$program" ] || { echo "FAIL: no vl-dren.exe in the package"; exit 1; }
dll="$(dirname "$program")/VL_DREN.dll"
[ -f "$dll" ] || { echo "FAIL: no VL_DREN.dll beside vl-dren.exe"; exit 1; }
sh "$source/cmake/wine-run.sh" "$build" "$program" -q --plugin "$dll" "$source/samples/sample.bmp" "$scratch/out.bmp" ||
    { echo "FAIL: the packaged vl-dren.exe did not run through the packaged DLL"; exit 1; }
cmp -s "$dll" "$build/plugin/VL_DREN.dll" || { echo "FAIL: the packaged DLL is not the built one"; exit 1; }
echo "package holds: $(cd "$scratch/unpacked" && find . -type f | sort | tr '\n' ' ')"
