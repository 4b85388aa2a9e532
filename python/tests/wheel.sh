#!/bin/sh
# Builds the package's wheel as docs/python.md says, installs it offline into a
# virtual environment of its own, and checks that the installed vl-dren
# command writes the native vl-dren's bytes with no vl-dren but the
# environment's on the PATH.
# usage: wheel.sh PACKAGE_DIR BUILD_DIR NATIVE_VL_DREN
set -eu
package=$1
build=$2/wheel
native=$3
rm -rf "$build"
mkdir -p "$build/pip-build" "$build/wheels" "$build/try"
/usr/bin/python3 -m venv --system-site-packages "$build/builder"
printf '[build]\nbuild_base = %s\n' "$build/pip-build" >"$build/pip-build/setup.cfg"
export PIP_DISABLE_PIP_VERSION_CHECK=1
DIST_EXTRA_CONFIG="$build/pip-build/setup.cfg" \
    "$build/builder/bin/pip" wheel --no-build-isolation --no-index --no-deps --no-cache-dir -w "$build/wheels" "$package"
/usr/bin/python3 -m venv --system-site-packages "$build/venv"
"$build/venv/bin/pip" install --no-index --no-cache-dir "$build"/wheels/vl_dren-*.whl
# The licence travels with the wheel: named in its metadata, its text beside it.
/usr/bin/python3 - "$build"/wheels/vl_dren-*.whl <<'EOF'
import sys, zipfile
wheel = zipfile.ZipFile(sys.argv[1])
names = wheel.namelist()
metadata = wheel.read(next(n for n in names if n.endswith(".dist-info/METADATA"))).decode()
assert "\nLicense: MIT\n" in metadata, metadata
licence = [n for n in names if n.endswith("/LICENSE")]
assert licence and wheel.read(licence[0]).startswith(b"MIT License"), names
EOF
cd "$build/try"
PATH="$build/venv/bin" "$build/venv/bin/python" -c '
from PIL import Image
import numpy as np
Image.fromarray((np.arange(48 * 64 * 3) % 251).astype(np.uint8).reshape(48, 64, 3)).save("in.png")'
"$native" --seed 3 in.png native.png
PATH="$build/venv/bin" vl-dren --seed 3 in.png wheel.png
cmp native.png wheel.png
echo "the wheel's vl-dren writes the native bytes"
