"""vl-dren where the system refuses what it asks for, for every format it writes:
- a full disk (/dev/full) at the writer: one line, status 1, and (in the sanitizer tree) nothing leaked;
- no thread to be had (prlimit --nproc=1, as nobody when run as root, in a scratch folder of its own):
  the same bytes as with threads, for one picture and a batch; a codec whose library cannot do without
  a thread says so in one line.
Usage: refused_resources.py VL_DREN WORK_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

vl_dren, work = sys.argv[1:]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []

# Formats by --format name; the writers whose library's encoder needs a thread of its own.
FORMATS = ["bmp", "png", "jpeg", "tiff", "webp", "pnm", "gif", "heic", "avif", "jxl"]
NEED_A_THREAD = {"heic", "avif"}

# A scratch folder outside the clone that nobody may use, with its own copy of
# vl-dren: the clone may lie where nobody may not enter.
scratch = tempfile.mkdtemp(prefix="vl-dren-refused-")
os.chmod(scratch, 0o777)
vl_dren = shutil.copy(vl_dren, os.path.join(scratch, "vl-dren"))
os.chmod(vl_dren, 0o755)


def pictures(folder):
    """A camera's JPEG (EXIF larger than a write buffer, as a thumbnail makes it, and a comment: the writers'
    metadata paths) and a 16-colour PNG, which GIF holds."""
    y, x = np.mgrid[0:240, 0:320]
    rgb = np.stack([x * 255 // 319, y * 255 // 239, (x ^ y) & 255], axis=2).astype(np.uint8)
    exif = Image.Exif()
    exif[0x010F] = "Test Camera"
    exif[0x0112] = 1
    exif[0x010E] = "a description " * 600
    Image.fromarray(rgb).save(os.path.join(folder, "camera.jpg"), quality=90, exif=exif, comment=b"a comment")
    Image.fromarray((rgb // 64) * 64).save(os.path.join(folder, "few.png"))
    for name in ("camera.jpg", "few.png"):
        os.chmod(os.path.join(folder, name), 0o644)
    return {fmt: os.path.join(folder, "few.png" if fmt == "gif" else "camera.jpg") for fmt in FORMATS}


def run(arguments, limited=False, environment=None):
    command = [vl_dren, "-q", *arguments]
    if limited:
        command = ["prlimit", "--nproc=1", *command]
        if os.geteuid() == 0:  # root is never refused a process
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=60, env=environment)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(command, None, "", "(did not end within 60 s)")


inputs = pictures(scratch)

for fmt in FORMATS:
    done = run(["--format", fmt, inputs[fmt], "/dev/full"])
    lines = done.stderr.splitlines()
    if done.returncode != 1 or len(lines) != 1 or not lines[0].startswith("vl-dren: /dev/full: "):
        failures.append(f"{fmt} on a full disk: status {done.returncode}, said {done.stderr!r}")

# The leak checker stops the process's threads with one of its own, which the limit refuses.
unchecked = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
for fmt in FORMATS:
    expected = os.path.join(scratch, "threads." + fmt)
    limited = os.path.join(scratch, "one-thread." + fmt)
    if run([inputs[fmt], expected]).returncode != 0:
        failures.append(f"{fmt}: not written with threads")
        continue
    done = run([inputs[fmt], limited], limited=True, environment=unchecked)
    if fmt in NEED_A_THREAD:
        if done.returncode != 1 or len(done.stderr.splitlines()) != 1:
            failures.append(f"{fmt} without threads: status {done.returncode}, said {done.stderr!r}")
    elif done.returncode != 0 or open(limited, "rb").read() != open(expected, "rb").read():
        failures.append(f"{fmt} without threads: status {done.returncode}, said {done.stderr!r}, "
                        "or other bytes than with threads")

# A batch on four jobs, each picture alone on the one thread.
batch = os.path.join(scratch, "batch")
os.mkdir(batch)
os.chmod(batch, 0o777)
names = []
for fmt in ("png", "tiff", "jpeg"):
    names.append(os.path.join(scratch, "threads." + fmt))
done = run(["-j", "4", "--output-dir", batch, *names], limited=True, environment=unchecked)
for name in names:
    again = run([name, os.path.join(scratch, "again-" + os.path.basename(name))])
    written = os.path.join(batch, os.path.basename(name))
    if done.returncode != 0 or again.returncode != 0 or not os.path.exists(written) or \
            open(written, "rb").read() != open(os.path.join(scratch, "again-" + os.path.basename(name)), "rb").read():
        failures.append(f"batch without threads: {os.path.basename(name)}: status {done.returncode}, "
                        f"said {done.stderr!r}")

shutil.rmtree(scratch, ignore_errors=True)
for failure in failures:
    print("refused_resources:", failure, file=sys.stderr)
print(f"refused_resources: {len(FORMATS)} formats on a full disk and on one thread")
sys.exit(1 if failures else 0)
