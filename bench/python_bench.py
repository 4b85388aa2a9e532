"""Times the Python module against Pillow's effect_spread, scatter_file against
the vl-dren program on the same files, and the Dask batch on 1, 2 and 4 local
workers; prints three tables. Run through bench/python_bench.sh.

usage: python_bench.py VL_DREN WORK_DIR [--runs N]

The batch's pictures are made once in WORK_DIR and kept for later runs.
"""

import argparse
import os
import statistics
import subprocess
import threading
import time

import numpy as np
from PIL import Image

import vl_dren
from vl_dren.cluster import local_cluster, run_batch

WIDTH, HEIGHT = 4000, 3000
BATCH_PICTURES = 64
BATCH_WIDTH, BATCH_HEIGHT = 1200, 900
WORKER_COUNTS = (1, 2, 4)


def median_seconds(run, runs, prepare=lambda: None):
    times = []
    for _ in range(runs):
        prepared = prepare()
        start = time.perf_counter()
        run(prepared)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def picture(width, height, seed):
    # Smooth areas, edges and noise, so that PNG files are neither trivial nor
    # incompressible.
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    planes = [(x + seed * 7) % 256, (y // 3 + x // 5) % 256, ((x // 40 + y // 40) % 2) * 200]
    noise = rng.integers(0, 24, (height, width, 3))
    return (np.stack(planes, axis=-1) + noise).clip(0, 255).astype(np.uint8)


def compare_with_pillow(runs):
    pixels = picture(WIDTH, HEIGHT, 1)
    image = Image.fromarray(pixels)
    # A 16-pixel window for both: spreads of 16 x 16 and effect_spread(16).
    # The calls take turns, so that a change in the machine's load falls on
    # all of them alike.
    calls = {
        "vl_dren.scatter(array, 16, 16)": (lambda copy: vl_dren.scatter(copy, 16, 16), pixels.copy),
        "vl_dren.scatter_image(image, 16, 16)": (lambda _: vl_dren.scatter_image(image, 16, 16), lambda: None),
        "Image.effect_spread(16)": (lambda _: image.effect_spread(16), lambda: None),
    }
    times = {name: [] for name in calls}
    for _ in range(runs):
        for name, (run, prepare) in calls.items():
            times[name].append(median_seconds(run, 1, prepare))
    seconds = {name: statistics.median(values) for name, values in times.items()}
    pillow = seconds["Image.effect_spread(16)"]
    print(f"{WIDTH} x {HEIGHT} RGB, one thread each, median of {runs} runs")
    print("| call | seconds | Mpixel/s | Pillow's time / this |")
    print("|---|---:|---:|---:|")
    for name, value in seconds.items():
        print(f"| {name} | {value:.4f} | {WIDTH * HEIGHT / value / 1e6:.1f} | {pillow / value:.1f} |")


def compare_threads(runs):
    # The pass runs without the interpreter's lock, so two threads scatter two
    # pictures in about the time of one.
    pictures = [picture(WIDTH, HEIGHT, seed) for seed in (2, 3)]

    def one_after_the_other(_):
        for pixels in pictures:
            vl_dren.scatter(pixels)

    def side_by_side(_):
        threads = [threading.Thread(target=vl_dren.scatter, args=(pixels,)) for pixels in pictures]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    alone = median_seconds(one_after_the_other, runs)
    together = median_seconds(side_by_side, runs)
    print()
    print(f"two {WIDTH} x {HEIGHT} pictures: one after the other {alone:.4f} s, on two threads {together:.4f} s "
          f"({alone / together:.2f} x)")


def compare_files(vl_dren_command, work, runs):
    # The same pictures through vl-dren's code in this process and through the
    # vl-dren program, taking turns; both write to a file of their own.
    pixels = picture(WIDTH, HEIGHT, 4)
    sources = {"JPEG (quality 95)": os.path.join(work, "large.jpg"), "PNG": os.path.join(work, "large.png")}
    for kind, path in sources.items():
        if not os.path.exists(path):
            Image.fromarray(pixels).save(path, **({"quality": 95} if path.endswith(".jpg") else {}))
    print()
    print(f"{WIDTH} x {HEIGHT} files read, scattered and written, median of {runs} runs taken in turns")
    print("| file | vl-dren program s | scatter_file s | scatter_file / program |")
    print("|---|---:|---:|---:|")
    for kind, path in sources.items():
        extension = os.path.splitext(path)[1]
        program_output = os.path.join(work, f"program{extension}")
        module_output = os.path.join(work, f"module{extension}")
        calls = {
            "program": lambda _: subprocess.run([vl_dren_command, "--quiet", path, program_output], check=True),
            "module": lambda _: vl_dren.scatter_file(path, module_output),
        }
        times = {name: [] for name in calls}
        for _ in range(runs):
            for name, call in calls.items():
                times[name].append(median_seconds(call, 1))
        with open(program_output, "rb") as program_file, open(module_output, "rb") as module_file:
            if program_file.read() != module_file.read():
                raise SystemExit(f"scatter_file and vl-dren wrote different files for {path}")
        program, module = (statistics.median(times[name]) for name in ("program", "module"))
        print(f"| {kind} | {program:.3f} | {module:.3f} | {module / program:.2f} |")


def compare_worker_counts(work, runs):
    inputs = []
    for index in range(BATCH_PICTURES):
        path = os.path.join(work, f"picture-{index:02d}.png")
        if not os.path.exists(path):
            Image.fromarray(picture(BATCH_WIDTH, BATCH_HEIGHT, index)).save(path)
        inputs.append(path)
    output_dir = os.path.join(work, "out")
    os.makedirs(output_dir, exist_ok=True)
    print()
    print(f"{BATCH_PICTURES} PNG pictures of {BATCH_WIDTH} x {BATCH_HEIGHT} scattered in the workers' processes on a "
          f"local cluster (one thread each), median of {runs} batches on a running cluster")
    print("| workers | cluster start s | batch s | pictures/s | one worker's time / this |")
    print("|---:|---:|---:|---:|---:|")
    one = None
    for workers in WORKER_COUNTS:
        start = time.perf_counter()
        with local_cluster(workers) as client:
            started = time.perf_counter() - start
            run_batch(client, inputs[:workers], output_dir)  # warm the workers
            batch = median_seconds(lambda _: check(run_batch(client, inputs, output_dir)), runs)
        one = one or batch
        print(f"| {workers} | {started:.2f} | {batch:.2f} | {BATCH_PICTURES / batch:.1f} | {one / batch:.2f} |")


def check(failures):
    if failures:
        raise SystemExit(f"the batch failed: {failures[:3]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vl_dren")
    parser.add_argument("work")
    parser.add_argument("--runs", type=int, default=9, help="runs of each call, batches on each cluster (default 9)")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    compare_with_pillow(options.runs)
    compare_threads(options.runs)
    compare_files(os.path.abspath(options.vl_dren), options.work, options.runs)
    compare_worker_counts(options.work, options.runs)


if __name__ == "__main__":
    main()
