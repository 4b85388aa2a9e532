"""The files the web tests give scatterFile and the page, as cameras and other programs write them, made
with Pillow and exiftool: a camera JPEG (EXIF with a thumbnail, orientation 6, quality 100, 2 x 1 sampling),
a Display P3 PNG (its ICC profile), an animated GIF, a lossless WebP with alpha, and with --large a
12-megapixel camera JPEG.
Usage: /usr/bin/python3 make_pictures.py DIR [--large]"""
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image


def photo(width, height, seed=5):
    """Smooth colours with a sensor's grain, as in a photograph."""
    y, x = np.mgrid[0:height, 0:width]
    smooth = np.dstack([128 + 100 * np.sin(x / 9.0), 128 + 100 * np.cos(y / 7.0), 60 + 50 * np.sin((x + y) / 11.0)])
    grain = np.random.default_rng(seed).normal(0, 6, smooth.shape)
    return np.clip(smooth + grain, 0, 255).astype(np.uint8)


def display_p3_profile():
    """An ICC display profile of Display P3's primaries (adapted to D50) with sRGB's curve as a gamma of 2.2."""
    def xyz(values):
        return b"XYZ \0\0\0\0" + b"".join(struct.pack(">i", round(v * 65536)) for v in values)

    text = b"Display P3\0"
    curve = b"curv\0\0\0\0" + struct.pack(">IH", 1, round(2.2 * 256)) + b"\0\0"
    tags = [(b"desc", b"desc\0\0\0\0" + struct.pack(">I", len(text)) + text + b"\0" * 79),
            (b"wtpt", xyz((0.9642, 1.0, 0.8249))), (b"rXYZ", xyz((0.5151, 0.2412, -0.0011))),
            (b"gXYZ", xyz((0.2919, 0.6922, 0.0419))), (b"bXYZ", xyz((0.1571, 0.0666, 0.7841))),
            (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve), (b"cprt", b"text\0\0\0\0none\0")]
    at, table, data = 132 + 12 * len(tags), b"", b""
    for signature, body in tags:
        data += b"\0" * (-(at + len(data)) % 4)
        table += signature + struct.pack(">II", at + len(data), len(body))
        data += body
    header = struct.pack(">I4sI4s4s4s", at + len(data), b"none", 0x04300000, b"mntr", b"RGB ", b"XYZ ") + \
        b"\0" * 12 + b"acsp" + b"\0" * 28 + struct.pack(">iii", 63190, 65536, 54061) + b"\0" * 48
    return header + struct.pack(">I", len(tags)) + table + data


def camera_jpeg(name, rgb, quality, subsampling):
    """A JPEG as a camera writes one: EXIF with a 160 x 120 thumbnail, orientation 6 and a make."""
    Image.fromarray(rgb).save(name, "JPEG", quality=quality, subsampling=subsampling)
    thumbnail = name + ".thumb.jpg"
    Image.fromarray(rgb).resize((160, 120)).save(thumbnail, "JPEG", quality=75)
    subprocess.run(["exiftool", "-q", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumbnail,
                    "-Orientation#=6", "-Make=Test Camera", "-XResolution=300", "-YResolution=300",
                    "-ResolutionUnit=inches", name], check=True)
    os.remove(thumbnail)


def main(folder, large):
    path = lambda name: os.path.join(folder, name)
    # Pillow's subsampling 1 is 4:2:2, two by one.
    camera_jpeg(path("camera.jpg"), photo(120, 80), quality=100, subsampling=1)
    with open(path("camera.jpg"), "rb") as camera, open(path("cut.jpg"), "wb") as cut:
        cut.write(camera.read()[:-2000])  # its last rows' data and its end marker lost
    Image.fromarray(photo(90, 70, seed=6)).save(path("p3.png"), icc_profile=display_p3_profile())
    frames = [Image.fromarray(np.roll(photo(64, 48, seed=7), 8 * k, axis=1)).quantize(64) for k in range(3)]
    frames[0].save(path("animated.gif"), save_all=True, append_images=frames[1:], duration=[100, 150, 200], loop=0)
    rgba = np.dstack([photo(70, 50, seed=8), np.linspace(0, 255, 70 * 50).reshape(50, 70).astype(np.uint8)])
    Image.fromarray(rgba, "RGBA").save(path("lossless.webp"), lossless=True)
    Image.fromarray((photo(40, 30)[:, :, 0].astype(np.uint16) * 257), "I;16").save(path("grey16.png"))
    if large:
        camera_jpeg(path("camera-12mp.jpg"), photo(4000, 3000), quality=92, subsampling=2)


if __name__ == "__main__":
    main(sys.argv[1], "--large" in sys.argv[2:])
