"""What flushing the output to the disk before the rename costs vl-dren.

Runs, alternately, the same 4000 x 3000 BMP through vl-dren into a file it
replaces (temporary file, fsync, rename) and into standard output redirected
to a file (written straight through: no temporary file, no fsync), and prints
the medians side by side with their ratio.

Usage: /usr/bin/python3 bench/output_sync.py VL_DREN WORK_DIR [RUNS]
"""

import os
import statistics
import struct
import subprocess
import sys
import time

vl_dren, work = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 9
os.makedirs(work, exist_ok=True)
picture = os.path.join(work, "big.bmp")
width, height = 4000, 3000
stride = (24 * width + 31) // 32 * 4
with open(picture, "wb") as file:
    file.write(b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54))
    file.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 0, 0, 0, 0))
    file.write(bytes((x * 7 + (x >> 4)) & 0xFF for x in range(stride)) * height)


def replaced():
    subprocess.run([vl_dren, picture, os.path.join(work, "replaced.bmp")], check=True)


def straight():
    with open(os.path.join(work, "straight.bmp"), "wb") as output:
        subprocess.run([vl_dren, picture, "-"], stdout=output, check=True)


times = {replaced: [], straight: []}
for _ in range(runs):
    for command in (replaced, straight):
        started = time.perf_counter()
        command()
        times[command].append(time.perf_counter() - started)
safe = statistics.median(times[replaced])
plain = statistics.median(times[straight])
print(f"4000 x 3000 BMP, median of {runs} runs each")
print(f"  temporary file, fsync, rename   {safe:.3f} s")
print(f"  straight through, no fsync      {plain:.3f} s")
print(f"  cost of the safe write          {safe - plain:+.3f} s  ({safe / plain:.2f} x)")
