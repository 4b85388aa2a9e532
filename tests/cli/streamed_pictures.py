"""Pictures taken a band at a time (a named input to a named output, rows read, scattered, written and given back
in order) against the whole way (written to standard output):

- a table of shapes (one row, one column, heights around the band a small --max-memory gives, widths that are no
  multiple of anything), spreads (1 x 1, 32 x 32, 3 x 17) and passes (1, 3), each streaming format: the same bytes;
- a picture too large for a small --max-memory held whole: the whole way refuses it in one line naming the option,
  the band takes it, its bytes those of the whole way under the default limit, its peak memory well below the
  picture's size;
- a progressive JPEG, whose coefficients the decoder holds whole, refused over --max-memory all the same;
- the output's file growing past what the system allows (a file size limit, as a full disk stops a write) in the
  middle of a streamed write: one line naming the output, nothing left beside the input, and the reader stopped
  (the run ends at once, holding a band, not the picture).

Usage: streamed_pictures.py VL_DREN WORK_DIRECTORY
"""
import os
import subprocess
import sys

from table_checks import check, finish

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("streamed_pictures: needs Pillow and numpy from /usr/bin/python3; skipped")
    sys.exit(77)

VL_DREN, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
MIB = 1 << 20
# A band of 2 MiB: rows of about 3000 bytes come some 700 (and the spread and 128 more) at a time.
SMALL_MEMORY = str(8 * MIB)
FORMATS = ["jpg", "png", "tif", "ppm", "bmp"]


def path(name):
    return os.path.join(WORK, name)


def run(arguments):
    """Status, standard output and standard error of one vl-dren run."""
    result = subprocess.run([VL_DREN, "-q", *arguments], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return result.returncode, result.stdout, result.stderr.decode()


# Runs a command in a child of its own and prints that child's peak resident memory: a child of this process
# would count this process's pages too (those of a fork, or the high-water mark a vfork shares). With a size,
# the child's files cannot grow past it: a write there fails with EFBIG.
MEASURE = """import os, resource, signal, sys
limit, command = int(sys.argv[1]), sys.argv[2:]
pid = os.fork()
if pid == 0:
    if limit:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    os.execv(command[0], command)
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024)
"""


def run_measured(arguments, file_limit=0):
    """Status, standard error and peak resident bytes of one vl-dren run."""
    result = subprocess.run(["/usr/bin/python3", "-c", MEASURE, str(file_limit), VL_DREN, "-q", *arguments],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    status, peak = result.stdout.split()
    return int(status), result.stderr.decode(), int(peak)


def read(name):
    with open(name, "rb") as f:
        return f.read()


def picture(width, height, smooth=False):
    if smooth:
        y, x = np.mgrid[0:height, 0:width]
        rgb = np.dstack([x * 255 // max(width, 1), y * 255 // max(height, 1), (x ^ y) & 255]).astype(np.uint8)
    else:
        rgb = np.random.default_rng(width * 7919 + height).integers(0, 256, (height, width, 3), dtype=np.uint8)
    return Image.fromarray(rgb)


def save(image, name):
    if name.endswith(".jpg"):
        image.save(path(name), quality=90)
    elif name.endswith(".tif"):
        image.save(path(name), compression="tiff_lzw")
    else:
        image.save(path(name))


def whole_way(arguments, extension):
    status, output, errors = run(["--format", extension, *arguments, "-"])
    return output if status == 0 else errors


# The band's table.
SHAPES = [(4000, 1), (1, 3000), (1001, 700), (1001, 860), (997, 2500)]
SPREADS = [["-W", "1", "-H", "1"], ["-W", "32", "-H", "32"], ["-W", "3", "-H", "17"]]
for width, height in SHAPES:
    image = picture(width, height)
    for extension in FORMATS:
        name = f"in{width}x{height}.{extension}"
        save(image, name)
        for spreads in SPREADS:
            for passes in ("1", "3"):
                arguments = ["--max-memory", SMALL_MEMORY, *spreads, "-p", passes, path(name)]
                status, _, errors = run([*arguments, path("out." + extension)])
                label = f"{name} {' '.join(spreads)} -p {passes}"
                if check(status == 0, f"{label}: status {status} {errors.strip()}"):
                    check(read(path("out." + extension)) == whole_way(arguments, extension),
                          f"{label}: the whole way's bytes")
        os.remove(path(name))

# Too large for a small limit held whole, taken a band at a time.
WIDTH, HEIGHT = 8000, 5000
held = 3 * WIDTH * HEIGHT
limit = str(held * 2 // 5)
big = picture(WIDTH, HEIGHT, smooth=True)
for extension in FORMATS:
    name = "big." + extension
    save(big, name)
    status, _, errors = run(["--max-memory", limit, "--format", extension, path(name), "-"])
    check(status == 1 and "(--max-memory)" in errors and errors.count("\n") == 1,
          f"{name}: held whole, refused over --max-memory ({errors.strip()!r})")
    status, errors, peak = run_measured(["--max-memory", limit, path(name), path("out." + extension)])
    if check(status == 0, f"{name}: a band at a time, status {status} {errors.strip()}"):
        check(read(path("out." + extension)) == whole_way([path(name)], extension),
              f"{name}: a band at a time, the whole way's bytes")
        check(peak < held // 2, f"{name}: a band at a time in {peak // MIB} MiB, the picture {held // MIB} MiB")
        os.remove(path("out." + extension))

    # The output cannot grow past 1 MiB: the writer fails early, the reader stops.
    before = sorted(os.listdir(WORK))
    status, errors, peak = run_measured([path(name), path("out." + extension)], file_limit=MIB)
    check(status == 1 and errors.startswith(f"vl-dren: {path('out.' + extension)}: ") and errors.count("\n") == 1,
          f"{name}: a write that cannot go on, one line naming the output ({errors.strip()!r})")
    check(sorted(os.listdir(WORK)) == before, f"{name}: a write that cannot go on leaves nothing")
    check(peak < held // 2, f"{name}: a write that cannot go on stops the reader ({peak // MIB} MiB held)")
    os.remove(path(name))

# A progressive JPEG's coefficients are held whole by the decoder, band or not.
big.save(path("progressive.jpg"), quality=90, progressive=True)
status, errors, _ = run_measured(["--max-memory", limit, path("progressive.jpg"), path("out.jpg")])
check(status == 1 and "(--max-memory)" in errors and not os.path.exists(path("out.jpg")),
      f"progressive.jpg: its coefficients over --max-memory, refused ({errors.strip()!r})")

finish("streamed_pictures")
