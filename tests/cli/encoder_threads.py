"""--threads bounds every thread vl-dren starts for a picture, the encoder's as
well as the pass's: with --threads 1 a large PNG or TIFF is written by
one thread at a time (an encoder may hand the work to one worker while the
first thread only writes out what it makes). The local cluster runs one job
a thread and counts on it. strace tells which threads the process starts.

Usage: encoder_threads.py VL_DREN WORK_DIRECTORY
"""
import os
import struct
import subprocess
import sys

VL_DREN, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)


def bmp(width, height):
    """A 24-bit BMP of noise, large enough that the encoders cut it into several bands and strips."""
    row = (width * 3 + 3) // 4 * 4
    pixels = os.urandom(row * height)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def threads_started(*arguments):
    trace = os.path.join(WORK, "trace")
    # LeakSanitizer cannot run under a tracer (and would start a thread of its
    # own), so a sanitizer build is traced with the leak check off.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace, VL_DREN, *arguments],
                            capture_output=True, text=True, env=env)
    if result.returncode != 0:
        sys.exit(f"vl-dren {' '.join(arguments)}: status {result.returncode}: {result.stderr.strip()}")
    with open(trace) as f:
        return sum(1 for line in f if "clone" in line and "= -1" not in line)


source = os.path.join(WORK, "in.bmp")
with open(source, "wb") as f:
    f.write(bmp(1500, 1000))
failed = 0
for extension in ("png", "tiff"):
    output = os.path.join(WORK, "out." + extension)
    alone = threads_started("--threads", "1", source, output)
    several = threads_started("--threads", "4", source, output)
    # The second count shows that the trace sees the threads the encoder starts.
    if alone > 1 or several <= 1:
        print(f"FAILED: {extension}: --threads 1 started {alone} threads, --threads 4 started {several}")
        failed += 1
    else:
        print(f"ok {extension}: {alone} thread started with --threads 1, {several} with --threads 4")
sys.exit(1 if failed else 0)
