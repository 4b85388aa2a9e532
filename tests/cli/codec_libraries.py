"""libheif, libjxl and libtiff are opened only by a command that reads or
writes their formats, which the dynamic loader's own report (LD_DEBUG=libs)
tells; and a vl-dren that cannot open them (built with names no library has)
refuses those formats in one line with status 1 while every other format
works as the real vl-dren's does.

Usage: codec_libraries.py VL_DREN VL_DREN_WITHOUT_LIBRARIES SAMPLE_BMP WORK_DIRECTORY
"""
import os
import re
import subprocess
import sys

VL_DREN, WITHOUT, SAMPLE, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
# The libraries by the start of their file names (libjxl_threads is not libjxl).
LIBRARIES = ("libheif.so", "libjxl.so", "libjxl_threads.so", "libtiff.so")
failed = 0


def path(name):
    return os.path.join(WORK, name)


def fail(message):
    global failed
    print("FAILED: " + message)
    failed += 1


def run(program, *arguments, env=None):
    return subprocess.run([program, "-q", *arguments], capture_output=True, text=True, env=env)


def libraries_loaded(status, *arguments):
    """The codec libraries the real vl-dren starts running for a command."""
    result = run(VL_DREN, *arguments, env=dict(os.environ, LD_DEBUG="libs"))
    if result.returncode != status:
        fail(f"vl-dren {' '.join(arguments)}: status {result.returncode}")
    started = {os.path.basename(line.split("calling init:")[1].split()[0])
               for line in result.stderr.splitlines() if "calling init:" in line}
    return {library for library in LIBRARIES if any(name.startswith(library) for name in started)}


# Pictures of every format, made by the real vl-dren from the sample, but
# GIF, which cannot hold the sample's colours: one of 1 x 1 pixel.
for extension in ("png", "jpg", "tiff", "webp", "ppm", "heic", "avif", "jxl"):
    if run(VL_DREN, SAMPLE, path("in." + extension)).returncode != 0:
        sys.exit(f"vl-dren cannot write the sample as {extension}")
with open(path("in.gif"), "wb") as f:
    f.write(b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
            b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
with open(path("words.txt"), "w") as f:
    f.write("not a picture, which every recogniser is shown\n")
os.makedirs(path("batch"), exist_ok=True)

# Each command, its status, and the codec libraries it opens.
LOADS = [
    (["--version"], 0, set()),
    ([SAMPLE, path("out.bmp")], 0, set()),
    ([path("in.jpg"), path("out.jpg")], 0, set()),
    ([path("in.png"), path("out.png")], 0, set()),
    ([path("in.tiff"), path("out.tiff")], 0, {"libtiff.so"}),
    ([path("in.jpg"), path("jpg.tiff")], 0, {"libtiff.so"}),
    ([path("in.webp"), path("out.webp")], 0, set()),
    ([path("in.gif"), path("out.gif")], 0, set()),
    (["--output-dir", path("batch"), path("in.ppm"), path("in.jpg"), path("in.png")], 0, set()),
    ([path("words.txt"), path("words.png")], 1, set()),
    ([path("in.heic"), path("heic.png")], 0, {"libheif.so"}),
    ([SAMPLE, path("out.avif")], 0, {"libheif.so"}),
    ([path("in.jxl"), path("jxl.png")], 0, {"libjxl.so", "libjxl_threads.so"}),
]
for arguments, status, expected in LOADS:
    loaded = libraries_loaded(status, *arguments)
    shown = " ".join(os.path.basename(a) for a in arguments)
    if loaded != expected:
        fail(f"vl-dren {shown} opened {sorted(loaded) or 'none'}, expected {sorted(expected) or 'none'}")
    else:
        print(f"ok {shown}: {' '.join(sorted(loaded)) or 'no codec library'}")

# Without the libraries: HEIF, JPEG XL and TIFF refused, reading and writing.
REFUSALS = [
    (path("in.heic"), "x.png", "cannot read HEIC"),
    (path("in.avif"), "x.png", "cannot read AVIF"),
    (SAMPLE, "x.heic", "cannot write HEIC"),
    (SAMPLE, "x.avif", "cannot write AVIF"),
    (path("in.jxl"), "x.png", "cannot read JPEG XL"),
    (SAMPLE, "x.jxl", "cannot write JPEG XL"),
    (path("in.tiff"), "x.png", "cannot read TIFF"),
    (SAMPLE, "x.tiff", "cannot write TIFF"),
]
for source, output, words in REFUSALS:
    result = run(WITHOUT, source, path(output))
    lines = result.stderr.splitlines()
    pattern = re.escape(words) + r": \S+ could not be loaded \(.+\)$"
    if result.returncode != 1 or len(lines) != 1 or not re.search(pattern, lines[0]):
        fail(f"{os.path.basename(source)} to {output} without the libraries: status {result.returncode}, "
             f"said {result.stderr.strip()!r}")
    elif os.path.exists(path(output)):
        fail(f"{output} was left behind")
    else:
        print(f"ok {os.path.basename(source)} to {output} refused: {lines[0]}")

# Every other format, read and written, as the real vl-dren makes it.
for extension in ("png", "jpg", "webp", "gif", "ppm"):
    outputs = []
    for program, output in ((VL_DREN, "with." + extension), (WITHOUT, "without." + extension)):
        result = run(program, path("in." + extension), path(output))
        if result.returncode != 0:
            fail(f"{os.path.basename(program)} in.{extension}: status {result.returncode}: {result.stderr.strip()}")
            break
        with open(path(output), "rb") as f:
            outputs.append(f.read())
    if len(outputs) == 2 and outputs[0] != outputs[1]:
        fail(f"{extension} without the libraries differs from vl-dren's")
    elif len(outputs) == 2:
        print(f"ok {extension} without the libraries")
sys.exit(1 if failed else 0)
