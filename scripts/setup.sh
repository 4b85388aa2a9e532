#!/bin/sh
# Installs the Debian packages the build needs, when they are missing, and
# for the tests the npm packages that tests/web/package-lock.json names.
# Usage: setup.sh run|test   (run: what the main job needs; test: everything)
set -eu
cd "$(dirname "$0")/.."

# googletest: the Windows tree configures its test targets from its sources;
# libz-mingw-w64-dev: its zlib; nasm, meson and dpkg-dev: the other codec
# libraries cross-built (scripts/codecs.sh) from the sources of the native
# ones, whose packages are therefore in both lists.
# libjpeg-turbo-progs and libvips-tools: the peers bench/stage_goals.py times.
# lintian: the .debs are checked as Debian checks its own.
# gifsicle: the size the command's GIF animations are held to.
# nftables: the cluster tests cut a host in a network namespace off.
run_packages="cmake make g++ mingw-w64 libz-mingw-w64-dev wine wine64 googletest nasm meson dpkg-dev
  pkg-config libpng-dev libjpeg62-turbo-dev libdeflate-dev libtiff-dev libwebp-dev libgif-dev libheif-dev libjxl-dev"
test_packages="$run_packages libgtest-dev libbenchmark-dev
  xvfb x11-utils xdotool fonts-wine imagemagick clang clang-format libclang-rt-14-dev valgrind strace python3 git
  webp libheif-examples libjxl-tools
  libimage-exiftool-perl libjpeg-turbo-progs libtiff-tools gifsicle
  gimp libgimp2.0-dev
  python3-dev python3-venv python3-pip python3-setuptools pybind11-dev
  python3-numpy python3-pil python3-pytest python3-dask python3-distributed python3-psutil python3-fsspec nftables
  lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 nodejs chromium
  clang-16 lld-16 libclang-rt-16-dev-wasm32 brotli
  libvips-tools lintian"

case "${1:-test}" in
run) wanted=$run_packages ;;
test) wanted=$test_packages ;;
*) echo "usage: setup.sh run|test" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case $status in
    *"install ok installed"*) ;;
    *) missing="$missing $package" ;;
    esac
done
# Some builds of nodejs carry npm; Debian's has it in a package of its own.
if [ "$wanted" = "$test_packages" ] && ! command -v npm >/dev/null; then
    missing="$missing npm"
fi

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: missing packages; install them with:" >&2
        echo "  sudo apt-get install$missing" >&2
        exit 1
    fi
    echo "setup: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    # Another install on the machine may hold the package lock: wait for it.
    apt_wait="-o DPkg::Lock::Timeout=900"
    # shellcheck disable=SC2086
    apt-get $apt_wait update -qq
    # shellcheck disable=SC2086
    apt-get $apt_wait install -y -qq $missing >/dev/null
fi

# The Windows tree's codec libraries, built once into a cache.
sh scripts/codecs.sh >/dev/null

# The browser tests' driver, exactly as the lock file gives it; again only
# when the lock is newer than what was installed.
if [ "$wanted" = "$test_packages" ]; then
    web=tests/web
    if [ ! -f $web/node_modules/.package-lock.json ] ||
        [ $web/package-lock.json -nt $web/node_modules/.package-lock.json ]; then
        echo "setup: installing the npm packages of $web/package-lock.json"
        (cd $web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    fi
fi
