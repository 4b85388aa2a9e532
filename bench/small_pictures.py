#!/usr/bin/python3
"""Small pictures, where a command's fixed cost shows: vl-dren beside the
commands that only decode and encode or copy the same file, side by side in
one run.

  1200 x 900 JPEG to JPEG   against djpeg | cjpeg -quality 92 (the input's quality)
  4000 x 3000 BMP to BMP    against cp

Every command writes a new file: its output is removed (and the removal
synced) before each run. vl-dren flushes a new file to the disk before
naming it, which neither peer does; its row with --flush replaced, which
does not, shows what that costs. The commands of a pair take turns, run after run;
prints each one's median wall time, its ratio to the peer, and the median
minor page faults and context switches (both processes of the pipe added up),
with the load (/proc/loadavg) before and after. An earlier build named second
runs beside them, for a before and after in one run. The inputs are made
here (numpy, and cjpeg for the JPEG), in a folder beside VL_DREN's build, so
that every output lands on the disk the tree is built on.

A benchmark, run by hand:
    /usr/bin/python3 bench/small_pictures.py build/native/cli/vl-dren [RUNS [EARLIER_VL_DREN]]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

JPEG_SIZE = (1200, 900)
JPEG_QUALITY = 92
BMP_SIZE = (4000, 3000)


def write_photo_ppm(path, width, height):
    """A photograph-like picture: smooth colour, a coarse texture and a little grain."""
    y, x = np.mgrid[0:height, 0:width]
    rng = np.random.default_rng(3)
    base = np.dstack([128 + 100 * np.sin(x / 150.0) * np.cos(y / 100.0),
                      128 + 100 * np.sin(x / 85.0 + 1) * np.cos(y / 175.0), 128 + 100 * np.cos((x + y) / 200.0)])
    texture = rng.normal(0, 20, (height // 10 + 1, width // 10 + 1, 3)).repeat(10, 0).repeat(10, 1)
    pixels = base + texture[:height, :width] + rng.normal(0, 2.5, (height, width, 3))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(np.clip(pixels, 0, 255).astype(np.uint8).tobytes())


def write_bmp(path, width, height):
    stride = (24 * width + 31) // 32 * 4
    pixels = os.urandom(stride * height)
    header = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
    info = b"".join(v.to_bytes(4, "little") for v in (40, width, height)) + (1).to_bytes(2, "little") + \
        (24).to_bytes(2, "little") + bytes(4) + len(pixels).to_bytes(4, "little") + bytes(16)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def run_once(stages, output):
    """Runs a command, or a pipe of them, its last stage's output into the file
    OUTPUT (None: the command names its output). Wall seconds, minor page
    faults and context switches of all its processes."""
    start = time.perf_counter()
    out = open(output, "wb") if output else subprocess.DEVNULL
    processes = []
    previous = None
    for k, command in enumerate(stages):
        last = k == len(stages) - 1
        process = subprocess.Popen(command, stdin=previous if previous is not None else subprocess.DEVNULL,
                                   stdout=out if last else subprocess.PIPE, stderr=subprocess.DEVNULL)
        if previous is not None:
            previous.close()
        previous = process.stdout
        processes.append(process)
    faults = switches = 0
    failed = False
    for process in processes:
        _, status, usage = os.wait4(process.pid, 0)
        faults += usage.ru_minflt
        switches += usage.ru_nvcsw + usage.ru_nivcsw
        failed = failed or status != 0
    elapsed = time.perf_counter() - start
    if output:
        out.close()
    if failed:
        sys.exit("failed: " + " | ".join(" ".join(c) for c in stages))
    return elapsed, faults, switches


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def compare(title, commands, runs):
    """commands: name -> (stages, output file, the file the run writes); the first is the peer."""
    results = {name: [] for name in commands}
    for stages, output, written in commands.values():
        run_once(stages, output)  # warm-up: the input in the page cache, the programs loaded
    load_before = load()
    for _ in range(runs):
        for name, (stages, output, written) in commands.items():
            os.remove(written)
            os.sync()  # the removal's freeing done before the clock starts
            results[name].append(run_once(stages, output))
    peer = statistics.median(r[0] for r in results[next(iter(commands))])
    print(f"\n{title}, median of {runs}, load {load_before} -> {load()}")
    print(f"{'command':44} {'ms':>8} {'/ peer':>7} {'faults':>7} {'switches':>9}")
    for name, rows in results.items():
        median = statistics.median(r[0] for r in rows)
        print(f"{name:44} {median * 1000:8.2f} {median / peer:7.2f} {statistics.median(r[1] for r in rows):7.0f} "
              f"{statistics.median(r[2] for r in rows):9.0f}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vl_dren = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    earlier = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="vl-dren-small-", dir=os.path.dirname(vl_dren))
    try:
        def at(name):
            return os.path.join(work, name)
        write_photo_ppm(at("photo.ppm"), *JPEG_SIZE)
        with open(at("photo.jpg"), "wb") as f:
            subprocess.run(["cjpeg", "-quality", str(JPEG_QUALITY), at("photo.ppm")], stdout=f, check=True)
        write_bmp(at("photo.bmp"), *BMP_SIZE)
        print(f"{os.cpu_count()} processors, in {work}")

        jpeg = {f"djpeg | cjpeg -quality {JPEG_QUALITY}":
                ([["djpeg", at("photo.jpg")], ["cjpeg", "-quality", str(JPEG_QUALITY)]], at("peer.jpg"),
                 at("peer.jpg")),
                "vl-dren": ([[vl_dren, at("photo.jpg"), at("out.jpg")]], None, at("out.jpg")),
                "vl-dren --flush replaced": ([[vl_dren, "--flush", "replaced", at("photo.jpg"), at("unflushed.jpg")]],
                                             None, at("unflushed.jpg"))}
        bmp = {"cp": ([["cp", at("photo.bmp"), at("copy.bmp")]], None, at("copy.bmp")),
               "vl-dren": ([[vl_dren, at("photo.bmp"), at("out.bmp")]], None, at("out.bmp")),
               "vl-dren --flush replaced": ([[vl_dren, "--flush", "replaced", at("photo.bmp"), at("unflushed.bmp")]],
                                            None, at("unflushed.bmp"))}
        if earlier:
            jpeg["earlier vl-dren"] = ([[earlier, at("photo.jpg"), at("earlier.jpg")]], None, at("earlier.jpg"))
            bmp["earlier vl-dren"] = ([[earlier, at("photo.bmp"), at("earlier.bmp")]], None, at("earlier.bmp"))
        compare(f"{JPEG_SIZE[0]} x {JPEG_SIZE[1]} JPEG, {os.path.getsize(at('photo.jpg')) // 1000} kB, to a new JPEG",
                jpeg, runs)
        compare(f"{BMP_SIZE[0]} x {BMP_SIZE[1]} BMP, {os.path.getsize(at('photo.bmp')) / 1e6:.1f} MB, to a new BMP",
                bmp, runs)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
