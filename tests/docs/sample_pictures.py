#!/usr/bin/python3
"""The front page's before and after pictures are the sample and what the
built vl-dren makes of it with its defaults, pixel for pixel.
Usage: sample_pictures.py VL_DREN SOURCE_DIR SCRATCH_DIR"""
import os
import subprocess
import sys

from PIL import Image

vl_dren, source, scratch = sys.argv[1:4]
os.makedirs(scratch, exist_ok=True)
scattered = os.path.join(scratch, "sample-scattered.png")
subprocess.run([vl_dren, "-q", os.path.join(source, "samples", "sample.bmp"), scattered], check=True)
failures = 0
for shown, made in (("docs/sample.png", os.path.join(source, "samples", "sample.bmp")),
                    ("docs/sample-scattered.png", scattered)):
    with Image.open(os.path.join(source, shown)) as page, Image.open(made) as expected:
        if page.convert("RGB").tobytes() != expected.convert("RGB").tobytes():
            print(f"FAIL: {shown} is not what it stands for; make it again from {made}")
            failures += 1
        else:
            print(f"ok: {shown}")
sys.exit(1 if failures else 0)
