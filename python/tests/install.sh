#!/bin/sh
# Installs the module as a user would from a clone: a virtual environment of
# Debian's Python that sees the system's packages, and pip building the
# package in place. Nothing is downloaded (--no-index); the build files go to
# the build tree, not the clone.
# usage: install.sh PACKAGE_DIR BUILD_DIR
set -eu
package=$1
build=$2
rm -rf "$build/venv" "$build/pip-build"
mkdir -p "$build/pip-build"
/usr/bin/python3 -m venv --system-site-packages "$build/venv"
printf '[build]\nbuild_base = %s\n' "$build/pip-build" >"$build/pip-build/setup.cfg"
DIST_EXTRA_CONFIG="$build/pip-build/setup.cfg" PIP_DISABLE_PIP_VERSION_CHECK=1 \
    "$build/venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir "$package"
# The installed module, not the clone's sources, must be what imports.
cd "$build"
"$build/venv/bin/python" -c 'import vl_dren, vl_dren.cluster; print("vl_dren", vl_dren.__version__, "from", vl_dren.__file__)'
