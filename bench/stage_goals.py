#!/usr/bin/python3
"""Whole vl-dren commands against the command each is measured by, side by
side in one run, on a photograph-like 4000 x 3000 picture:

  JPEG to JPEG          against djpeg | cjpeg -optimize at the input's quality (90),
                        since vl-dren makes each JPEG's Huffman tables for its own symbols
  BMP replacing a file  against cp replacing a file
  LZW TIFF to TIFF      against vips copy with LZW
  PNG to PNG            against Pillow's open, effect_spread(8) and save

Each pair takes turns run after run; prints the medians and their ratio,
with the load (/proc/loadavg) before and after each pair, and for PNG the
ratio of the files' sizes (the other peers do not scatter, so their files
hold a picture that compresses better). Needs Pillow and numpy from Debian's Python, and djpeg,
cjpeg and vips (libjpeg-turbo-progs, libvips-tools) for their rows.

A benchmark, run by hand:
    /usr/bin/python3 bench/stage_goals.py build/native/cli/vl-dren [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 4000, 3000


def load():
    with open("/proc/loadavg") as f:
        return f.read().strip()


def make_pictures(work):
    import numpy as np
    from PIL import Image, ImageFilter
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    rng = np.random.default_rng(3)
    base = np.dstack([128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0),
                      128 + 100 * np.sin(x / 170.0 + 1) * np.cos(y / 350.0), 128 + 100 * np.cos((x + y) / 400.0)])
    texture = rng.normal(0, 40, (HEIGHT // 10, WIDTH // 10, 3)).repeat(10, 0).repeat(10, 1)
    pixels = np.clip(base + texture * 0.5 + rng.normal(0, 2.5, (HEIGHT, WIDTH, 3)), 0, 255).astype(np.uint8)
    picture = Image.fromarray(pixels).filter(ImageFilter.GaussianBlur(1.2))
    picture.save(os.path.join(work, "photo.bmp"))
    picture.save(os.path.join(work, "photo.png"))
    picture.save(os.path.join(work, "photo.jpg"), quality=90)
    picture.save(os.path.join(work, "photo.tif"), compression="tiff_lzw")


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vl_dren = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    work = tempfile.mkdtemp(prefix="vl-dren-goals-", dir=os.path.dirname(vl_dren))
    w = lambda name: os.path.join(work, name)  # noqa: E731
    pillow = "import sys; from PIL import Image; Image.open(sys.argv[1]).effect_spread(8).save(sys.argv[2])"
    pairs = [
        ("JPEG to JPEG", "djpeg | cjpeg -optimize -quality 90",
         [vl_dren, "-q", w("photo.jpg"), w("vl.jpg")], w("vl.jpg"),
         ["sh", "-c", f"djpeg '{w('photo.jpg')}' | cjpeg -optimize -quality 90 > '{w('peer.jpg')}'"], w("peer.jpg"), "djpeg"),
        ("BMP replacing a file", "cp replacing a file",
         [vl_dren, "-q", w("photo.bmp"), w("vl.bmp")], w("vl.bmp"),
         ["cp", w("photo.bmp"), w("peer.bmp")], w("peer.bmp"), "cp"),
        ("LZW TIFF to TIFF", "vips copy, LZW",
         [vl_dren, "-q", w("photo.tif"), w("vl.tif")], w("vl.tif"),
         ["vips", "copy", w("photo.tif"), w("peer.tif") + "[compression=lzw]"], w("peer.tif"), "vips"),
        ("PNG to PNG", "Pillow effect_spread(8)",
         [vl_dren, "-q", w("photo.png"), w("vl.png")], w("vl.png"),
         ["/usr/bin/python3", "-c", pillow, w("photo.png"), w("peer.png")], w("peer.png"), "/usr/bin/python3"),
    ]
    try:
        make_pictures(work)
        print(f"{WIDTH} x {HEIGHT} photograph-like picture, {os.cpu_count()} processors, median of {runs} runs")
        print(f"| {'command':22} | {'vl-dren s':>9} | {'peer':26} | {'peer s':>7} | {'vl-dren / peer':>14} | "
              f"{'size / peer':>11} |")
        for name, peer_name, ours, our_file, theirs, their_file, needs in pairs:
            if shutil.which(needs) is None:
                print(f"| {name:22} | skipped: no {needs} |")
                continue
            before = load()
            timed(ours)
            timed(theirs)  # warm-up, and the outputs exist for the runs that replace them
            our_times, their_times = [], []
            for _ in range(runs):
                our_times.append(timed(ours))
                their_times.append(timed(theirs))
            ours_s, theirs_s = statistics.median(our_times), statistics.median(their_times)
            size = f"{os.path.getsize(our_file) / os.path.getsize(their_file):11.2f}" if name.startswith("PNG") else \
                f"{'-':>11}"
            print(f"| {name:22} | {ours_s:9.3f} | {peer_name:26} | {theirs_s:7.3f} | {ours_s / theirs_s:14.2f} | "
                  f"{size} |  load {before} -> {load()}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
