"""vl-dren over damaged files, one table of damage per format: each must be
refused with one line naming the file and the codec's reason, status 1 and no
output; --allow-damaged scatters what could be decoded after a warning line.
Then the layouts that must not be refused (small TIFF tiles).

Both builds: small files that declare huge pictures, and one table of what
the Windows build must read or refuse as the native one does, word for word
(TIFF pages never dropped, tiles far beyond the picture, PNG pixel data past
the picture), before the system's decoder sees them. With --wine BUILD_DIR
the Windows vl-dren.exe runs them under Wine.

Usage: damaged_files.py VL_DREN WORK_DIRECTORY [--wine BUILD_DIR]
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zlib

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
    # libjxl prints its own complaints to standard error: none may show.
    with open(path("photo.png"), "wb") as f:
        f.write(png)
    made = not WINE and shutil.which("cjxl") is not None and subprocess.run(
        ["cjxl", path("photo.png"), path("photo.jxl")], capture_output=True).returncode == 0
    if made:
        with open(path("photo.jxl"), "rb") as f:
            jxl = f.read()
        scrambled = jxl[:5] + bytes(b ^ 0x5A for b in jxl[5:40]) + jxl[40:]
        for name, data in (("cut at 4/16", cut(jxl, 4)), ("with a scrambled header", scrambled)):
            cases.append((f"JPEG XL {name}", "bad.jxl", data, "JPEG XL"))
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


def tiff_by_hand(pages):
    """A little-endian TIFF, one directory a page; each page is (entries, data), the entries (tag, type, values)
    in the order of their tags, where a value DATA stands for where the page's data lies."""
    out = bytearray(b"II*\0" + bytes(4))
    link = 4
    for entries, data in pages:
        data_at = len(out)
        out += data + b"\0" * (len(data) % 2)
        packed = {tag: struct.pack("<" + ("I" if kind == 4 else "H") * len(values),
                                   *[data_at if v is DATA else v for v in values]) for tag, kind, values in entries}
        outside = {}
        for tag, values in packed.items():
            if len(values) > 4:
                outside[tag] = len(out)
                out += values
        struct.pack_into("<I", out, link, len(out))
        out += struct.pack("<H", len(entries))
        for tag, kind, values in entries:
            value = struct.pack("<I", outside[tag]) if tag in outside else packed[tag].ljust(4, b"\0")
            out += struct.pack("<HHI", tag, kind, len(values)) + value
        link = len(out)
        out += bytes(4)
    return bytes(out)


DATA = object()


def rgb_page(width, height, subfile_type=0, tile=None):
    """An 8-bit RGB page: one uncompressed strip, or one deflated tile of tile x tile pixels."""
    entries = [(254, 4, [subfile_type]), (256, 3, [width]), (257, 3, [height]), (258, 3, [8, 8, 8])]
    if tile is None:
        data = bytes(range(256)) * (width * height * 3 // 256) + bytes(width * height * 3 % 256)
        return entries + [(259, 3, [1]), (262, 3, [2]), (273, 4, [DATA]), (277, 3, [3]), (278, 3, [height]),
                          (279, 4, [len(data)])], data
    data = zlib.compress(bytes(3 * min(tile, 1024) ** 2))
    return entries + [(259, 3, [8]), (262, 3, [2]), (277, 3, [3]), (322, 4, [tile]), (323, 4, [tile]),
                      (324, 4, [DATA]), (325, 4, [len(data)])], data


def png_by_hand(width, height, bit_depth, colour_type, interlaced, extra=0):
    """A black PNG whose pixel data inflates to its rows and extra bytes more; interlaced, each pass's rows."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    sizes = [(-(-(width - x) // dx), -(-(height - y) // dy)) for x, y, dx, dy in passes] if interlaced else [
        (width, height)]
    raw = sum(((w * channels * bit_depth + 7) // 8 + 1) * h for w, h in sizes if w > 0 and h > 0)
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 1 if interlaced else 0)
    palette = png_chunk(b"PLTE", bytes(6)) if colour_type == 3 else b""
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + palette
            + png_chunk(b"IDAT", zlib.compress(bytes(raw + extra))) + png_chunk(b"IEND", b""))


def gif_on_small_screen():
    """A still GIF whose one 16 x 16 frame sits on an 8 x 8 screen."""
    data = bytearray(encoded(Image.new("P", (16, 16)), "GIF"))
    data[6:10] = struct.pack("<HH", 8, 8)
    return bytes(data)


def same_refusals():
    """(name, file name, bytes, the reason natively, under Wine): None where the picture is scattered. Both builds
    read or refuse each alike, word for word, from the file's own structure."""
    pages = [photo(40, 30), photo(30, 40), photo(20, 20)]
    two, three = (encoded(pages[0], "TIFF", save_all=True, append_images=pages[1:count]) for count in (2, 3))
    lost = "only the first is scattered, so {} would be lost; split it into one file per page first"
    damaged = "damaged PNG: IDAT: Too much image data (--allow-damaged scatters what could be decoded)"
    larger = "a GIF picture larger than its screen is not read by this build of vl-dren"
    cases = [
        ("TIFF of 2 pages", "pages.tif", two, "a TIFF of 2 pages: " + lost.format("page 2")),
        ("TIFF of 3 pages", "pages.tif", three, "a TIFF of 3 pages: " + lost.format("pages 2 to 3")),
        ("TIFF of 200 pages", "pages.tif", tiff_by_hand([rgb_page(4, 4)] * 200),
         "a TIFF of 200 pages: " + lost.format("pages 2 to 200")),
        ("TIFF whose second page is its thumbnail", "thumbnail.tif", tiff_by_hand([rgb_page(32, 16), rgb_page(8, 4, 1)]),
         None),
        ("TIFF whose second directory has no pixel data, a third after it", "unreadable.tif",
         tiff_by_hand([rgb_page(16, 16), ([e for e in rgb_page(8, 8)[0] if e[0] not in (273, 279)], b""),
                       rgb_page(8, 8)]), None),
        ("TIFF whose one tile claims 32768 x 32768 on 16 x 16", "tile.tif",
         tiff_by_hand([rgb_page(16, 16, tile=32768)]), "truncated or invalid TIFF data"),
        ("TIFF of one 16 x 16 tile on 10 x 10", "tile.tif", tiff_by_hand([rgb_page(10, 10, tile=16)]), None),
        ("PNG interlaced, 13 x 7 RGB", "interlaced.png", png_by_hand(13, 7, 8, 2, True), None),
        ("PNG interlaced, 5 x 3 1-bit palette", "interlaced.png", png_by_hand(5, 3, 1, 3, True), None),
        ("PNG interlaced, 5 x 3 1-bit palette, a byte past its rows", "extra.png", png_by_hand(5, 3, 1, 3, True, 1),
         damaged),
        ("PNG of 16 x 16 with 1 MB past its rows", "extra.png", png_by_hand(16, 16, 8, 6, False, 1 << 20), damaged),
    ]
    return [(name, file_name, data, reason, reason) for name, file_name, data, reason in cases] + [
        ("GIF frame larger than its screen", "large.gif", gif_on_small_screen(), None, larger)]


def check_same_refusals():
    """Each case to an output, and each refused one again with --in-place, which must leave it as it was."""
    for name, file_name, data, native, windows in same_refusals():
        reason = windows if WINE else native
        with open(path(file_name), "wb") as f:
            f.write(data)
        output = path("alike.bmp")
        if os.path.exists(output):
            os.remove(output)
        status, errors = run(path(file_name), output)
        if reason is None:
            check(status == 0 and errors == "" and os.path.exists(output), f"{name}: status {status}, {errors!r}")
            continue
        line = f"vl-dren: {path(file_name)}: {reason}\n"
        check(status == 1 and errors == line and not os.path.exists(output), f"{name}: status {status}, {errors!r}")
        status, errors = run("--in-place", path(file_name))
        with open(path(file_name), "rb") as f:
            kept = f.read() == data
        check(status == 1 and errors == line and kept, f"{name}, --in-place: status {status}, {errors!r}, kept {kept}")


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
check_same_refusals()
if not WINE:
    check_damaged()
    check_allow_damaged()
    check_small_tiles()
finish("damaged_files")
