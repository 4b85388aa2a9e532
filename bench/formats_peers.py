"""Whole commands on the formats of phones, the web and animation, side by side in one run: vl-dren against
Pillow's effect_spread, ImageMagick's -spread and `vips copy` (libvips-tools), which scatters nothing and so gives
the floor of reading and writing the file. Each reads and writes the same format. Stills are a 2000 x 1500
photograph-like picture; animations 24 frames of 400 x 300. Prints the median wall time of each command, its
ratio to vl-dren, and the fastest peer that writes the same kind of file. A benchmark, run by hand.

Usage: /usr/bin/python3 bench/formats_peers.py VL_DREN [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageFilter

VL_DREN = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
PYTHON = "/usr/bin/python3"
PILLOW_SPREAD = ("import sys\nfrom PIL import Image, ImageSequence\nsource = Image.open(sys.argv[1])\n"
                 "frames = [f.convert('RGB').effect_spread(8) for f in ImageSequence.Iterator(source)]\n"
                 "extra = dict(save_all=True, append_images=frames[1:], duration=source.info.get('duration', 100),"
                 " loop=source.info.get('loop', 0)) if len(frames) > 1 else {}\n"
                 "frames[0].save(sys.argv[2], **extra)\n")


def photo(width, height, seed=3):
    y, x = np.mgrid[0:height, 0:width]
    rng = np.random.default_rng(seed)
    base = np.dstack([128 + 100 * np.sin(x / 150.0) * np.cos(y / 100.0),
                      128 + 100 * np.sin(x / 85.0 + 1) * np.cos(y / 175.0), 128 + 100 * np.cos((x + y) / 200.0)])
    texture = rng.normal(0, 40, (height // 10, width // 10, 3)).repeat(10, 0).repeat(10, 1)
    pixels = np.clip(base + texture * 0.5 + rng.normal(0, 2.5, (height, width, 3)), 0, 255).astype(np.uint8)
    return Image.fromarray(pixels).filter(ImageFilter.GaussianBlur(1.2))


def make_inputs(work):
    still = photo(2000, 1500)
    still.save(os.path.join(work, "photo.ppm"))
    still.save(os.path.join(work, "photo.png"))
    frames = [photo(400, 300, seed=k) for k in range(24)]
    palette = frames[0].quantize(64)
    gif = [f.quantize(palette=palette) for f in frames]
    gif[0].save(os.path.join(work, "anim.gif"), save_all=True, append_images=gif[1:], duration=80, loop=0)
    frames[0].save(os.path.join(work, "anim.webp"), save_all=True, append_images=frames[1:], duration=80, loop=0,
                   lossless=True)
    png = os.path.join(work, "photo.png")
    tools = {"heic": ["heif-enc", "-q", "90", png, "-o"], "avif": ["heif-enc", "-A", "-q", "90", png, "-o"],
             "jxl": ["cjxl", "-d", "0", png], "lossy.jxl": ["cjxl", "-q", "85", png]}
    for extension, command in tools.items():
        subprocess.run(command + [os.path.join(work, "photo." + extension)], capture_output=True, check=True)


def median_seconds(command, work):
    times = []
    for attempt in range(RUNS + 1):
        start = time.perf_counter()
        result = subprocess.run(command, cwd=work, capture_output=True)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            return None
        if attempt > 0:
            times.append(elapsed)
    return statistics.median(times)


def print_row(*cells):
    print(f"| {cells[0]:<18} | {cells[1]:<24} | {cells[2]:>9} | {cells[3]:>14} |", flush=True)


def main():
    work = tempfile.mkdtemp()
    try:
        make_inputs(work)
        cases = [("PNM", "photo.ppm", "ppm", True), ("GIF, 24 frames", "anim.gif", "gif", True),
                 ("WebP, 24 frames", "anim.webp", "webp", True), ("HEIC", "photo.heic", "heic", False),
                 ("AVIF", "photo.avif", "avif", False), ("JPEG XL lossless", "photo.jxl", "jxl", True),
                 ("JPEG XL lossy", "photo.lossy.jxl", "jxl", False)]
        print(f"median of {RUNS} runs after one warm-up, {os.cpu_count()} processors")
        print(f"| {'format':<18} | {'command':<24} | {'median s':>9} | {'time / vl-dren':>14} |")
        print(f"|{'-' * 20}|{'-' * 26}|{'-' * 10}:|{'-' * 15}:|", flush=True)
        for name, source, extension, lossless in cases:
            out = "out." + extension
            commands = [("vl-dren", [VL_DREN, source, out])]
            if extension in ("ppm", "gif", "webp"):
                commands.append(("Pillow effect_spread", [PYTHON, "-c", PILLOW_SPREAD, source, out]))
            if extension != "jxl":
                magick = ["convert", source] + (["-coalesce"] if extension in ("gif", "webp") else [])
                magick += ["-spread", "8"] + (["-define", "webp:lossless=true"] if extension == "webp" else [])
                commands.append(("ImageMagick -spread", magick + [out]))
            vips_out = out + ("[lossless]" if lossless and extension in ("jxl", "webp") else "")
            commands.append(("vips copy (no scatter)", ["vips", "copy", source + ("[n=-1]" if extension in (
                "gif", "webp") else ""), vips_out]))
            results = [(label, median_seconds(command, work)) for label, command in commands]
            base = results[0][1]
            peers = [seconds for label, seconds in results[1:] if seconds is not None]
            for label, seconds in results:
                ratio = "" if seconds is None or base is None else f"{seconds / base:.2f}"
                print_row(name, label, "failed" if seconds is None else f"{seconds:.3f}", ratio)
            if peers and base:
                print_row(name, "fastest peer / vl-dren", "", f"{min(peers) / base:.2f}")
    finally:
        shutil.rmtree(work)


main()
