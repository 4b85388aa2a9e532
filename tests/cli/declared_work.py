"""Small files whose headers declare much work within the limits, made here: animations whose frames are larger
than their screen or sit on a huge one, and HEIF grids of grids. Each is refused in one line or read with peak
memory about one canvas over what vl-dren --help takes, in under 5 s.

Usage: declared_work.py VL_DREN WORK_DIRECTORY
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import time

from table_checks import check, finish

try:
    from PIL import Image
except ImportError:
    print("declared_work: needs Pillow from /usr/bin/python3; skipped")
    sys.exit(77)

VL_DREN, WORK = os.path.abspath(sys.argv[1]), sys.argv[2]
MIB = 1024 * 1024
SIDE = 6000  # a screen or canvas of SIDE x SIDE RGBA pixels: 137 MiB
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)


def path(name):
    return os.path.join(WORK, name)


def run(*arguments):
    """Status, stderr, peak resident bytes and seconds of a vl-dren run."""
    start = time.monotonic()
    process = subprocess.Popen([VL_DREN, *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    errors = process.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    return os.waitstatus_to_exitcode(status), errors, usage.ru_maxrss * 1024, time.monotonic() - start


def lzw_zeros(count, min_size=2):
    """GIF picture data of count zero indices, each code as long as the code table allows."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    width, bits, value, out = min_size + 1, 0, 0, bytearray()

    def emit(code):
        nonlocal bits, value
        value |= code << bits
        bits += width
        while bits >= 8:
            out.append(value & 255)
            value >>= 8
            bits -= 8

    emit(clear)
    running, longest, left = end + 1, 1, count
    while left:
        k = min(longest, left)
        emit(0 if k == 1 else end + k - 1)  # the run of k zeros
        left -= k
        if running >= 4095:
            emit(clear)
            width, running, longest = min_size + 1, end + 1, 1
            continue
        if running >= 1 << width and width < 12:
            width += 1
        running += 1
        longest += k == longest
    emit(end)
    if bits:
        out.append(value & 255)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + out[i:i + 255] for i in range(0, len(out), 255))
    return bytes([min_size]) + blocks + b"\0"


def gif(screen, frames):
    """A GIF of a screen (width, height) and frames (left, top, width, height), each all black."""
    data = b"GIF89a" + struct.pack("<HHBBB", *screen, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for frame in frames:
        data += b"\x21\xf9\x04\x00\x0a\x00\x00\x00\x2c" + struct.pack("<HHHHB", *frame, 0) + lzw_zeros(frame[2] * frame[3])
    return data + b";"


def riff_chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + b"\0" * (len(body) & 1)


def vp8l(width, height):
    """A lossless bitstream of width x height pixels of one colour: a one-pixel picture's, whose codes each hold
    one symbol and so take no bits a pixel, with its header's size changed."""
    buffer = io.BytesIO()
    Image.new("RGB", (1, 1), (200, 30, 60)).save(buffer, "WEBP", lossless=True, method=0)
    data = buffer.getvalue()
    at = data.index(b"VP8L") + 8
    body = bytearray(data[at:at + struct.unpack("<I", data[at - 4:at])[0]])
    bits = int.from_bytes(body[1:5], "little") & ~((1 << 28) - 1) | (width - 1) | (height - 1) << 14
    body[1:5] = bits.to_bytes(4, "little")
    return bytes(body)


def animated_webp(canvas, frames, loop=0):
    """An animated WebP of a canvas (width, height) and frames (width, height) at its corner, 100 ms each."""
    body = riff_chunk(b"VP8X", struct.pack("<I", 0x12) + b"".join((v - 1).to_bytes(3, "little") for v in canvas))
    body += riff_chunk(b"ANIM", struct.pack("<IH", 0, loop))
    for width, height in frames:
        header = b"".join(v.to_bytes(3, "little") for v in (0, 0, width - 1, height - 1, 100)) + b"\0"
        body += riff_chunk(b"ANMF", header + riff_chunk(b"VP8L", vp8l(width, height)))
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body


def webp_animation_chunks(data):
    """The loop count and each frame's duration of an animated WebP; None for a still."""
    at, loop, durations = 12, None, []
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"ANIM":
            loop = struct.unpack("<H", data[at + 12:at + 14])[0]
        elif tag == b"ANMF":
            durations.append(int.from_bytes(data[at + 20:at + 23], "little"))
        at += 8 + size + (size & 1)
    return None if loop is None else (loop, durations)


def check_alike_frames():
    """Frames all alike, which libwebp's encoder joins into one: still an animation, its loop and whole time kept,
    every frame read in turn (not looked up from the first), in time that grows with the frames: ten times the
    frames may take ten times as long, not a hundred (told side by side, as the machine's load allows)."""
    seconds = {}
    for count in (3000, 30000):
        data = animated_webp((4, 4), [(4, 4)] * count, loop=3)
        with open(path("alike.webp"), "wb") as out:
            out.write(data)
        status, errors, _, seconds[count] = run(path("alike.webp"), path("alike-out.webp"))
        written = webp_animation_chunks(open(path("alike-out.webp"), "rb").read()) if status == 0 else None
        check(status == 0 and written is not None and written[0] == 3 and sum(written[1]) == 100 * count,
              f"{count} alike WebP frames: status {status} {errors.strip()!r}, written as "
              f"{'a still' if written is None else f'loop {written[0]}, {len(written[1])} frames of {sum(written[1])} ms'}")
    check(seconds[30000] < 30 * seconds[3000], f"alike WebP frames: 30000 in {seconds[30000]:.2f} s, "
          f"3000 in {seconds[3000]:.2f} s (at most 30 times as long)")


def box(kind, body, version=None):
    if version is not None:
        body = struct.pack(">I", version << 24) + body
    return struct.pack(">I", 8 + len(body)) + kind + body


def inner_boxes(data):
    """(type, whole box) of the boxes one after another in data."""
    found, at = [], 0
    while at + 8 <= len(data):
        size = struct.unpack(">I", data[at:at + 4])[0]
        found.append((data[at + 4:at + 8], data[at:at + size]))
        at += size
    return found


def heif_grids(tile_file, levels):
    """A HEIF file whose primary picture is a grid of levels[0] = (rows, columns) cells, each the one grid of the
    next level, down to the coded picture of tile_file (one item, as heif-enc writes it) in every cell of the last."""
    data = open(tile_file, "rb").read()
    top = dict(inner_boxes(data))
    meta = dict(inner_boxes(top[b"meta"][12:]))
    properties = inner_boxes(dict(inner_boxes(meta[b"iprp"][8:]))[b"ipco"][8:])
    width, height = next(struct.unpack(">II", whole[12:20]) for kind, whole in properties if kind == b"ispe")
    iloc = meta[b"iloc"]  # one item of one extent
    offset_size, length_size, base_size = iloc[12] >> 4, iloc[12] & 15, iloc[13] >> 4
    at = 20 + (2 if iloc[8] else 0)  # past the item's id, construction method and data reference
    offset = int.from_bytes(iloc[at:at + base_size], "big")
    at += base_size + 2
    offset += int.from_bytes(iloc[at:at + offset_size], "big")
    length = int.from_bytes(iloc[at + offset_size:at + offset_size + length_size], "big")
    tile_type = meta[b"iinf"][30:34]
    sizes = []
    for rows, columns in reversed(levels):
        width, height = width * columns, height * rows
        sizes.insert(0, (width, height))
    distinct = sorted(set(sizes))
    tile = len(levels) + 1
    items = [(k + 1, b"grid") for k in range(len(levels))] + [(tile, tile_type)]
    iinf = box(b"iinf", struct.pack(">H", len(items)) + b"".join(
        box(b"infe", struct.pack(">HH4s", item, 0, kind) + b"\0", 2) for item, kind in items), 0)
    iref = box(b"iref", b"".join(box(b"dimg", struct.pack(">HH", k + 1, rows * columns) +
                                     struct.pack(">H", k + 2) * (rows * columns))
                                 for k, (rows, columns) in enumerate(levels)), 0)
    ipco = b"".join(whole for _, whole in properties) + b"".join(
        box(b"ispe", struct.pack(">II", *size), 0) for size in distinct)
    ipma = struct.pack(">I", len(items)) + b"".join(
        struct.pack(">HBB", k + 1, 1, len(properties) + 1 + distinct.index(size)) for k, size in enumerate(sizes))
    ipma += struct.pack(">HB", tile, len(properties)) + bytes(
        i + 1 | (0 if kind == b"ispe" else 0x80) for i, (kind, _) in enumerate(properties))
    grid_data = b"".join(struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, *size)
                         for (rows, columns), size in zip(levels, sizes))
    ftyp = box(b"ftyp", top[b"ftyp"][8:])

    def meta_box(mdat_at):
        entries = b"".join(struct.pack(">HHHHII", k + 1, 1, 0, 1, 8 * k, 8) for k in range(len(levels)))
        entries += struct.pack(">HHHHII", tile, 0, 0, 1, mdat_at + 8, length)
        iloc = box(b"iloc", struct.pack(">BBH", 0x44, 0, len(items)) + entries, 1)
        return box(b"meta", meta[b"hdlr"] + box(b"pitm", struct.pack(">H", 1), 0) + iloc + iinf + iref +
                   box(b"iprp", box(b"ipco", ipco) + box(b"ipma", ipma, 0)) + box(b"idat", grid_data), 0)

    return ftyp + meta_box(len(ftyp) + len(meta_box(0))) + box(b"mdat", data[offset:offset + length])


def heif_tiles():
    """A 64 x 64 HEIC and AVIF made by heif-enc, or None without it."""
    if shutil.which("heif-enc") is None:
        print("skip HEIF grids: heif-enc (libheif-examples) is missing")
        return None
    Image.new("RGB", (64, 64), (90, 120, 200)).save(path("tile.png"))
    for kind, flags in (("heic", []), ("avif", ["-A"])):
        subprocess.run(["heif-enc", *flags, "-q", "50", path("tile.png"), "-o", path(f"tile.{kind}")], check=True,
                       capture_output=True)
    return path("tile.heic"), path("tile.avif")


def cases():
    """(what, file name, bytes, options, output extension, the reason it is refused or None for read).
    Those read take the canvas once, not a second copy of it beside the decoder's own."""
    made = [
        ("GIF of two 10000 x 10000 frames on a 1 x 1 screen", "huge-frames.gif",
         gif((1, 1), [(0, 0, 10000, 10000)] * 2), [], "gif", "some larger than their 1 x 1 screen"),
        (f"GIF of a {SIDE} x {SIDE} screen, one frame of 1 x 1", "huge-screen.gif",
         gif((SIDE, SIDE), [(0, 0, 1, 1)]), [], "png", None),
        (f"WebP animation of a {SIDE} x {SIDE} canvas, one frame of 1 x 1", "huge-canvas.webp",
         animated_webp((SIDE, SIDE), [(1, 1)]), [], "png", None),
        # The canvas and the frame handed over; the GIF writer's indices of the frame it holds and the next,
        # what the viewer shows (4 bytes a pixel) and the changed rectangle's two codings.
        (f"WebP animation of two {SIDE} x {SIDE} frames", "huge-frames.webp",
         animated_webp((SIDE, SIDE), [(SIDE, SIDE)] * 2), [], "gif", None),
    ]
    tiles = heif_tiles()
    if tiles:
        heic, avif = tiles
        made += [
            ("HEIC of grids nested 100 deep", "deep.heic", heif_grids(heic, [(1, 1)] * 100), [], "png",
             "nested more than 32 deep"),
            # A 128 x 128 grid of two 128 x 64 grids of two tiles each: 16384 + 16384 pixels decoded.
            ("AVIF grid of grids, within the limit", "grids.avif", heif_grids(avif, [(2, 1), (1, 2)]),
             ["--max-pixels", "32768"], "png", None),
            ("AVIF grid of grids, its tiles and grids over the limit", "grids-over.avif",
             heif_grids(avif, [(2, 1), (1, 2)]), ["--max-pixels", "32767"], "png", "its tiles and grids decode 32768 pixels"),
        ]
    return made


def main():
    _, _, baseline, _ = run("--help")
    for what, name, data, options, extension, reason in cases():
        frames = 2 if name == "huge-frames.webp" else 1
        limit = baseline + (4 * frames + 8 * (extension == "gif")) * SIDE * SIDE + 24 * MIB
        with open(path(name), "wb") as out:
            out.write(data)
        output = path(f"out-{name}.{extension}")
        status, errors, peak, seconds = run(*options, path(name), output)
        lines = errors.splitlines()
        said = f"{what} ({len(data)} bytes): status {status}, {errors.strip()!r}, {peak / MIB:.0f} MiB, {seconds:.1f} s"
        if reason is None:
            check(status == 0 and not errors, said)
        else:
            check(status == 1 and len(lines) == 1 and reason in errors and not os.path.exists(output), said)
        check(peak <= limit and seconds < 5, f"{what}: {peak / MIB:.0f} MiB (at most {limit / MIB:.0f}), "
              f"{seconds:.1f} s (under 5)")
    check_alike_frames()
    finish("declared_work")


main()
