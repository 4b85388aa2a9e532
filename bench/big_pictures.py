"""Big pictures, side by side in one run: vl-dren against `vips copy` (libvips-tools, which decodes and encodes
a band at a time and scatters nothing) on JPEG, PNG and TIFF of 12, 48, 108 and about 250 megapixels and a
gigapixel, each written to the same format. Prints each command's wall time, its milliseconds per megapixel and
its peak resident memory (/usr/bin/time -v) in MiB. The inputs are made by vips from a photograph-like tile,
streamed, so that making them never needs the picture in memory; one size at a time, each removed before the
next, since the gigapixel TIFF alone takes 3 GB of disk twice. A benchmark, run by hand.

Usage: /usr/bin/python3 bench/big_pictures.py VL_DREN [RUNS] [LARGEST_MEGAPIXELS]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageFilter

VL_DREN = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 1
LARGEST = float(sys.argv[3]) if len(sys.argv) > 3 else 1e9
TILE = (2000, 1500)
# Width and height in tiles: 12, 48, 108, 240 and 1008 megapixels.
SIZES = [(2, 2), (4, 4), (6, 6), (10, 8), (21, 16)]
# How vips writes each format as vl-dren does by default: JPEG at the input's quality, PNG's fast compression,
# TIFF as the input's (uncompressed here).
FORMATS = {"jpg": "[Q=92]", "png": "[compression=1]", "tif": ""}


def tile(path):
    width, height = TILE
    y, x = np.mgrid[0:height, 0:width]
    rng = np.random.default_rng(3)
    base = np.dstack([128 + 100 * np.sin(x / 150.0) * np.cos(y / 100.0),
                      128 + 100 * np.sin(x / 85.0 + 1) * np.cos(y / 175.0), 128 + 100 * np.cos((x + y) / 200.0)])
    texture = rng.normal(0, 40, (height // 10, width // 10, 3)).repeat(10, 0).repeat(10, 1)
    pixels = np.clip(base + texture * 0.5 + rng.normal(0, 2.5, (height, width, 3)), 0, 255).astype(np.uint8)
    Image.fromarray(pixels).filter(ImageFilter.GaussianBlur(1.2)).save(path)


def measured(command):
    """Wall seconds and peak resident MiB of one run, from /usr/bin/time -v."""
    result = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed: {result.stderr[-600:]}")
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
    hours, minutes, seconds = wall.groups()
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    return 3600 * int(hours or 0) + 60 * int(minutes) + float(seconds), peak / 1024


def best(command):
    runs = [measured(command) for _ in range(RUNS)]
    return min(r[0] for r in runs), min(r[1] for r in runs)


def main():
    work = tempfile.mkdtemp(prefix="vl-dren-big-")
    try:
        source = os.path.join(work, "tile.png")
        tile(source)
        print(f"{'picture':>22} {'vl-dren s':>10} {'ms/MP':>7} {'MiB':>7}   {'vips s':>8} {'ms/MP':>7} {'MiB':>7}")
        for across, down in SIZES:
            width, height = across * TILE[0], down * TILE[1]
            megapixels = width * height / 1e6
            if megapixels > LARGEST:
                break
            for extension, saving in FORMATS.items():
                picture = os.path.join(work, "in." + extension)
                subprocess.run(["vips", "replicate", source, picture + saving, str(across), str(down)], check=True)
                ours = best([VL_DREN, "-q", picture, os.path.join(work, "out." + extension)])
                os.remove(os.path.join(work, "out." + extension))
                theirs = best(["vips", "copy", picture, os.path.join(work, "vips." + extension) + saving])
                os.remove(os.path.join(work, "vips." + extension))
                os.remove(picture)
                label = f"{extension.upper()} {width} x {height}"
                print(f"{label:>22} {ours[0]:10.2f} {1000 * ours[0] / megapixels:7.1f} {ours[1]:7.0f}   "
                      f"{theirs[0]:8.2f} {1000 * theirs[0] / megapixels:7.1f} {theirs[1]:7.0f}", flush=True)
    finally:
        shutil.rmtree(work)


main()
