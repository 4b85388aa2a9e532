#!/bin/sh
# Times vl-dren against the tools a user would reach for instead, whole
# commands on one generated 4000 x 3000 24-bit picture: vl-dren (native) on
# BMP, vl-dren --plugin through the DLL under Wine, ImageMagick -spread, GEGL
# noise-spread and Pillow effect_spread, each with its default threads. Prints
# the median wall time, Mpixel/s, the ratio of each to vl-dren and the peak
# memory. A benchmark, run by hand; as root it installs the peers from
# Debian's packages when they are missing.
# A second table does the same per format (BMP, PNG and JPEG in and out) on a
# photograph-like picture, with each output's size.
# Usage: sh bench/peers.sh [RUNS]   (BUILD_ROOT=build-<you> selects the build folder)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-7}
build=${BUILD_ROOT:-build}
width=4000
height=3000

missing=""
for package in imagemagick gegl python3-pil; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case $status in
    *"install ok installed"*) ;;
    *) missing="$missing $package" ;;
    esac
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "peers: missing packages; install them with: sudo apt-get install$missing" >&2
        exit 1
    fi
    echo "peers: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq $missing >/dev/null
fi
# Debian's own programs by their full paths: Pillow belongs to the system
# Python, which need not be the first python3 on the PATH.
python=/usr/bin/python3
imagemagick=/usr/bin/convert

echo "peers: building vl-dren (native and Windows) and the plug-in in $build"
jobs=$(nproc)
cmake -S . -B "$build/native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/native" -j "$jobs" --target vl-dren >/dev/null
cmake -S . -B "$build/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build "$build/windows" -j "$jobs" --target vl-dren VL_DREN >/dev/null
native=$(cd "$build/native" && pwd)
windows=$(cd "$build/windows" && pwd)

work=$(mktemp -d)
cleanup() {
    sh "$root/cmake/wine-env.sh" stop "$windows"
    rm -rf "$work"
}
trap cleanup EXIT
sh "$root/cmake/wine-env.sh" start "$windows" --no-display

# Random colours, so no tool gains from flat areas. GEGL reads no BMP of its
# own (it would hand the file to another program), so it gets the same
# pixels as a binary PPM, an equally plain format.
"$python" - "$work" "$width" "$height" <<'EOF'
import os, sys
from PIL import Image
work, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
picture = Image.frombytes("RGB", (width, height), os.urandom(width * height * 3))
picture.save(os.path.join(work, "picture.bmp"))
picture.save(os.path.join(work, "picture.ppm"))
EOF

results="$work/results"
: >"$results"
# Runs a command once to warm up and then RUNS times; records the median wall
# time in seconds and the largest peak resident size in kB.
measure() {
    label=$1
    shift
    "$python" - "$runs" "$label" "$@" >>"$results" <<'EOF'
import os, statistics, subprocess, sys, time
runs, label, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
times, peak = [], 0
for attempt in range(runs + 1):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("peers: %s failed: %s" % (label, " ".join(command)))
    if attempt > 0:
        times.append(elapsed)
        peak = max(peak, usage.ru_maxrss)
print("%s\t%.4f\t%d" % (label, statistics.median(times), peak))
EOF
}

# Each tool reaches about 8 pixels each way, as vl-dren's default 16 x 16
# window does.
measure "vl-dren (native, BMP)" "$native/cli/vl-dren" "$work/picture.bmp" "$work/vl-dren.bmp"
measure "vl-dren --plugin (DLL, Wine)" sh "$root/cmake/wine-run.sh" "$windows" "$windows/cli/vl-dren.exe" \
    --plugin "$windows/plugin/VL_DREN.dll" "$work/picture.bmp" "$work/vl-dren-plugin.bmp"
measure "ImageMagick -spread 8" "$imagemagick" "$work/picture.bmp" -spread 8 "$work/imagemagick.bmp"
measure "GEGL noise-spread 16 x 16" env -u DISPLAY gegl "$work/picture.ppm" -- noise-spread amount-x=16 \
    amount-y=16 crop width=$width height=$height ppm-save path="$work/gegl.ppm" bitdepth=8
measure "Pillow effect_spread(8)" "$python" -c \
    "import sys; from PIL import Image; Image.open(sys.argv[1]).effect_spread(8).save(sys.argv[2])" \
    "$work/picture.bmp" "$work/pillow.bmp"

if ! cmp -s "$work/vl-dren.bmp" "$work/vl-dren-plugin.bmp"; then
    echo "peers: vl-dren through the plug-in wrote another picture than vl-dren native" >&2
    exit 1
fi

echo
echo "$width x $height, 24 bits, median of $runs runs after one warm-up, $jobs processors"
awk -F '\t' -v pixels=$((width * height)) '
    NR == 1 { base = $2 }
    { label[NR] = $1; seconds[NR] = $2; peak[NR] = $3 }
    END {
        printf "| %-30s | %9s | %9s | %14s | %9s |\n", "command", "median s", "Mpixel/s", "time / vl-dren", "peak MB"
        printf "|%s|%s|%s|%s|%s|\n", "--------------------------------", "----------:", "----------:",
            "---------------:", "----------:"
        for (i = 1; i <= NR; i++) {
            printf "| %-30s | %9.3f | %9.1f | %14.2f | %9.1f |\n", label[i], seconds[i],
                pixels / seconds[i] / 1e6, seconds[i] / base, peak[i] / 1024
        }
    }' "$results"

# ---- Per format: whole commands, reading and writing the same format ----
# A photograph-like picture (smooth colours, fine texture, a little noise), so
# that PNG and JPEG compress as they do on photographs. Each tool writes its
# format with its own defaults; vl-dren's JPEG keeps the input's quality.
"$python" - "$work" "$width" "$height" <<'EOF'
import sys
import numpy as np
from PIL import Image, ImageFilter
work, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
y, x = np.mgrid[0:height, 0:width]
rng = np.random.default_rng(3)
base = np.dstack([128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0),
                  128 + 100 * np.sin(x / 170.0 + 1) * np.cos(y / 350.0), 128 + 100 * np.cos((x + y) / 400.0)])
texture = rng.normal(0, 40, (height // 10, width // 10, 3)).repeat(10, 0).repeat(10, 1)
pixels = np.clip(base + texture * 0.5 + rng.normal(0, 2.5, (height, width, 3)), 0, 255).astype(np.uint8)
picture = Image.fromarray(pixels).filter(ImageFilter.GaussianBlur(1.2))
picture.save(work + "/photo.bmp")
picture.save(work + "/photo.ppm")
picture.save(work + "/photo.png")
picture.save(work + "/photo.jpg", quality=90)
EOF

formats="$work/formats"
: >"$formats"
# Records a command as measure does, with the format and the size of the file
# it wrote.
measure_format() {
    format=$1
    output=$2
    shift 2
    : >"$results"
    measure "$@"
    printf '%s\t%s\t%s\n' "$format" "$(cat "$results")" "$(wc -c <"$output")" >>"$formats"
}
for format in bmp png jpg; do
    in="$work/photo.$format"
    measure_format $format "$work/vl.$format" "vl-dren" "$native/cli/vl-dren" "$in" "$work/vl.$format"
    measure_format $format "$work/im.$format" "ImageMagick -spread 8" "$imagemagick" "$in" -spread 8 "$work/im.$format"
    case $format in
    bmp) measure_format $format "$work/gegl.ppm" "GEGL noise-spread (PPM)" env -u DISPLAY gegl "$work/photo.ppm" -- \
        noise-spread amount-x=16 amount-y=16 ppm-save path="$work/gegl.ppm" bitdepth=8 ;;
    png) measure_format $format "$work/gegl.png" "GEGL noise-spread" env -u DISPLAY gegl "$in" -- \
        noise-spread amount-x=16 amount-y=16 png-save path="$work/gegl.png" ;;
    jpg) measure_format $format "$work/gegl.jpg" "GEGL noise-spread" env -u DISPLAY gegl "$in" -- \
        noise-spread amount-x=16 amount-y=16 jpg-save path="$work/gegl.jpg" ;;
    esac
    measure_format $format "$work/pillow.$format" "Pillow effect_spread(8)" "$python" -c \
        "import sys; from PIL import Image; Image.open(sys.argv[1]).effect_spread(8).save(sys.argv[2])" \
        "$in" "$work/pillow.$format"
done

echo
echo "$width x $height photograph-like picture, each format in and out, median of $runs runs"
awk -F '\t' '
    $2 == "vl-dren" { base = $3; baseSize = $5 }
    { format[NR] = $1; label[NR] = $2; seconds[NR] = $3; peak[NR] = $4; size[NR] = $5; vl[NR] = base; vlSize[NR] = baseSize }
    END {
        printf "| %-6s | %-24s | %9s | %14s | %9s | %9s | %14s |\n", "format", "command", "median s", "time / vl-dren",
            "peak MB", "output MB", "size / vl-dren"
        printf "|%s|%s|%s|%s|%s|%s|%s|\n", "--------", "--------------------------", "----------:", "---------------:",
            "----------:", "----------:", "---------------:"
        for (i = 1; i <= NR; i++) {
            printf "| %-6s | %-24s | %9.3f | %14.2f | %9.1f | %9.2f | %14.2f |\n", toupper(format[i]), label[i],
                seconds[i], seconds[i] / vl[i], peak[i] / 1024, size[i] / 1e6, size[i] / vlSize[i]
        }
    }' "$formats"
