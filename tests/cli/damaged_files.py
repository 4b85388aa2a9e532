"""vl-dren over damaged files, one table of damage per format: each must be
refused with one line naming the file and the codec's reason, status 1 and no
output; --allow-damaged scatters what could be decoded after a warning line.
Then the layouts that must not be refused (small TIFF tiles) and the pages
that must not be dropped (a TIFF of several pages).

With --wine BUILD_DIR the Windows vl-dren.exe runs under Wine, and only the
small files that declare huge pictures run: the system's decoder must never
see them.

Usage: damaged_files.py VL_DREN WORK_DIRECTORY [--wine BUILD_DIR]
"""
import io
import os
import struct
import subprocess
import sys

from png_chunks import png_chunk
from table_checks import check, finish

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("damaged_files: needs Pillow and numpy from /usr/bin/python3; skipped")
    sys.exit(77)

VL_DREN, WORK = sys.argv[1], sys.argv[2]
WINE = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--wine" else None
HERE = os.path.dirname(os.path.abspath(__file__))
os.makedirs(WORK, exist_ok=True)


def run(*arguments):
    command = [VL_DREN, *arguments]
    if WINE:
        command = ["sh", os.path.join(HERE, "..", "..", "cmake", "wine-run.sh"), WINE] + command
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return result.returncode, result.stderr.replace("\r\n", "\n")


def path(name):
    return os.path.join(WORK, name)


def photo(width=160, height=120):
    """Smooth shapes with some noise, as a photograph has: every 8 x 8 block codes real data."""
    y, x = np.mgrid[0:height, 0:width]
    noise = np.random.default_rng(3).integers(0, 40, (height, width, 3))
    rgb = np.dstack([(x * 255 // width), (y * 255 // height), ((x + y) * 3) % 256]) + noise
    return Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), "RGB")


def encoded(image, kind, **save):
    buffer = io.BytesIO()
    image.save(buffer, format=kind, **save)
    return buffer.getvalue()


def cut(data, sixteenths):
    return data[: len(data) * sixteenths // 16]


def jpeg_scan(data):
    """Where the first scan's entropy-coded data starts."""
    at = data.index(b"\xff\xda")
    return at + 2 + struct.unpack(">H", data[at + 2: at + 4])[0]


def junk_in_scan(data):
    """Bytes overwritten in the middle of the entropy-coded data, with a stray restart marker."""
    at = (jpeg_scan(data) + len(data)) // 2
    return data[:at] + b"\x12\x34\xff\xd3\x56\x78" + data[at + 6:]


def png_bad_text_checksum(data):
    """A tEXt chunk whose checksum does not match: its data is damaged."""
    chunk = png_chunk(b"tEXt", b"Comment\0made by hand")
    chunk = chunk[:-4] + bytes(4)
    return data[:33] + chunk + data[33:]


def damaged_cases():
    """(name, file name, bytes, reason the line must hold)."""
    picture = photo()
    baseline = encoded(picture, "JPEG", quality=90)
    progressive = encoded(picture, "JPEG", quality=90, progressive=True)
    cases = []
    for name, data in (("baseline", baseline), ("progressive", progressive)):
        for sixteenths in (1, 8, 15):
            cases.append((f"JPEG {name} cut at {sixteenths}/16", "cut.jpg", cut(data, sixteenths), "damaged JPEG"))
        cases.append((f"JPEG {name} with junk and a stray marker", "junk.jpg", junk_in_scan(data), "damaged JPEG"))
    png = encoded(picture, "PNG")
    cases.append(("PNG text chunk with a bad checksum", "crc.png", png_bad_text_checksum(png), "damaged PNG"))
    return cases


def check_damaged():
    for name, file_name, data, reason in damaged_cases():
        with open(path(file_name), "wb") as f:
            f.write(data)
        output = path("never.bmp")
        if os.path.exists(output):
            os.remove(output)
        status, errors = run(path(file_name), output)
        lines = errors.splitlines()
        check(status == 1 and len(lines) == 1 and lines[0].startswith(f"vl-dren: {path(file_name)}: ")
              and reason in lines[0] and not os.path.exists(output), f"{name}: status {status}, {errors.strip()!r}")


def check_allow_damaged():
    # Where --allow-damaged helps the refusal says so, and where it cannot (no reader goes past a PNG's end) the
    # line given it says that instead.
    for kind, extension in (("JPEG", "jpg"), ("PNG", "png")):
        with open(path("half." + extension), "wb") as f:
            f.write(cut(encoded(photo(), kind, **({"quality": 90} if kind == "JPEG" else {})), 8))
    cases = [  # arguments, status, what the one line holds, what it must not
        ([path("half.jpg")], 1, "(--allow-damaged scatters what could be decoded)", "cannot help"),
        ([path("half.png")], 1, "truncated", "--allow-damaged"),
        (["--allow-damaged", path("half.png")], 1, "(--allow-damaged cannot help: ", "scatters"),
        (["--allow-damaged", path("half.jpg")], 0, "warning: damaged JPEG", "(--allow-damaged"),
    ]
    for arguments, expected, said, unsaid in cases:
        if os.path.exists(path("half.bmp")):
            os.remove(path("half.bmp"))
        status, errors = run(*arguments, path("half.bmp"))
        lines = errors.splitlines()
        check(status == expected and len(lines) == 1 and said in lines[0] and unsaid not in lines[0] and
              os.path.exists(path("half.bmp")) == (expected == 0), f"{arguments}: status {status}, {errors.strip()!r}")
    # What could be decoded of the JPEG is there: the top rows are the photograph's, not grey.
    if os.path.exists(path("half.bmp")):
        top = np.asarray(Image.open(path("half.bmp")))[:8].astype(int)
        check(top.std() > 20, f"--allow-damaged: the decoded rows are there (spread {top.std():.1f})")


def tiled_tiff(image, tile):
    """An uncompressed RGB TIFF of tile x tile tiles, written by hand (Pillow writes no tiles)."""
    rgb = np.asarray(image)
    height, width, _ = rgb.shape
    across, down = -(-width // tile), -(-height // tile)
    tiles = []
    for ty in range(down):
        for tx in range(across):
            block = np.zeros((tile, tile, 3), np.uint8)
            part = rgb[ty * tile:(ty + 1) * tile, tx * tile:(tx + 1) * tile]
            block[:part.shape[0], :part.shape[1]] = part
            tiles.append(block.tobytes())
    count = len(tiles)
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
               (277, 3, 1, 3), (284, 3, 1, 1), (322, 3, 1, tile), (323, 3, 1, tile), (324, 4, count, None),
               (325, 4, count, None)]
    directory_size = 2 + 12 * len(entries) + 4
    bits_at = 8 + directory_size
    offsets_at = bits_at + 6
    counts_at = offsets_at + 4 * count
    data_at = counts_at + 4 * count
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, kind, number, value in entries:
        if tag == 258:
            value = bits_at
        elif tag == 324:
            value = offsets_at
        elif tag == 325:
            value = counts_at
        packed = struct.pack("<HI", value, 0)[:4] if kind == 3 and number == 1 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, number) + packed
    out += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8)
    out += b"".join(struct.pack("<I", data_at + i * len(tiles[0])) for i in range(count))
    out += b"".join(struct.pack("<I", len(t)) for t in tiles)
    return out + b"".join(tiles)


def check_small_tiles():
    picture = photo(50, 37)
    picture.save(path("strips.bmp"))
    status, errors = run(path("strips.bmp"), path("from-strips.bmp"))
    check(status == 0, f"reference from strips: {errors.strip()}")
    expected = np.asarray(Image.open(path("from-strips.bmp")).convert("RGB"))
    for tile in (8, 16):  # 192 and 768 bytes a tile
        with open(path("tiled.tif"), "wb") as f:
            f.write(tiled_tiff(picture, tile))
        status, errors = run(path("tiled.tif"), path("from-tiles.bmp"))
        same = status == 0 and np.array_equal(np.asarray(Image.open(path("from-tiles.bmp")).convert("RGB")), expected)
        check(same, f"TIFF of {tile} x {tile} uncompressed tiles: status {status}, {errors.strip()!r}")


def check_pages():
    pages = [photo(40, 30), photo(30, 40), photo(20, 20)]
    for count in (2, 3):
        pages[0].save(path("pages.tif"), "TIFF", save_all=True, append_images=pages[1:count])
        status, errors = run(path("pages.tif"), path("never.tif"))
        lost = "page 2" if count == 2 else "pages 2 to 3"
        check(status == 1 and f"a TIFF of {count} pages" in errors and f"{lost} would be lost" in errors
              and not os.path.exists(path("never.tif")), f"TIFF of {count} pages: status {status}, {errors.strip()!r}")


def claiming(data, width, height):
    """The JPEG with its frame header claiming width x height."""
    frame = data.index(b"\xff\xc0")
    return data[:frame + 5] + struct.pack(">HH", height, width) + data[frame + 9:]


def check_bombs():
    small = encoded(photo(16, 16), "JPEG", quality=50)
    big = encoded(photo(), "JPEG", quality=90)
    comment = b"\xff\xfe" + struct.pack(">H", 65535) + b"c" * 65533
    cases = [
        ("JPEG claiming 65500 x 65500", claiming(small, 65500, 65500), "too large"),
        ("JPEG of 10000 x 10000 in a few KB", claiming(big, 10000, 10000), "cannot fit"),
        ("JPEG of 10000 x 10000 behind three comments", claiming(big, 10000, 10000)[:2] + comment * 3
         + claiming(big, 10000, 10000)[2:], "cannot fit"),
    ]
    for name, data, reason in cases:
        with open(path("bomb.jpg"), "wb") as f:
            f.write(data)
        status, errors = run(path("bomb.jpg"), path("never.bmp"))
        lines = errors.splitlines()
        check(status == 1 and len(lines) == 1 and reason in errors and not os.path.exists(path("never.bmp")),
              f"{name} ({len(data)} bytes): status {status}, {errors.strip()!r}")


check_bombs()
if not WINE:
    check_damaged()
    check_allow_damaged()
    check_small_tiles()
    check_pages()
finish("damaged_files")
