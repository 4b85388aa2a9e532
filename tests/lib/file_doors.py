"""The C library's two file calls against vl-dren: a camera's JPEG (EXIF with a thumbnail, turned upright
by its orientation) and a BMP, each scattered by the installed library's example from file to file and from
memory to memory, must give vl-dren's bytes, and the final state a pass over that many pixels reaches.
Usage: file_doors.py EXAMPLE VL_DREN LIBRARY SAMPLE_BMP WORK_DIR"""

import ctypes
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

example, vl_dren, library, sample_bmp, work = sys.argv[1:]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def camera_jpeg(path):
    rows = np.linspace(0, 255, 300, dtype=np.uint8)[:, None, None]
    columns = np.linspace(0, 255, 400, dtype=np.uint8)[None, :, None]
    rgb = np.concatenate([rows.repeat(400, 1), columns.repeat(300, 0), (rows ^ columns)], axis=2)
    Image.fromarray(rgb).save(path, "JPEG", quality=90)
    thumbnail = os.path.join(work, "thumb.jpg")
    Image.fromarray(rgb).resize((160, 120)).save(thumbnail, "JPEG", quality=75)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumbnail, "-Orientation#=6",
                    "-Make=Test Camera", path], check=True)
    return path


def pass_state(pixels):
    """The state after one pass of the default spreads from 1 over that many pixels (two draws a pixel,
    whatever they hold)."""
    scatter = ctypes.CDLL(library).vl_dren_scatter
    block = ctypes.create_string_buffer(pixels)
    state = ctypes.c_uint32(1)
    scatter.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_ssize_t, ctypes.c_int32,
                        ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_uint32), ctypes.c_void_p,
                        ctypes.c_void_p]
    assert scatter(block, pixels, 1, pixels, 1, 16, 16, ctypes.byref(state), None, None) == 0
    return state.value


failures = []
for source, extension, fmt in ((camera_jpeg(os.path.join(work, "camera.jpg")), "jpg", "jpeg"),
                               (sample_bmp, "bmp", "bmp")):
    expected = os.path.join(work, "vl-dren." + extension)
    subprocess.run([vl_dren, "-q", source, expected], check=True)
    by_file = os.path.join(work, "file." + extension)
    by_memory = os.path.join(work, "memory." + extension)
    run = subprocess.run([example, source, by_file, by_memory, fmt], capture_output=True, text=True)
    print(run.stdout, end="")
    with Image.open(expected) as picture:
        state = pass_state(picture.width * picture.height)
    wanted = f"file: done, state {state}\nmemory: done, state {state}\n"
    if run.returncode != 0 or run.stdout != wanted:
        failures.append(f"{extension}: the example said {run.stdout!r}{run.stderr!r}, not {wanted!r}")
    for output in (by_file, by_memory):
        if os.path.exists(output) and open(output, "rb").read() != open(expected, "rb").read():
            failures.append(f"{extension}: {os.path.basename(output)} differs from vl-dren's output")
for failure in failures:
    print("file_doors:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
