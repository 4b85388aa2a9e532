#!/bin/sh
# Runs a Windows program of the cross build under Wine, in the build tree's own
# prefix and environment (wine-vars.sh) and on the build tree's Xvfb display
# when one is running.
# Usage: wine-run.sh BUILD_DIR PROGRAM [ARGS...]
build=$1
shift
. "$(dirname "$0")/wine-vars.sh"
if [ -f "$build/wine-display" ]; then
    DISPLAY=$(cat "$build/wine-display")
    export DISPLAY
fi
exec /usr/lib/wine/wine64 "$@"
