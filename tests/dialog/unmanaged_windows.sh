#!/bin/sh
# Lets Wine draw and close the given programs' windows itself, with no window
# manager: on a bare Xvfb display it would otherwise wait up to two seconds
# for one whenever a window closes, and leave the title bar undrawn.
# Usage: unmanaged_windows.sh BUILD_DIR PROGRAM.exe...
set -u
build=$1
shift
run="$(dirname "$0")/../../cmake/wine-run.sh"
for program in "$@"; do
    "$run" "$build" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed /d N /f \
        >/dev/null || exit 1
done
