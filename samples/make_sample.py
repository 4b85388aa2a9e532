#!/usr/bin/env python3
"""Draws the built-in sample picture, sample.bmp: 320 x 240, 24-bit, bottom-up.

Sharp edges, thin lines, a checkerboard and smooth gradients, so the scatter's
effect on each is easy to see. Deterministic: the same bytes on every run.
Usage: python3 samples/make_sample.py [OUTPUT]   (default: samples/sample.bmp)
"""
import math
import os
import struct
import sys

WIDTH, HEIGHT = 320, 240


def colour_at(x, y):
    # Background: a diagonal hue-like gradient.
    r = int(255 * x / (WIDTH - 1))
    g = int(255 * y / (HEIGHT - 1))
    b = int(255 * (1 - (x + y) / (WIDTH + HEIGHT - 2)))
    # A checkerboard of 16-pixel squares in the top-left quarter.
    if x < 160 and y < 120 and ((x // 16) + (y // 16)) % 2 == 0:
        r, g, b = 250, 250, 250
    # A solid red disc with a black ring.
    d = math.hypot(x - 230, y - 70)
    if d < 40:
        r, g, b = 220, 30, 30
    elif d < 46:
        r, g, b = 0, 0, 0
    # Thin white vertical lines, 1 to 4 pixels wide, in the lower left.
    if 140 <= y < 220:
        for i, left in enumerate(range(20, 140, 24)):
            if left <= x < left + 1 + i % 4:
                r, g, b = 255, 255, 255
    # A dark blue bar across the lower right.
    if 170 <= x < 300 and 150 <= y < 200:
        r, g, b = 20, 40, 120
    return r, g, b


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.bmp")
    stride = (WIDTH * 3 + 3) // 4 * 4
    rows = []
    for y in range(HEIGHT - 1, -1, -1):  # bottom row first
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = colour_at(x, y)
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as out:
        out.write(header + info + pixels)


if __name__ == "__main__":
    main()
