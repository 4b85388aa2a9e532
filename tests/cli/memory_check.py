"""Memory checks of the native vl-dren: clean under valgrind's memcheck, and peak memory about one picture.

Usage: memory_check.py valgrind|peak|tiny|stream VL_DREN SAMPLE_BMP WORK_DIR

  valgrind  the sample and PNG pictures (read, written, refused) under memcheck: no error, no leak
  peak      a 4000 x 3000 picture, BMP and PNG: the 34 MiB block and a small constant over what vl-dren --help takes
  tiny      files of a few dozen bytes that declare huge pictures or chunks: refused, in a few MiB more
            than vl-dren --help takes
  stream    a pipe of more bytes than any picture: refused, holding little more than the stream's cap
"""

import os
import shutil
import struct
import subprocess
import sys
import zlib
from png_chunks import png_chunk

SKIPPED = 77
MIB = 1024 * 1024


def png_file(width, height, colour_type, rows, extra_chunks=b""):
    """A PNG with 8-bit samples; rows are the raw filtered rows, or None for no IDAT at all."""
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    body = png_chunk(b"IHDR", header) + extra_chunks
    if rows is not None:
        body += png_chunk(b"IDAT", zlib.compress(rows, 9))
    return b"\x89PNG\r\n\x1a\n" + body + png_chunk(b"IEND", b"")


def bmp_header(width, height):
    stride = (24 * width + 31) // 32 * 4
    pixel_bytes = stride * height & 0xFFFFFFFF  # a huge header's size fields wrap, as a careless writer's would
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, pixel_bytes, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", (54 + pixel_bytes) & 0xFFFFFFFF, 0, 0, 54) + info, stride


def write_big_bmp(path, width, height):
    header, stride = bmp_header(width, height)
    row = bytes((x * 7) & 0xFF for x in range(stride))
    with open(path, "wb") as out:
        out.write(header)
        for _ in range(height):
            out.write(row)


def run(command, **kwargs):
    """Runs a command; returns its status, its stderr and its peak resident memory in bytes."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, errors, usage.ru_maxrss * 1024


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, condition, message):
        print(("ok: " if condition else "FAILED: ") + message)
        if not condition:
            self.failures += 1


def check_valgrind(vl_dren, sample, work, checks):
    if shutil.which("valgrind") is None:
        print("valgrind is not installed (scripts/setup.sh installs it); skipped")
        return SKIPPED
    rgba = png_file(37, 23, 6, b"".join(b"\0" + bytes((x * 11 + y) & 0xFF for x in range(4 * 37)) for y in range(23)))
    files = {
        "rgba.png": rgba,
        "huge-header.bmp": bmp_header(100000, 100000)[0][:54] + bytes(6),
        "cut.png": rgba[: len(rgba) // 2],
    }
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as out:
            out.write(data)
    memcheck = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
                "--errors-for-leak-kinds=definite,indirect", "--quiet"]
    # Each run: arguments, and the status vl-dren itself must give.
    runs = [
        ([sample, "out.bmp"], 0),
        ([sample, "--width", "3", "--height", "32", "--passes", "2", "out.png"], 0),
        (["out.png", "again.png"], 0),
        (["rgba.png", "rgba-out.png"], 0),
        (["rgba.png", "rgba-out.bmp"], 0),  # a translucent picture becomes a 32-bit BMP
        (["huge-header.bmp", "never.bmp"], 1),
        (["cut.png", "never.png"], 1),
    ]
    for arguments, expected in runs:
        status, errors, _ = run(memcheck + [vl_dren] + arguments, cwd=work)
        checks.expect(status == expected, f"memcheck over vl-dren {' '.join(arguments)}: status {status}"
                      + ("" if status != 99 else " (memcheck found errors)") + (f"\n{errors}" if status != expected else ""))
    return 0


def check_peak(vl_dren, work, checks):
    width, height = 4000, 3000
    block = 40 + (24 * width + 31) // 32 * 4 * height
    # Above what the program and its codec libraries take before any picture: the block and a small constant.
    _, _, baseline = run([vl_dren, "--help"])
    limit = baseline + block + 6 * MIB
    big = os.path.join(work, "big.bmp")
    write_big_bmp(big, width, height)
    # The BMP read and written, then the same picture through the PNG reader and writer.
    for source, target in (("big.bmp", "big-out.bmp"), ("big.bmp", "big.png"), ("big.png", "big-out.png")):
        status, errors, peak = run([vl_dren, source, target], cwd=work)
        checks.expect(status == 0, f"vl-dren {source} {target}: status {status} {errors.strip()}")
        checks.expect(peak <= limit, f"vl-dren {source} {target}: peak {peak / MIB:.1f} MiB for a "
                      f"{block / MIB:.1f} MiB block (at most {limit / MIB:.0f} MiB)")
    return 0


def padded_jpeg(vl_dren, work, width, height):
    """A real small JPEG whose frame header claims width x height, behind three full comment segments: a
    file large enough for the picture, were comments pixel data."""
    sample = os.path.join(work, "padded-source.bmp")
    with open(sample, "wb") as out:
        out.write(bmp_header(64, 64)[0] + bytes(range(256)) * (64 * 64 * 3 // 256))
    subprocess.run([vl_dren, sample, os.path.join(work, "padded-source.jpg")], check=True)
    with open(os.path.join(work, "padded-source.jpg"), "rb") as source:
        data = source.read()
    frame = data.index(b"\xff\xc0")
    data = data[:frame + 5] + struct.pack(">HH", height, width) + data[frame + 9:]
    comment = b"\xff\xfe" + struct.pack(">H", 65535) + b"c" * 65533
    return data[:2] + comment * 3 + data[2:]


def check_tiny(vl_dren, work, checks):
    # What the program and its libraries take before any picture, and a little more.
    _, _, baseline = run([vl_dren, "--help"])
    limit = baseline + 8 * MIB
    huge_bmp = bmp_header(100000, 100000)[0][:54] + bytes(6)
    tall_bmp = bmp_header(16000, 16000)[0][:54] + bytes(6)
    one_pixel_header = png_file(1, 1, 2, None)[:-12]  # signature and IHDR
    files = {
        "100000x100000-in-60-bytes.bmp": huge_bmp,
        "16000x16000-in-60-bytes.bmp": tall_bmp,
        "16000x16000-header-only.png": png_file(16000, 16000, 2, None),
        "100000x100000-header-only.png": png_file(100000, 100000, 2, None),
        # A chunk whose length field claims 2 GB that the file does not hold.
        "chunk-declaring-2-gigabytes.png": one_pixel_header + struct.pack(">I", 0x7FFFFFFF) + b"sPLT",
        "text-chunk-declaring-1-gigabyte.png": one_pixel_header + struct.pack(">I", 1 << 30) + b"tEXt",
        # Within every limit, in a file large enough for it only if its comments were pixel data.
        "10000x10000-behind-comments.jpg": padded_jpeg(vl_dren, work, 10000, 10000),
    }
    for name, data in files.items():
        path = os.path.join(work, name)
        with open(path, "wb") as out:
            out.write(data)
        output = os.path.join(work, "never-" + name)
        status, errors, peak = run([vl_dren, path, output])
        lines = errors.splitlines()
        checks.expect(status == 1 and len(lines) == 1 and lines[0].startswith(f"vl-dren: {path}: "),
                      f"{name} ({len(data)} bytes): status {status}, {errors.strip()!r}")
        checks.expect(not os.path.exists(output), f"{name}: no output file")
        checks.expect(peak <= limit, f"{name}: peak {peak / MIB:.1f} MiB (at most {limit / MIB:.0f} MiB)")
    return 0


def check_stream(vl_dren, work, checks):
    cap = 8 * (1 << 28) + 64 * MIB  # what vl-dren reads of a stream before it refuses it
    process = subprocess.Popen([vl_dren, "-", os.path.join(work, "never.bmp")], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    block = bytes(MIB)
    try:
        for _ in range(cap // MIB + 64):
            process.stdin.write(block)
    except BrokenPipeError:
        pass  # refused once the cap was read
    process.stdin.close()
    errors = process.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    peak = usage.ru_maxrss * 1024
    checks.expect(os.waitstatus_to_exitcode(status) == 1 and "too large" in errors,
                  f"a stream past the cap: status {os.waitstatus_to_exitcode(status)}, {errors.strip()!r}")
    checks.expect(peak <= cap + 64 * MIB, f"a stream past the cap: peak {peak / MIB:.0f} MiB "
                  f"(at most {(cap + 64 * MIB) / MIB:.0f} MiB, the cap and a little)")
    return 0


def main(arguments):
    if len(arguments) != 4 or arguments[0] not in ("valgrind", "peak", "tiny", "stream"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, vl_dren, sample, work = arguments
    vl_dren, sample = os.path.abspath(vl_dren), os.path.abspath(sample)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checks = Checks()
    if mode == "valgrind":
        result = check_valgrind(vl_dren, sample, work, checks)
    elif mode == "peak":
        result = check_peak(vl_dren, work, checks)
    elif mode == "stream":
        result = check_stream(vl_dren, work, checks)
    else:
        result = check_tiny(vl_dren, work, checks)
    if result == SKIPPED:
        return SKIPPED
    if checks.failures == 0:
        shutil.rmtree(work)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
