#!/bin/sh
# Builds the native vl-dren, installs the Python module from this clone into a
# virtual environment in the build tree, and runs bench/python_bench.py:
# the module against Pillow's effect_spread, and the Dask batch on 1, 2 and 4
# local workers. Arguments go to python_bench.py (e.g. --runs 9).
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_ROOT:-build}
cmake --preset native -B "$build/native" >/dev/null
cmake --build "$build/native" -j 8 --target vl-dren >/dev/null
sh python/tests/install.sh "$PWD/python" "$PWD/$build/python-bench" >/dev/null
cd "$build/python-bench"
exec ./venv/bin/python "$OLDPWD/bench/python_bench.py" "$OLDPWD/$build/native/cli/vl-dren" pictures "$@"
