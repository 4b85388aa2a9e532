"""A picture read, scattered and written by rows at once (a named input to a
named output) must give exactly the bytes of the same picture taken whole
(read from standard input, or written to standard output): over a table of
format pairs and shapes, with random pixels at spreads of 32 x 32, where a row
written a little before the pass is done with it shows. A PNG that keeps
chunks after its pixels, one of them an EXIF orientation that turns it (a
chunk of its own or a raw profile's text), and a JPEG whose EXIF orientation
is out of range, are written as the whole way writes them. A file cut halfway is refused with the
whole way's message, status 1, and no output, an old one left as it was.

Usage: overlapped_stages.py VL_DREN WORK_DIRECTORY
"""
import os
import struct
import subprocess
import sys

from png_chunks import png_chunk
from table_checks import check, finish

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("overlapped_stages: needs Pillow and numpy from /usr/bin/python3; skipped")
    sys.exit(77)

VL_DREN, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
SPREADS = ["-W", "32", "-H", "32"]


def path(name):
    return os.path.join(WORK, name)


def run(*arguments, stdin=None):
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as source:
        result = subprocess.run([VL_DREN, "-q", *SPREADS, *arguments], stdin=source, capture_output=True,
                                timeout=120)
    return result.returncode, result.stdout, result.stderr.decode()


def read(name):
    with open(name, "rb") as f:
        return f.read()


def noise(width, height, grey=False):
    shape = (height, width) if grey else (height, width, 3)
    return Image.fromarray(np.random.default_rng(width * 7919 + height).integers(0, 256, shape, dtype=np.uint8))


def write_input(picture, name, top_down=False):
    if name.endswith(".bmp") and top_down:
        # Rows stored top first: a negative height.
        rgb = np.asarray(picture.convert("RGB"))
        height, width, _ = rgb.shape
        stride = (3 * width + 3) // 4 * 4
        rows = b"".join(rgb[y, :, ::-1].tobytes().ljust(stride, b"\0") for y in range(height))
        header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
        with open(path(name), "wb") as f:
            f.write(header + info + rows)
    elif name.endswith(".jpg"):
        picture.save(path(name), quality=90)
    elif name.endswith(".tif"):
        picture.save(path(name), compression="tiff_lzw")
    else:
        picture.save(path(name))


def same_as_whole(name, output):
    """The overlapped output against the whole way's, both ways the whole path is taken."""
    extension = output.rsplit(".", 1)[1]
    target = path(output)
    status, _, errors = run(path(name), target)
    if not check(status == 0, f"{name} -> {output}: status {status} {errors.strip()}"):
        return
    overlapped = read(target)
    _, to_stdout, _ = run("--format", extension, path(name), "-")
    status, _, _ = run("-", target, stdin=path(name))
    from_stdin = read(target)
    check(overlapped == to_stdout == from_stdin, f"{name} -> {output}: the bytes of the whole way")


# Shapes: tall and narrow, one row, one column, around the spreads' window,
# odd widths (BMP rows padded), and large enough for several PNG bands.
SHAPES = [(5, 300), (300, 1), (1, 300), (31, 33), (33, 31), (64, 65), (37, 41), (1001, 700)]
PAIRS = [("jpg", "jpg"), ("jpg", "png"), ("png", "png"), ("png", "bmp"), ("png", "ppm"), ("ppm", "jpg"),
         ("ppm", "png"), ("bmp", "bmp"), ("bmp", "png"), ("bmp", "jpg"), ("bmp", "ppm"), ("tif", "tif"),
         ("tif", "png"), ("png", "tif"), ("jpg", "tif")]
for width, height in SHAPES:
    picture = noise(width, height)
    for source, target in PAIRS:
        name = f"in{width}x{height}.{source}"
        write_input(picture, name)
        same_as_whole(name, f"out.{target}")

# Grey rows, 16-bit colour and rows stored top first.
for name, picture, top_down in (("grey.png", noise(97, 120, grey=True), False),
                                ("grey.pgm", noise(97, 120, grey=True), False),
                                ("top.bmp", noise(45, 77), True)):
    write_input(picture, name, top_down)
    for target in ("png", "bmp", "jpg", "ppm", "tif"):
        same_as_whole(name, "out." + target)
deep = np.random.default_rng(5).integers(0, 65536, (90, 70, 3), dtype=np.uint16)
with open(path("deep.ppm"), "wb") as f:
    f.write(b"P6\n70 90\n65535\n" + deep.astype(">u2").tobytes())
for target in ("png", "ppm", "jpg", "tif"):
    same_as_whole("deep.ppm", "out." + target)
write_input(Image.fromarray(np.random.default_rng(6).integers(0, 256, (70, 90, 4), dtype=np.uint8)), "alpha.tif")
for target in ("png", "tif"):
    same_as_whole("alpha.tif", "out." + target)


# Chunks after the pixels: a comment, and an EXIF that says the picture is
# shown turned a quarter (orientation 6), which the whole way turns before
# the pass, as its own chunk or as text (a raw profile, read into the
# metadata and not kept as a chunk).
def exif_saying(orientation):
    return b"MM\0*\0\0\0\x08" + b"\0\x01" + b"\x01\x12\0\x03\0\0\0\x01\0" + bytes([orientation]) + b"\0\0" + b"\0\0\0\0"


exif = exif_saying(6)
raw_profile = b"Raw profile type exif\0\nexif\n%8d\n" % len(exif) + exif.hex().encode()
write_input(noise(50, 80), "plain.png")
plain = read(path("plain.png"))
iend = plain.rindex(b"IEND") - 4
for label, trailing in (("a comment", png_chunk(b"tEXt", b"Comment\0after the pixels")),
                        ("an EXIF orientation", png_chunk(b"eXIf", exif)),
                        ("an EXIF orientation in a raw profile", png_chunk(b"tEXt", raw_profile))):
    with open(path("late.png"), "wb") as f:
        f.write(plain[:iend] + trailing + plain[iend:])
    for target in ("png", "jpg"):
        same_as_whole("late.png", "out." + target)
    status, _, _ = run(path("late.png"), path("late-out.png"))
    if label.startswith("an EXIF"):
        check(Image.open(path("late-out.png")).size == (80, 50), "a PNG turned by an EXIF after its pixels is turned")

# An EXIF orientation out of range says 1 once read, in the overlapped
# output as in the whole way's.
noise(50, 80).save(path("odd.jpg"), quality=90, exif=b"Exif\0\0" + exif_saying(9))
for target in ("jpg", "png"):
    same_as_whole("odd.jpg", "out." + target)

# Cut halfway: refused as the whole way refuses it, nothing written, an old
# output kept.
write_input(noise(400, 300), "whole.jpg")
write_input(noise(400, 300), "whole.png")
write_input(noise(400, 300), "whole.tif")
for name in ("whole.jpg", "whole.png", "whole.tif"):
    data = read(path(name))
    cut = "cut." + name.split(".")[1]
    with open(path(cut), "wb") as f:
        f.write(data[:len(data) // 2])
    for target in ("out.png", "out.jpg", "out.bmp", "out.tif"):
        with open(path(target), "wb") as f:
            f.write(b"old picture")
        before = set(os.listdir(WORK))
        status, _, errors = run(path(cut), path(target))
        whole_status, _, whole_errors = run("-", path(target), stdin=path(cut))
        expected = whole_errors.replace("standard input", path(cut))
        check(status == 1 and errors == expected and expected.count("\n") == 1,
              f"{cut} -> {target}: refused as the whole way refuses it ({errors.strip()!r})")
        check(read(path(target)) == b"old picture" and set(os.listdir(WORK)) == before,
              f"{cut} -> {target}: the old output kept and nothing left beside it")

finish("overlapped_stages")
