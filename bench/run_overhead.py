#!/usr/bin/python3
"""Times `sh scripts/run.sh` on a built tree against the bare Wine run of the
same command (wine64 running vl-dren.exe --plugin VL_DREN.dll with the same
arguments and environment), in alternating runs, and prints each median and
their ratio. A benchmark, run by hand after `sh scripts/run.sh` has built the
Windows tree once.
Usage: /usr/bin/python3 bench/run_overhead.py [RUNS]   (BUILD_ROOT as for run.sh)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
runs = int(sys.argv[1]) if len(sys.argv) > 1 else 11
build = os.path.join(root, os.environ.get("BUILD_ROOT", "build"), "windows")
sample = os.path.join(root, "samples", "sample.bmp")

with tempfile.TemporaryDirectory() as scratch:
    output = os.path.join(scratch, "out.bmp")
    arguments = ["-W", "8", sample, output]
    script = ["sh", os.path.join(root, "scripts", "run.sh")] + arguments
    bare = ["/usr/lib/wine/wine64", os.path.join(build, "cli", "vl-dren.exe"), "--plugin",
            os.path.join(build, "plugin", "VL_DREN.dll")] + arguments
    # The environment wine-run.sh gives every Wine process of the tree.
    variables = subprocess.run(["sh", "-c", 'build=$1; . "$2"; env -0', "sh", build,
                                os.path.join(root, "cmake", "wine-vars.sh")], check=True, capture_output=True).stdout
    environment = dict(os.environ, **dict(item.split("=", 1) for item in variables.decode().split("\0") if "=" in item))
    subprocess.run(script, check=True, stdout=subprocess.DEVNULL)  # builds if needed
    load_at_start = os.getloadavg()[0]
    times = {"run.sh": [], "bare wine": []}
    for _ in range(runs):
        for name, command in (("run.sh", script), ("bare wine", bare)):
            started = time.perf_counter()
            # Not captured: a Wine server started here inherits the pipes and
            # would hold them open for seconds after the run.
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
            times[name].append(time.perf_counter() - started)
    load_at_end = os.getloadavg()[0]
    script_median = statistics.median(times["run.sh"])
    bare_median = statistics.median(times["bare wine"])
    print(f"{runs} alternating runs each, load {load_at_start:.1f} at the start, {load_at_end:.1f} at the end")
    print(f"sh scripts/run.sh  median {script_median:.3f} s")
    print(f"bare wine run      median {bare_median:.3f} s")
    print(f"run.sh / bare      {script_median / bare_median:.2f}")
