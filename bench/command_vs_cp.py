#!/usr/bin/python3
"""Whole vl-dren commands beside cp copying the same file, in one run.

Times a 4000 x 3000 BMP-to-BMP vl-dren run (one thread per processor, and
one thread; into a named file, which vl-dren writes to a temporary file,
flushes to the disk and renames, and into standard output redirected to the
file, written straight through like cp's; with --flush replaced, which
does not wait for the disk before giving a new name) and `cp` of the same
file, alternating, each replacing the output the run before left (as
repeated runs do) and each writing a new file; prints the medians and their
ratios to cp, with the load (/proc/loadavg) before and after. An earlier
build named third runs beside them, for a before and after in one run. Then takes one vl-dren run apart by its system calls (strace):
start-up, reading, the pass, writing, flushing, renaming, exit.

A benchmark, run by hand:
    /usr/bin/python3 bench/command_vs_cp.py build/native/cli/vl-dren [RUNS [EARLIER_VL_DREN]]
"""
import os
import re
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 4000, 3000


def write_bmp(path):
    stride = (24 * WIDTH + 31) // 32 * 4
    pixels = os.urandom(stride * HEIGHT)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def timed(command):
    """Wall seconds and minor page faults of one run; a command whose output
    is "-" writes into the file after ">" (its last word), as a shell would."""
    start = time.perf_counter()
    if len(command) > 2 and command[-2] == ">":
        with open(command[-1], "wb") as out:
            process = subprocess.Popen(command[:-2], stdout=out, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(process.pid, 0)
    else:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return elapsed, usage.ru_minflt


def load():
    with open("/proc/loadavg") as f:
        return f.read().strip()


def side_by_side(commands, runs, fresh_outputs):
    times = {name: [] for name in commands}
    faults = {name: [] for name in commands}
    for name, command in commands.items():
        timed(command)  # warm-up: the input in the page cache, the program loaded
    for _ in range(runs):
        for name, command in commands.items():
            if fresh_outputs:
                os.remove(command[-1])
                os.sync()  # the removal's freeing done before the clock starts
            elapsed, minor = timed(command)
            times[name].append(elapsed)
            faults[name].append(minor)
    return times, faults


def breakdown(vl_dren, source, target, threads):
    """One run's phases, in ms, from the system calls' time stamps."""
    log = target + ".strace"
    start = time.perf_counter()
    subprocess.run(["strace", "-f", "-ttt", "-T", "-o", log, "-e",
                    "trace=execve,openat,read,write,close,fsync,fdatasync,sync_file_range,rename,renameat,renameat2,"
                    "exit_group",
                    vl_dren, "--threads", str(threads), source, target], check=True)
    total = (time.perf_counter() - start) * 1000
    calls = []
    with open(log) as f:
        for line in f:
            m = re.match(r"(?:\d+\s+)?(\d+\.\d+) (\w+)\((.*?)\)\s+= .*?(?:<(\d+\.\d+)>)?$", line.strip())
            if m:
                calls.append((float(m.group(1)), m.group(2), m.group(3), float(m.group(4) or 0)))
    os.remove(log)
    begin = calls[0][0]
    source_open = next(c for c in calls if c[1] == "openat" and os.path.basename(source) in c[2])
    big_reads = [c for c in calls if c[1] == "read" and c[0] >= source_open[0] and c[3] > 0.0005]
    temp_open = next(c for c in calls if c[1] == "openat" and ".tmp" in c[2])
    big_writes = [c for c in calls if c[1] == "write" and c[0] >= temp_open[0] and c[3] > 0.0005]
    rename = next(c for c in calls if c[1].startswith("rename"))
    flush = next((c for c in calls if c[1] in ("fsync", "fdatasync")), None)
    end = calls[-1][0]
    read_end = big_reads[-1][0] + big_reads[-1][3] if big_reads else source_open[0]
    write_end = big_writes[-1][0] + big_writes[-1][3] if big_writes else temp_open[0]
    return {
        "start-up (exec to opening the input)": (source_open[0] - begin) * 1000,
        "read (headers, allocation, pixel rows)": (read_end - source_open[0]) * 1000,
        "pass (and closing the input)": (temp_open[0] - read_end) * 1000,
        "write": (write_end - temp_open[0]) * 1000,
        "flush to the disk, close and rename": (rename[0] + rename[3] - write_end) * 1000,
        "  of which the flush": flush[3] * 1000 if flush else 0.0,
        "  of which rename": rename[3] * 1000,
        "exit": (end - rename[0] - rename[3]) * 1000,
        "whole (outside strace)": total,
    }


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vl_dren = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    work = tempfile.mkdtemp(prefix="vl-dren-bench-", dir=os.path.dirname(vl_dren))
    try:
        source = os.path.join(work, "picture.bmp")
        write_bmp(source)
        commands = {
            "cp": ["cp", source, os.path.join(work, "copy.bmp")],
            "vl-dren": [vl_dren, source, os.path.join(work, "all.bmp")],
            "vl-dren --threads 1": [vl_dren, "--threads", "1", source, os.path.join(work, "one.bmp")],
            "vl-dren --flush replaced": [vl_dren, "--flush", "replaced", source, os.path.join(work, "unflushed.bmp")],
            "vl-dren IN - > OUT": [vl_dren, "-q", source, "-", ">", os.path.join(work, "piped.bmp")],
            "vl-dren -t1 IN - > OUT": [vl_dren, "-q", "-t1", source, "-", ">", os.path.join(work, "piped-one.bmp")],
        }
        if len(sys.argv) > 3:
            commands["earlier vl-dren"] = [os.path.abspath(sys.argv[3]), source, os.path.join(work, "earlier.bmp")]
        size = os.path.getsize(source) / 1e6
        print(f"{WIDTH} x {HEIGHT} BMP, {size:.1f} MB, {os.cpu_count()} processors, median of {runs} runs, "
              f"in {work}")
        for fresh in (False, True):
            load_before = load()
            times, faults = side_by_side(commands, runs, fresh)
            base = statistics.median(times["cp"])
            print("\n" + ("output written anew (removed and synced before each run)" if fresh
                          else "output replaced (left by the run before)"))
            print(f"{'command':26} {'median ms':>10} {'/ cp':>6} {'minor faults':>13}")
            for name in commands:
                median = statistics.median(times[name])
                print(f"{name:26} {median * 1000:10.1f} {median / base:6.2f} {statistics.median(faults[name]):13.0f}")
            print(f"load before: {load_before}; after: {load()}")
        for threads in (0, 1):
            print(f"\nvl-dren --threads {threads}, one run by its system calls (ms):")
            for phase, ms in breakdown(vl_dren, source, os.path.join(work, "traced.bmp"), threads).items():
                print(f"  {phase:40} {ms:7.1f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
