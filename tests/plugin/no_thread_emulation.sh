#!/bin/sh
# Fails when the plug-in links the runtime's emulated thread-local storage or
# winpthread: each load of those takes a TLS slot that no unload gives back.
# Usage: no_thread_emulation.sh NM PATH/TO/VL_DREN.dll
set -u
symbols=$("$1" "$2") || exit 1
if ! echo "$symbols" | grep -q ' T FilterProc$'; then
    echo "no symbol table in $2 (stripped?), nothing to check" >&2
    exit 1
fi
found=$(echo "$symbols" | grep -E '__emutls|pthread')
if [ -n "$found" ]; then
    echo "$2 links emulated TLS or winpthread:" >&2
    echo "$found" >&2
    exit 1
fi
echo "$2: no emulated TLS, no winpthread"
