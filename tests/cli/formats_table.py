"""vl-dren over one table of small pictures in every format it reads, each
made here by Pillow or by hand in the format's own layout.

What each output must be is worked out from the 24-bit pass itself: a BMP of
the same size whose pixels hold their own positions is scattered by vl-dren
with the same settings, which tells where every pixel went; moving the
input's decoded pixels the same way gives the expected picture. Lossless
outputs must equal it exactly, in the input's own mode (grey stays grey,
16-bit stays 16-bit, palette stays palette); JPEG outputs must come within a
PSNR of it. Metadata must arrive, and every refusal must be one clear line.

With --wine BUILD_DIR NATIVE_VL_DREN the Windows vl-dren.exe runs under Wine
on every case, after the native vl-dren, and must give its status, message
and bytes (table_checks.Runner).

Usage: formats_table.py VL_DREN WORK_DIRECTORY [--wine BUILD_DIR NATIVE_VL_DREN]
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zlib

from png_chunks import png_chunk, png_chunk_names
from table_checks import Runner, check, failures, finish, wine_arguments

try:
    import numpy as np
    from PIL import Image, PngImagePlugin
except ImportError:
    print("formats_table: needs Pillow and numpy from /usr/bin/python3; skipped")
    sys.exit(77)

VL_DREN, WORK = sys.argv[1], sys.argv[2]
WINE, NATIVE = wine_arguments(sys.argv, 3)
os.makedirs(WORK, exist_ok=True)
SETTINGS = ["--width", "5", "--height", "7", "--seed", "12345"]
W, H = 37, 23


RUN = Runner(VL_DREN, WORK, WINE, NATIVE)


def run(*arguments):
    result = RUN(arguments)
    return result.returncode, result.stderr


def path(name):
    return os.path.join(WORK, name)


def moves(width, height, extra=()):
    """source[y, x]: the input position whose pixel ends at (x, y)."""
    index = np.arange(width * height, dtype=np.uint32).reshape(height, width)
    rgb = np.dstack([index & 255, (index >> 8) & 255, (index >> 16) & 255]).astype(np.uint8)
    Image.fromarray(rgb, "RGB").save(path("index.bmp"))
    status, errors = run(*SETTINGS, *extra, path("index.bmp"), path("index-out.bmp"))
    assert status == 0, errors
    out = np.asarray(Image.open(path("index-out.bmp")).convert("RGB")).astype(np.uint32)
    return out[:, :, 0] | out[:, :, 1] << 8 | out[:, :, 2] << 16


def scattered(array, source):
    flat = array.reshape(array.shape[0] * array.shape[1], *array.shape[2:])
    return flat[source.reshape(-1)].reshape(array.shape)


def rgb_picture(width=W, height=H, seed=1, noise=40):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = np.dstack([x * 7 % 256, y * 11 % 256, (x * y) % 256])
    return np.clip(base + rng.integers(0, noise, (height, width, 3)), 0, 255).astype(np.uint8)


def photo_picture(width=W, height=H):
    """Smooth colours, as in a photograph: what JPEG is made for."""
    y, x = np.mgrid[0:height, 0:width]
    return np.dstack([128 + 100 * np.sin(x / 9.0), 128 + 100 * np.cos(y / 7.0), 128 + 60 * np.sin((x + y) / 11.0)]
                     ).astype(np.uint8)


def alpha_plane(width=W, height=H):
    y, x = np.mgrid[0:height, 0:width]
    return ((x * 31 + y * 17) % 256).astype(np.uint8)


def png_by_hand(samples, colour_type, depth, chunks=()):
    """A PNG of 8 or 16-bit samples (H x W x C array), for what Pillow cannot write."""
    height, width = samples.shape[:2]
    dtype = ">u2" if depth == 16 else "u1"
    rows = b"".join(b"\0" + samples[y].astype(dtype).tobytes() for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    body = png_chunk(b"IHDR", header) + b"".join(png_chunk(k, d) for k, d in chunks)
    return b"\x89PNG\r\n\x1a\n" + body + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b"")


def decoded(file_name):
    """The picture as Pillow decodes it, with 16-bit PNG samples kept (Pillow reads them as I;16 or drops them)."""
    with open(file_name, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n" and data[24] == 16:
        return sixteen_bit_png(data)
    image = Image.open(io.BytesIO(data))
    image.load()
    return np.asarray(image), image.mode


def sixteen_bit_png(data):
    """A 16-bit PNG's samples, unfiltered here (every filter, since vl-dren writes all five)."""
    at, idat, header = 8, b"", None
    while at < len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, _, colour_type, _, _, _ = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    bpp = 2 * channels
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prior = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prior = line
    samples = np.frombuffer(b"".join(rows), dtype=">u2").reshape(height, width, channels)
    return samples, "16-bit colour type %d" % colour_type


def psnr(a, b):
    error = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if error == 0 else 10 * np.log10(255.0 ** 2 / error)


# ---- BMP files written by hand, in the layouts image programs use ----

def bmp_file(info, pixels, palette=b"", masks=b""):
    offset = 14 + len(info) + len(masks) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + masks + palette + pixels


def info40(width, height, bits, compression=0, colours=0, size=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, size, 2835, 2835, colours, 0)


def palette_of(entries):
    return b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in entries)


PALETTE16 = [(i * 16, 255 - i * 16, (i * 53) % 256) for i in range(16)]


def indices_picture(count, width=W, height=H):
    y, x = np.mgrid[0:height, 0:width]
    return ((x // 3 + y * 5) % count).astype(np.uint8)


def packed_rows(indices, bits):
    rows = []
    for row in indices[::-1]:  # bottom-up
        value, data = 0, bytearray()
        per = 8 // bits
        for i, index in enumerate(row):
            value = value << bits | int(index)
            if i % per == per - 1:
                data.append(value)
                value = 0
        if len(row) % per:
            data.append(value << bits * (per - len(row) % per))
        data += b"\0" * (-len(data) % 4)
        rows.append(bytes(data))
    return b"".join(rows)


def rle8(indices):
    out = bytearray()
    for row in indices[::-1]:
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and run < 255 and row[x + run] == row[x]:
                run += 1
            out += bytes([run, row[x]])
            x += run
        out += b"\0\0"
    return bytes(out + b"\0\1")


def rle4(indices):
    out = bytearray()
    for row in indices[::-1]:
        x = 0
        while x < len(row):
            # Runs of two alternating indices, as RLE4 codes them.
            first = row[x]
            second = row[x + 1] if x + 1 < len(row) else first
            run = 1
            while x + run < len(row) and run < 255 and row[x + run] == (first if run % 2 == 0 else second):
                run += 1
            out += bytes([run, first << 4 | second])
            x += run
        out += b"\0\0"
    return bytes(out + b"\0\1")


def bmp_cases():
    """(name, file bytes, expected decoded array, mode Pillow gives the output: palette BMPs stay palette, the
    rest are written 24 or 32-bit)."""
    rgb = rgb_picture()
    alpha = alpha_plane()
    cases = []
    # 32-bit with alpha, as a BITMAPV4HEADER with bit fields (what image programs write).
    v4 = struct.pack("<IiiHHIIiiII", 108, W, H, 1, 32, 3, 0, 2835, 2835, 0, 0)
    v4 += struct.pack("<IIIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x73524742) + b"\0" * 48
    bgra = np.dstack([rgb[:, :, 2], rgb[:, :, 1], rgb[:, :, 0], alpha])[::-1].tobytes()
    cases.append(("BMP 32-bit bit fields with alpha", bmp_file(v4, bgra), np.dstack([rgb, alpha]), "RGBA"))
    # 32-bit without alpha: the fourth byte zero.
    bgr0 = np.dstack([rgb[:, :, 2], rgb[:, :, 1], rgb[:, :, 0], np.zeros_like(alpha)])[::-1].tobytes()
    cases.append(("BMP 32-bit, no alpha", bmp_file(info40(W, H, 32), bgr0), rgb, "RGB"))
    # 16-bit 565 bit fields, and 16-bit 555 without.
    wide = rgb.astype(np.int64)
    r5, g6, b5 = wide[:, :, 0] >> 3, wide[:, :, 1] >> 2, wide[:, :, 2] >> 3
    words = (r5.astype(np.uint16) << 11 | g6.astype(np.uint16) << 5 | b5.astype(np.uint16))
    rows = b"".join(words[y].astype("<u2").tobytes() + b"\0" * (-2 * W % 4) for y in range(H - 1, -1, -1))
    want565 = np.dstack([(r5 * 255 + 15) // 31, (g6 * 255 + 31) // 63, (b5 * 255 + 15) // 31]).astype(np.uint8)
    cases.append(("BMP 16-bit 565 bit fields", bmp_file(info40(W, H, 16, 3), rows, masks=struct.pack("<III", 0xF800, 0x7E0, 0x1F)),
                  want565, "RGB"))
    g5 = wide[:, :, 1] >> 3
    words = (r5.astype(np.uint16) << 10 | g5.astype(np.uint16) << 5 | b5.astype(np.uint16))
    rows = b"".join(words[y].astype("<u2").tobytes() + b"\0" * (-2 * W % 4) for y in range(H - 1, -1, -1))
    want555 = np.dstack([(r5 * 255 + 15) // 31, (g5 * 255 + 15) // 31, (b5 * 255 + 15) // 31]).astype(np.uint8)
    cases.append(("BMP 16-bit 555", bmp_file(info40(W, H, 16), rows), want555, "RGB"))
    # Palette pictures: 8, 4 and 1 bits, RLE8, RLE4, and the OS/2 header.
    table16 = np.array(PALETTE16, dtype=np.uint8)
    for bits, count in ((8, 16), (4, 16), (1, 2)):
        indices = indices_picture(count)
        cases.append((f"BMP {bits}-bit palette", bmp_file(info40(W, H, bits, 0, count), packed_rows(indices, bits),
                                                            palette_of(PALETTE16[:count])), table16[indices], "P"))
    indices = indices_picture(16)
    cases.append(("BMP RLE8", bmp_file(info40(W, H, 8, 1, 16), rle8(indices), palette_of(PALETTE16)),
                  table16[indices], "P"))
    cases.append(("BMP RLE4", bmp_file(info40(W, H, 4, 2, 16), rle4(indices), palette_of(PALETTE16)),
                  table16[indices], "P"))
    os2 = struct.pack("<IHHHH", 12, W, H, 1, 8)
    os2_palette = b"".join(struct.pack("BBB", b, g, r) for r, g, b in PALETTE16) + b"\0\0\0" * 240
    cases.append(("BMP OS/2 header", bmp_file(os2, packed_rows(indices, 8), os2_palette), table16[indices], "P"))
    return cases


def lossless_cases():
    """(name, file name, file bytes, expected decoded array before the scatter)."""
    rgb = rgb_picture()
    alpha = alpha_plane()
    grey = rgb[:, :, 0]
    cases = []

    def pillow(name, image, extension, **save):
        buffer = io.BytesIO()
        image.save(buffer, format=extension, **save)
        cases.append((name, "in." + extension.lower(), buffer.getvalue(), None))

    pillow("PNG RGB", Image.fromarray(rgb, "RGB"), "PNG")
    pillow("PNG RGBA", Image.fromarray(np.dstack([rgb, alpha]), "RGBA"), "PNG")
    pillow("PNG grey", Image.fromarray(grey, "L"), "PNG")
    pillow("PNG grey and alpha", Image.fromarray(np.dstack([grey, alpha]), "LA"), "PNG")
    pillow("PNG 1-bit", Image.fromarray(grey > 128).convert("1"), "PNG")
    palette_image = Image.fromarray(rgb, "RGB").quantize(16)
    pillow("PNG palette", palette_image, "PNG")
    pillow("PNG 4-bit palette with transparency", palette_image, "PNG", bits=4, transparency=3)
    pillow("PNG grey 16-bit", Image.fromarray((grey.astype(np.uint16) * 257 + 3), "I;16"), "PNG")
    wide = rgb.astype(np.uint16) * 257 + np.arange(W, dtype=np.uint16)[None, :, None]
    cases.append(("PNG RGB 16-bit", "in.png", png_by_hand(wide, 2, 16), None))
    cases.append(("PNG RGBA 16-bit", "in.png",
                  png_by_hand(np.dstack([wide, alpha.astype(np.uint16) * 257]), 6, 16), None))
    cases.append(("PNG grey and alpha 16-bit", "in.png",
                  png_by_hand(np.dstack([wide[:, :, 0], alpha.astype(np.uint16) * 257]), 4, 16), None))
    pillow("BMP 24-bit", Image.fromarray(rgb, "RGB"), "BMP")
    pillow("TIFF RGB", Image.fromarray(rgb, "RGB"), "TIFF")
    pillow("TIFF RGBA", Image.fromarray(np.dstack([rgb, alpha]), "RGBA"), "TIFF")
    pillow("TIFF grey", Image.fromarray(grey, "L"), "TIFF")
    pillow("TIFF LZW", Image.fromarray(rgb, "RGB"), "TIFF", compression="tiff_lzw")
    pillow("TIFF grey 16-bit", Image.fromarray((grey.astype(np.uint16) * 257 + 5), "I;16"), "TIFF")
    pillow("WebP lossless", Image.fromarray(rgb, "RGB"), "WEBP", lossless=True)
    pillow("WebP lossless with alpha", Image.fromarray(np.dstack([rgb, alpha]), "RGBA"), "WEBP", lossless=True)
    for name, data, _, _ in bmp_cases():
        cases.append((name, "in.bmp", data, None))
    pillow("GIF palette", palette_image, "GIF")
    pillow("GIF palette with transparency", palette_image, "GIF", transparency=3)
    pillow("PPM", Image.fromarray(rgb, "RGB"), "PPM")
    pillow("PGM", Image.fromarray(grey, "L"), "PPM")
    pillow("PBM", Image.fromarray(grey > 128).convert("1"), "PPM")
    cases.append(("PGM 16-bit", "in.pgm", b"P5 %d %d 65535\n" % (W, H) + (grey.astype(">u2") * 257 + 7).tobytes(), None))
    # Plain text, with a comment, and a maximum that is no power of two less one.
    plain = b"P3\n# plain\n%d %d\n1000\n" % (W, H) + b"\n".join(
        b" ".join(b"%d" % v for v in (rgb[y].astype(np.int64) * 1000 // 255).reshape(-1)) for y in range(H)) + b"\n"
    cases.append(("PPM plain, maximum 1000", "in.ppm", plain, None))
    return cases


def supported(file_name):
    status, errors = run(path(file_name), path("probe.bmp"))
    return status == 0 or "not read by this build" not in errors


def refused(arguments, reason):
    """Runs vl-dren on files of the work folder, which must refuse in one line naming the reason and leave
    no output."""
    output = path(arguments[-1])
    if os.path.exists(output):
        os.remove(output)
    status, errors = run(*[a if a.startswith("-") or a.isdigit() else path(a) for a in arguments])
    lines = errors.strip().split("\n")
    if check(status != 0 and len(lines) == 1 and reason in errors and not os.path.exists(output),
             f"refusal {arguments}: {status} {errors!r}"):
        print(f"ok refused {' '.join(arguments)}: {errors.strip()}")


def check_lossless(source):
    expected_by_bmp = {name: (want, mode) for name, _, want, mode in bmp_cases()}
    for name, file_name, data, _ in lossless_cases():
        with open(path(file_name), "wb") as f:
            f.write(data)
        if not supported(file_name):
            print(f"skip {name}: not read by this build")
            continue
        out = path("out" + os.path.splitext(file_name)[1])
        status, errors = run(*SETTINGS, path(file_name), out)
        check(status == 0, f"{name}: status {status}: {errors.strip()}")
        if status != 0:
            continue
        if name in expected_by_bmp:
            before, mode_in = expected_by_bmp[name]
        else:
            before, mode_in = decoded(path(file_name))
        after, mode_out = decoded(out)
        if name in expected_by_bmp and mode_out == "P":
            after = np.asarray(Image.open(out).convert("RGB"))  # compared as the colours shown
        check(mode_out == mode_in, f"{name}: written as {mode_out}, read as {mode_in}")
        want = scattered(np.asarray(before), source)
        if check(after.shape == want.shape and np.array_equal(after, want), f"{name}: pixels differ from the 24-bit pass"):
            print(f"ok {name}: {mode_out}, exact")


def check_png_metadata(source):
    rgb = rgb_picture()
    info = PngImagePlugin.PngInfo()
    info.add_text("Title", "scatter test")
    info.add(b"gAMA", struct.pack(">I", 45455))
    info.add(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
    info.add(b"sBIT", b"\x05\x06\x05")
    icc = b"\0" * 128 + b"profile"
    buffer = io.BytesIO()
    Image.fromarray(rgb, "RGB").save(buffer, "PNG", pnginfo=info, dpi=(300, 300), icc_profile=icc)
    with open(path("meta.png"), "wb") as f:
        f.write(buffer.getvalue())
    status, errors = run(*SETTINGS, path("meta.png"), path("meta-out.png"))
    check(status == 0, f"PNG metadata: {errors.strip()}")
    with open(path("meta-out.png"), "rb") as f:
        names = png_chunk_names(f.read())
    for chunk in ("gAMA", "cHRM", "sBIT", "iCCP", "pHYs", "tEXt"):
        check(chunk in names, f"PNG metadata: {chunk} not kept ({names})")
    image = Image.open(path("meta-out.png"))
    check(image.info.get("Title") == "scatter test", "PNG metadata: the text changed")
    check(image.info.get("icc_profile") == icc, "PNG metadata: the ICC profile changed")
    check(round(image.info.get("dpi", (0, 0))[0]) == 300, f"PNG metadata: resolution {image.info.get('dpi')}")
    print("ok PNG metadata:", " ".join(names))


def exif_with_orientation(orientation):
    image = Image.new("RGB", (1, 1))
    exif = image.getexif()
    exif[0x0112] = orientation
    exif[0x010F] = "Test Camera"
    return exif.tobytes()


def check_jpeg(source):
    rgb = photo_picture()
    grey = rgb[:, :, 0]
    icc = b"\0" * 128 + b"jpeg profile"
    cases = [
        ("JPEG baseline 4:2:0", Image.fromarray(rgb, "RGB"), dict(quality=95), "RGB", (2, 2)),
        ("JPEG 4:4:4", Image.fromarray(rgb, "RGB"), dict(quality=95, subsampling=0), "RGB", (1, 1)),
        ("JPEG progressive", Image.fromarray(rgb, "RGB"), dict(quality=95, progressive=True), "RGB", (2, 2)),
        ("JPEG grey", Image.fromarray(grey, "L"), dict(quality=95), "L", None),
        ("WebP lossy", Image.fromarray(rgb, "RGB"), dict(format="WEBP", quality=95), "RGB", None),
        ("JPEG with EXIF, ICC and comment", Image.fromarray(rgb, "RGB"),
         dict(quality=95, exif=exif_with_orientation(1), icc_profile=icc, comment=b"a comment"), "RGB", (2, 2)),
    ]
    for name, image, save, mode, sampling in cases:
        kind = save.pop("format", "JPEG")
        extension = ".webp" if kind == "WEBP" else ".jpg"
        image.save(path("in" + extension), kind, **save)
        if not supported("in" + extension):
            print(f"skip {name}: not read by this build")
            continue
        status, errors = run(*SETTINGS, path("in" + extension), path("out" + extension))
        check(status == 0, f"{name}: {errors.strip()}")
        if status != 0:
            continue
        before = np.asarray(Image.open(path("in" + extension)).convert(mode))
        out = Image.open(path("out" + extension))
        check(out.mode == mode, f"{name}: written as {out.mode}")
        want = scattered(before, source)
        value = psnr(np.asarray(out), want)
        # The scatter makes fine detail that chroma subsampling loses; the
        # bar is the library's own encoding of the exact scatter, at the
        # input's quality and sampling.
        reference = io.BytesIO()
        Image.fromarray(want, mode).save(reference, kind, quality=95,
                                         **({} if kind == "WEBP" else {"subsampling": 0 if sampling == (1, 1) else 2}))
        bar = psnr(np.asarray(Image.open(reference)), want)
        check(value >= min(bar - 0.5, 35), f"{name}: PSNR {value:.1f} dB against the scattered input, "
                                           f"the library gives {bar:.1f} dB")
        if sampling is not None:
            layers = out.layer if hasattr(out, "layer") else []
            check(not layers or (layers[0][1], layers[0][2]) == sampling, f"{name}: sampling {layers}")
        if "EXIF" in name:
            check(out.info.get("icc_profile") == icc, f"{name}: ICC profile not kept")
            check(out.info.get("comment") == b"a comment", f"{name}: comment {out.info.get('comment')}")
            check(out.getexif().get(0x010F) == "Test Camera", f"{name}: EXIF not kept")
        print(f"ok {name}: PSNR {value:.1f} dB (the library's own: {bar:.1f} dB)")


def check_orientation():
    """A picture stored turned, with orientation 6 (turn clockwise to show): scattered as shown."""
    rgb = photo_picture(H, W)  # stored W tall, H wide
    Image.fromarray(rgb, "RGB").save(path("turned.jpg"), "JPEG", quality=98, subsampling=0,
                                     exif=exif_with_orientation(6))
    if not supported("turned.jpg"):
        return
    shown_source = moves(W, H)  # the shown picture is W wide, H tall
    status, errors = run(*SETTINGS, path("turned.jpg"), path("turned-out.jpg"))
    check(status == 0, f"orientation: {errors.strip()}")
    out = Image.open(path("turned-out.jpg"))
    check(out.size == (W, H), f"orientation: output {out.size}, shown size {(W, H)}")
    check(out.getexif().get(0x0112) == 1, f"orientation: tag {out.getexif().get(0x0112)}, not 1")
    shown = np.asarray(Image.open(path("turned.jpg")).transpose(Image.Transpose.ROTATE_270))
    value = psnr(np.asarray(out), scattered(shown, shown_source))
    check(value >= 30, f"orientation: PSNR {value:.1f} dB against the shown picture scattered")
    print(f"ok JPEG orientation 6: shown {out.size}, tag 1, PSNR {value:.1f} dB")
    # The same rule for PNG's eXIf and TIFF's tag, in both builds: exact.
    buffer = io.BytesIO()
    Image.fromarray(rgb, "RGB").save(buffer, "PNG")
    png = buffer.getvalue()
    with open(path("turned.png"), "wb") as f:
        f.write(png[:33] + png_chunk(b"eXIf", exif_with_orientation(6)[6:]) + png[33:])
    Image.fromarray(rgb, "RGB").save(path("turned.tif"), "TIFF", tiffinfo={274: 6})
    want = scattered(np.asarray(Image.fromarray(rgb).transpose(Image.Transpose.ROTATE_270)), shown_source)
    for name in ("turned.png", "turned.tif"):
        out_name = path("turned-out" + os.path.splitext(name)[1])
        status, errors = run(*SETTINGS, path(name), out_name)
        after = np.asarray(Image.open(out_name).convert("RGB")) if status == 0 else None
        if check(after is not None and after.shape == want.shape and np.array_equal(after, want),
                 f"orientation 6 of {name}: {errors.strip()} not the shown picture scattered"):
            print(f"ok orientation 6 of {name}: exact")


def check_refusals():
    rgb = rgb_picture()
    Image.fromarray(rgb, "RGB").save(path("plain.bmp"))
    Image.fromarray(np.dstack([rgb, alpha_plane()]), "RGBA").save(path("alpha.png"))
    Image.fromarray(rgb, "RGB").convert("CMYK").save(path("cmyk.jpg"), "JPEG")
    Image.fromarray(rgb, "RGB").convert("CMYK").save(path("cmyk.tif"), "TIFF")
    # JPEG-compressed: a valid layout that Wine's codecs do not read.
    Image.fromarray(rgb, "RGB").save(path("jpeg.tif"), "TIFF", compression="jpeg")
    with open(path("bad-index.bmp"), "wb") as f:
        f.write(bmp_file(info40(W, H, 8, 0, 4), packed_rows(indices_picture(16), 8), palette_of(PALETTE16[:4])))
    Image.fromarray(rgb[:, :, 0], "L").save(path("grey.png"))
    cases = [
        (["plain.bmp", "out.pgm"], "out.pgm: a .pgm file holds grey pictures and this one is colour; name it .ppm"),
        (["grey.png", "out.pbm"], "out.pbm: a .pbm file holds black and white pictures"),
        (["plain.bmp", "out.qoi"], "out.qoi: cannot write a .qoi file; this build of vl-dren writes BMP"),
        (["--format", "qoi", "plain.bmp", "out"], "--format takes a format this build writes (BMP"),
        (["plain.bmp", "out.gif"], "GIF holds at most 256 colours a frame"),
        (["alpha.png", "alpha.jpg"], "JPEG cannot keep the picture's transparency"),
        (["cmyk.jpg", "out.jpg"], "CMYK JPEG is not supported"),
        (["cmyk.tif", "out.tif"], "CMYK TIFF is not supported"),
        (["bad-index.bmp", "out.bmp"], "past the colour table's 4 entries"),
        # WebP is written from the whole picture, which --max-pixels holds.
        (["--max-pixels", "800", "plain.bmp", "out.webp"], "over the limit of 800 pixels (--max-pixels)"),
        (["--quality", "0", "plain.bmp", "out.jpg"], "--quality takes a whole number from 1 to 100"),
        (["--compression", "10", "plain.bmp", "out.png"], "--compression takes a whole number from 0 to 9"),
    ]
    for arguments, reason in cases:
        full = [a if a.startswith("-") or a.isdigit() or a in ("qoi",) else path(a) for a in arguments]
        status, errors = run(*full)
        lines = errors.strip().split("\n")
        if check(status != 0 and len(lines) == 1 and reason in errors, f"refusal {arguments}: {status} {errors!r}"):
            print(f"ok refused {' '.join(arguments)}: {errors.strip()}")


def check_narrowed_samples():
    """16-bit samples written at 8 bits are told in one warning line, once the picture is written; where they
    are kept, and for 8-bit samples, nothing is said."""
    # A PPM, read at 16 bits.
    rgb = rgb_picture().astype(">u2") * 257 + 3
    with open(path("wide.ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n65535\n" % (W, H) + rgb.tobytes())
    Image.fromarray(rgb_picture(), "RGB").save(path("narrow.png"))
    kept = ("png", "tif", "ppm")
    runs = [("wide.ppm", extension) for extension in ("jpg", "bmp", "webp", "png", "tif", "ppm")]
    for source, extension in runs + [("narrow.png", "jpg")]:
        status, errors = run(path(source), path("narrowed." + extension))
        if "cannot write" in errors:
            continue
        told = f"vl-dren: {path('narrowed.' + extension)}: warning: the picture's 16-bit samples were written at 8 bits"
        said = [] if source == "narrow.png" or extension in kept else [told]
        check(status == 0 and [line[: len(told)] for line in errors.splitlines()] == said,
              f"{source} to .{extension}: status {status}, {errors.strip()!r}")


def check_conversions(source):
    """Across formats the pixels survive where the output can hold them."""
    rgb = rgb_picture()
    Image.fromarray(rgb, "RGB").save(path("cross.png"))
    for extension in ("bmp", "png", "tif", "webp"):
        out = path("cross-out." + extension)
        status, errors = run(*SETTINGS, "--quality", "100", path("cross.png"), out)
        if status != 0 and "cannot write" in errors:
            continue
        check(status == 0, f"PNG to {extension}: {errors.strip()}")
        if status == 0 and extension != "webp":
            after = np.asarray(Image.open(out).convert("RGB"))
            check(np.array_equal(after, scattered(rgb, source)), f"PNG to {extension}: pixels differ")
        print(f"ok PNG to {extension}")
    # At most 256 colours, not a palette: GIF gives every pixel its colour back.
    few = rgb_picture() // 64 * 64
    Image.fromarray(few, "RGB").save(path("few.png"))
    status, errors = run(*SETTINGS, path("few.png"), path("few-out.gif"))
    if check(status == 0, f"PNG of 64 colours to GIF: {errors.strip()}"):
        after = np.asarray(Image.open(path("few-out.gif")).convert("RGB"))
        if check(np.array_equal(after, scattered(few, source)), "PNG of 64 colours to GIF: pixels differ"):
            print("ok PNG of 64 colours to GIF: exact")


def check_metadata_across_formats():
    """EXIF, ICC profile and comment of a JPEG arrive in a PNG, and the profile and EXIF back in a JPEG."""
    icc = b"\0" * 128 + b"across"
    Image.fromarray(photo_picture(), "RGB").save(path("m.jpg"), "JPEG", exif=exif_with_orientation(1),
                                                 icc_profile=icc, comment=b"note")
    status, errors = run(path("m.jpg"), path("m.png"))
    check(status == 0, f"JPEG to PNG: {errors.strip()}")
    status, errors = run(path("m.png"), path("m2.jpg"))
    check(status == 0, f"PNG to JPEG: {errors.strip()}")
    png, jpeg = Image.open(path("m.png")), Image.open(path("m2.jpg"))
    check(png.info.get("icc_profile") == icc and png.getexif().get(0x010F) == "Test Camera" and
          png.info.get("Comment") == "note", f"JPEG to PNG: metadata {sorted(png.info)}")
    check(jpeg.info.get("icc_profile") == icc and jpeg.getexif().get(0x010F) == "Test Camera",
          f"PNG to JPEG: metadata {sorted(jpeg.info)}")
    print("ok metadata across formats: EXIF, ICC profile and comment")
    check_exif_thumbnail()


def check_exif_thumbnail():
    """A JPEG's EXIF thumbnail, of the picture mirrored, comes out made anew from the scattered picture as shown
    (orientation 6), in the input thumbnail's box, in a JPEG and in a PNG."""
    if shutil.which("exiftool") is None:
        print("skip EXIF thumbnail: needs exiftool")
        return
    stored = Image.fromarray(photo_picture(H, W), "RGB")  # W tall, H wide: shown turned, W wide
    stored.save(path("t.jpg"), "JPEG", quality=90, exif=exif_with_orientation(6))
    stored.transpose(Image.Transpose.FLIP_LEFT_RIGHT).resize((24, 32)).save(path("t-thumb.jpg"), "JPEG", quality=75)
    subprocess.run(["exiftool", "-q", "-q", "-overwrite_original", "-ThumbnailImage<=" + path("t-thumb.jpg"),
                    path("t.jpg")], check=True)
    for extension in (".jpg", ".png"):
        out = path("t-out" + extension)
        status, errors = run(*SETTINGS, path("t.jpg"), out)
        if not check(status == 0, f"EXIF thumbnail to {extension}: {errors.strip()}"):
            continue
        data = subprocess.run(["exiftool", "-b", "-ThumbnailImage", out], capture_output=True).stdout
        if not check(data, f"EXIF thumbnail to {extension}: no thumbnail kept"):
            continue
        thumbnail = Image.open(io.BytesIO(data)).convert("RGB")
        shown = Image.open(out).convert("RGB")
        check(shown.getexif().get(0x0112) == 1, f"EXIF thumbnail to {extension}: orientation not 1")
        check(thumbnail.width == 32 and thumbnail.height < 32, f"EXIF thumbnail to {extension}: {thumbnail.size}, not upright in 32 x 24")
        value = psnr(np.asarray(thumbnail), np.asarray(shown.resize(thumbnail.size, Image.BOX)))
        check(value > 24, f"EXIF thumbnail to {extension}: not the scattered picture (PSNR {value:.1f} dB)")
        print(f"ok EXIF thumbnail to {extension}: {thumbnail.size}, PSNR {value:.1f} dB against the output shrunk")


def check_tiff_strips():
    """A TIFF of many strips, written side by side: every strip in its place, the compression kept."""
    width, height = 300, 1400
    source = moves(width, height)
    rgb = rgb_picture(width, height, seed=5)
    for compression, tag in (("tiff_lzw", 5), ("tiff_adobe_deflate", 8), ("packbits", 32773)):
        Image.fromarray(rgb, "RGB").save(path("strips.tif"), "TIFF", compression=compression)
        status, errors = run(*SETTINGS, path("strips.tif"), path("strips-out.tif"))
        if not check(status == 0, f"TIFF strips {compression}: {errors.strip()}"):
            continue
        out = Image.open(path("strips-out.tif"))
        strips = len(out.tag_v2[273])
        check(out.tag_v2[259] == tag, f"TIFF strips {compression}: written with compression {out.tag_v2[259]}")
        check(strips > 2, f"TIFF strips {compression}: {strips} strips")
        if check(np.array_equal(np.asarray(out), scattered(rgb, source)), f"TIFF strips {compression}: pixels differ"):
            print(f"ok TIFF strips {compression}: {strips} strips, exact")


def plain_pnm_samples(data):
    """The tokens of a plain PNM after its comments are dropped: magic, width, height, maximum, samples."""
    text = b"\n".join(line.split(b"#")[0] for line in data.split(b"\n"))
    return text.split()


def check_pnm_kept(source):
    """A plain PPM of maximum 1000 comes back plain, at maximum 1000, its comment kept and every sample exact."""
    rgb = rgb_picture().astype(np.int64) * 1000 // 255
    lines = [b"P3", b"# made by hand", b"%d %d" % (W, H), b"1000"]
    lines += [b" ".join(b"%d" % v for v in rgb[y].reshape(-1)) for y in range(H)]
    with open(path("kept.ppm"), "wb") as f:
        f.write(b"\n".join(lines) + b"\n")
    status, errors = run(*SETTINGS, path("kept.ppm"), path("kept-out.ppm"))
    if not check(status == 0, f"PNM kept: {errors.strip()}"):
        return
    with open(path("kept-out.ppm"), "rb") as f:
        data = f.read()
    tokens = plain_pnm_samples(data)
    check(tokens[:4] == [b"P3", b"%d" % W, b"%d" % H, b"1000"], f"PNM kept: header {tokens[:4]}")
    check(b"# made by hand" in data, "PNM kept: the comment is lost")
    after = np.array([int(t) for t in tokens[4:]], dtype=np.int64).reshape(H, W, 3)
    if check(np.array_equal(after, scattered(rgb, source)), "PNM kept: samples differ from the 24-bit pass"):
        print("ok PNM plain, maximum 1000 and comment kept, samples exact")


def check_pnm_small_maximum(source):
    """A colour PPM of maximum 1 or 3 is written as a PNG that readers take (colour is 8 or 16 bits a sample
    there), its samples scaled to 255, and as a PPM that keeps its maximum."""
    for maximum in (1, 3):
        samples = (rgb_picture().astype(np.int64) * maximum // 255).astype(np.uint8)
        with open(path("small.ppm"), "wb") as f:
            f.write(b"P6\n%d %d\n%d\n" % (W, H, maximum) + samples.tobytes())
        want = scattered(samples, source)
        if not run_ok(f"PPM maximum {maximum} to PNG", *SETTINGS, path("small.ppm"), path("small.png")):
            continue
        try:
            shown = np.asarray(Image.open(path("small.png")).convert("RGB"))
        except Exception as error:  # Pillow refuses a PNG whose header breaks the format's rules
            check(False, f"PPM maximum {maximum} to PNG: not a valid PNG: {error}")
            continue
        check(np.array_equal(shown, (want.astype(np.int64) * 255 // maximum).astype(np.uint8)),
              f"PPM maximum {maximum} to PNG: pixels differ from the pass")
        if run_ok(f"PPM maximum {maximum} to PPM", *SETTINGS, path("small.ppm"), path("small-out.ppm")):
            with open(path("small-out.ppm"), "rb") as f:
                data = f.read()
            header = b"P6\n%d %d\n%d\n" % (W, H, maximum)
            if check(data.startswith(header) and np.array_equal(
                    np.frombuffer(data[len(header):], np.uint8).reshape(H, W, 3), want),
                    f"PPM maximum {maximum} to PPM: header or samples changed"):
                print(f"ok PPM maximum {maximum}: a valid PNG, and the maximum kept in PPM, samples exact")


def run_ok(what, *arguments):
    status, errors = run(*arguments)
    check(status == 0, f"{what}: status {status}: {errors.strip()}")
    return status == 0


def frames_of(file_name):
    """Each frame as a viewer shows it (RGBA), with its duration and the loop count."""
    image = Image.open(file_name)
    frames, durations = [], []
    for k in range(getattr(image, "n_frames", 1)):
        image.seek(k)
        frames.append(np.asarray(image.convert("RGBA")))
        durations.append(image.info.get("duration"))
    return frames, durations, image.info.get("loop")


def webp_durations(file_name):
    """Frame durations as webpmux lists them (Pillow does not tell them for WebP)."""
    result = subprocess.run(["webpmux", "-info", file_name], capture_output=True, text=True)
    rows = [line.split() for line in result.stdout.splitlines() if line.strip()[:1].isdigit() and ":" in line]
    return [int(row[6]) for row in rows]


def animation_frames(kind, count=4):
    """Frame k is the still picture after k passes, so that the animation's frame k scattered from the state
    after k passes must equal the still picture after k + 1 passes: every expected frame is a still output."""
    if kind == "palette":
        Image.fromarray(rgb_picture(), "RGB").quantize(16).save(path("x.png"))
    else:
        Image.fromarray(rgb_picture(), "RGB").save(path("x.png"))
    names = [path("x.png")]
    for k in range(1, count + 1):
        names.append(path(f"x{k}.png"))
        run_ok(f"{k} passes", *SETTINGS, "--passes", str(k), path("x.png"), names[-1])
    return names


DURATIONS = [100, 200, 300, 400]


def check_animation(name, input_file, output_file, stills, same_seed, lossy=False):
    extra = ["--same-seed"] if same_seed else []
    if not run_ok(name, *SETTINGS, *extra, input_file, output_file):
        return
    frames, durations, loop = frames_of(output_file)
    if output_file.endswith(".webp"):
        durations = webp_durations(output_file)
    check(len(frames) == len(DURATIONS), f"{name}: {len(frames)} frames")
    check(durations == DURATIONS, f"{name}: durations {durations}")
    check(loop == 2, f"{name}: loop {loop}")
    worst = 99.0
    for k, frame in enumerate(frames[:len(DURATIONS)]):
        if same_seed:
            # Every frame from --seed: frame k is the one-pass scatter of input frame k.
            run_ok(f"{name} frame {k}", *SETTINGS, stills[k], path("frame.png"))
            want = np.asarray(Image.open(path("frame.png")).convert("RGBA"))
        else:
            want = np.asarray(Image.open(stills[k + 1]).convert("RGBA"))
        if lossy:
            reference = io.BytesIO()
            Image.fromarray(want[:, :, :3], "RGB").save(reference, "WEBP", quality=92)
            bar = psnr(np.asarray(Image.open(reference).convert("RGB")), want[:, :, :3])
            value = psnr(frame[:, :, :3], want[:, :, :3])
            check(value >= bar - 1.5, f"{name}: frame {k} PSNR {value:.1f} dB, the encoder's own {bar:.1f} dB")
            worst = min(worst, value - bar)
        else:
            check(np.array_equal(frame, want), f"{name}: frame {k} differs from the pass after {k} frames")
    print(f"ok {name}: {len(frames)} frames, durations and loop kept" +
          (f", PSNR at worst {worst:+.1f} dB from the encoder's own" if lossy else ", every frame exact"))


def frame_moves(count):
    """source[k][y, x]: where frame k's pixel at (x, y) comes from, read off an animation of position pictures
    (frame k's positions offset by k * W * H, so that no two frames are alike), checked exact above."""
    size = W * H
    pictures = []
    for k in range(count):
        index = np.arange(size, dtype=np.uint32).reshape(H, W) + k * size
        pictures.append(Image.fromarray(np.dstack([index & 255, (index >> 8) & 255, (index >> 16) & 255]
                                                  ).astype(np.uint8), "RGB"))
    pictures[0].save(path("moves.webp"), save_all=True, append_images=pictures[1:], lossless=True, duration=100)
    run_ok("frame moves", *SETTINGS, path("moves.webp"), path("moves-out.webp"))
    frames, _, _ = frames_of(path("moves-out.webp"))
    return [(f[:, :, 0].astype(np.int64) | f[:, :, 1].astype(np.int64) << 8 | f[:, :, 2].astype(np.int64) << 16) -
            k * size for k, f in enumerate(frames)]


def check_composed_gif():
    """Frames that cover part of the canvas, are cleared to the background and show through transparent pixels:
    each output frame is the scatter of the frame as Pillow composes it, from the state after k frames."""
    base = Image.fromarray(rgb_picture(), "RGB").quantize(16)
    indices = np.asarray(base).copy()
    frames = [indices.copy(), indices.copy(), indices.copy()]
    frames[0][:, W - 6:] = 15  # the transparent index: the canvas stays clear there
    frames[1][4:12, 5:20] = 7
    frames[2][:, W // 2:] = 15  # the frame before shows through, cleared where it was drawn
    images = []
    for frame in frames:
        image = Image.fromarray(frame, "P")
        image.putpalette(base.getpalette())
        images.append(image)
    images[0].save(path("composed.gif"), save_all=True, append_images=images[1:], duration=[100, 200, 300],
                   disposal=[1, 2, 1], transparency=15, loop=0)
    if not run_ok("GIF composed", *SETTINGS, path("composed.gif"), path("composed-out.gif")):
        return
    shown, _, _ = frames_of(path("composed.gif"))
    out, _, _ = frames_of(path("composed-out.gif"))
    check(len(out) == 3, f"GIF composed: {len(out)} frames")
    for k, (frame, source) in enumerate(zip(shown, frame_moves(3))):
        want = scattered(frame, source)
        # A transparent pixel's colour is not shown; only its alpha must match.
        same = np.where(want[:, :, 3:] == 0, 0, want) == np.where(out[k][:, :, 3:] == 0, 0, out[k])
        check(k < len(out) and same.all(), f"GIF composed: frame {k} differs from its composition scattered")
    if not failures:
        print("ok GIF composed: partial frames, background disposal and transparency, as shown")


def check_animations():
    Image.fromarray(rgb_picture(), "RGB").quantize(16).save(path("probe.gif"))
    if not supported("probe.gif"):
        print("skip animations: GIF is not read by this build")
        return
    stills = animation_frames("palette")
    frames = [Image.open(name) for name in stills[:4]]
    # Pillow stores what changes from frame to frame, cropped: a viewer composes them.
    frames[0].save(path("anim.gif"), save_all=True, append_images=frames[1:4], duration=DURATIONS, loop=2)
    check_animation("GIF animation", path("anim.gif"), path("anim-out.gif"), stills, False)
    check_animation("GIF animation, --same-seed", path("anim.gif"), path("anim-same.gif"), stills, True)
    out = Image.open(path("anim-out.gif"))
    check(out.mode == "P" and out.getpalette()[:48] == Image.open(path("anim.gif")).getpalette()[:48],
          "GIF animation: the colour table is not kept")
    check(np.array_equal(np.asarray(out), np.asarray(Image.open(stills[1]))), "GIF animation: frame 0's indices moved")
    check_animation("GIF to animated WebP", path("anim.gif"), path("anim-gif.webp"), stills, False)
    check_composed_gif()
    stills = animation_frames("colour")
    timing = [a for k in range(4) for a in ("-d", str(DURATIONS[k]), stills[k])]
    for name, mode, lossy in (("WebP animation, lossless", "-lossless", False), ("WebP animation, lossy", "-lossy",
                                                                                    True)):
        made = subprocess.run(["img2webp", "-loop", "2", mode, *timing, "-o", path("anim.webp")], capture_output=True)
        if made.returncode != 0:
            print(f"skip {name}: img2webp is missing")
            continue
        check_animation(name, path("anim.webp"), path("anim-out.webp"), stills, False, lossy)
    # Refusals: one line, no output.
    size = W * H
    for arguments, reason in (
            (["anim.gif", "anim.png"], "the input is an animation of 4 frames, and PNG holds one picture"),
            (["--max-pixels", str(3 * size), "anim.gif", "big.gif"], f"4 frames of {W} x {H} pixels, over the limit"),
            (["--max-pixels", str(size - 1), "anim.gif", "big.gif"], "over the limit of"),
            (["--max-pixels", str(3 * size), "anim.webp", "big.webp"], f"4 frames of {W} x {H} pixels, over the"),
    ):
        refused(arguments, reason)


SIGNATURES = {"BMP": [b"BM"], "PNG": [b"\x89PNG"], "JPEG": [b"\xff\xd8"], "TIFF": [b"II*\0", b"MM\0*"],
              "WebP": [b"RIFF"], "PNM": [b"P6"], "GIF": [b"GIF8"], "HEIC": [b"heic", b"mif1"], "AVIF": [b"avif"],
              "JPEG XL": [b"\xff\x0a", b"\0\0\0\x0cJXL "]}


def format_of(data):
    """The format a file's first bytes show (the brand of a HEIF file), and its frame count."""
    head = data[8:12] if data[4:8] == b"ftyp" else data[:8]
    name = next((k for k, starts in SIGNATURES.items() if any(head.startswith(s) for s in starts)), "unknown")
    frames = 1
    if name in ("GIF", "WebP"):
        frames = getattr(Image.open(io.BytesIO(data)), "n_frames", 1)
    return name, frames


def inferred_format_cases():
    """A still picture of every format this build reads and the animations: (name, file, frames)."""
    rgb = rgb_picture()
    still = Image.fromarray(rgb, "RGB")
    for name, kind in (("BMP", "bmp"), ("PNG", "png"), ("JPEG", "jpg"), ("TIFF", "tif"), ("WebP", "webp"),
                       ("PNM", "ppm")):
        still.save(path("kept." + kind))
        yield name, "kept." + kind, 1
    still.quantize(16).save(path("kept.gif"))
    yield "GIF", "kept.gif", 1
    turned = still.quantize(16).rotate(180)
    still.quantize(16).save(path("kept-anim.gif"), save_all=True, append_images=[turned], duration=100)
    yield "GIF", "kept-anim.gif", 2
    still.save(path("kept-anim.webp"), save_all=True, append_images=[still.rotate(180)], duration=100, lossless=True)
    yield "WebP", "kept-anim.webp", 2
    for name, kind, command in (("HEIC", "heic", ["heif-enc", "IN", "-o", "OUT"]),
                                ("AVIF", "avif", ["heif-enc", "-A", "IN", "-o", "OUT"]),
                                ("JPEG XL", "jxl", ["cjxl", "IN", "OUT"])):
        if shutil.which(command[0]) is not None:
            made = {"IN": path("kept.png"), "OUT": path("kept." + kind)}
            subprocess.run([made.get(a, a) for a in command], capture_output=True)
            if os.path.exists(made["OUT"]):
                yield name, "kept." + kind, 1


def check_inferred_format():
    """An output that takes the input's format (in place, standard output, a name without an extension) is written
    in that format, still or animated."""
    for name, file_name, frames in inferred_format_cases():
        if not supported(file_name):
            continue
        outputs = {}
        shutil.copy(path(file_name), path("in-place-" + file_name))
        if run_ok(f"{file_name} --in-place", *SETTINGS, "--in-place", path("in-place-" + file_name)):
            outputs["--in-place"] = path("in-place-" + file_name)
        done = RUN([*SETTINGS, path(file_name), "-"], text=False)
        with open(path("standard-output"), "wb") as out:
            out.write(done.stdout)
        if check(done.returncode == 0, f"{file_name} to -: {done.stderr!r}"):
            outputs["-"] = path("standard-output")
        no_extension = path("no-extension-" + file_name.replace(".", "-"))
        if run_ok(f"{file_name} to a name without an extension", *SETTINGS, path(file_name), no_extension):
            outputs["no extension"] = no_extension
        for way, output in outputs.items():
            with open(output, "rb") as f:
                got = format_of(f.read())
            check(got == (name, frames), f"{file_name} through {way} stays {name} of {frames} frames: {got}")


def heif_decoded(file_name):
    """A HEIC or AVIF file as heif-convert (libheif-examples) decodes it, as 8-bit RGB."""
    made = subprocess.run(["heif-convert", file_name, path("heif-decoded.png")], capture_output=True)
    check(made.returncode == 0, f"heif-convert {file_name}: {made.stderr!r}")
    return np.asarray(Image.open(path("heif-decoded.png")).convert("RGB"))


def jxl_decoded(file_name):
    """A JPEG XL file as djxl (libjxl-tools) decodes it, in its own mode (16-bit samples kept)."""
    made = subprocess.run(["djxl", file_name, path("jxl-decoded.png")], capture_output=True)
    check(made.returncode == 0, f"djxl {file_name}: {made.stderr!r}")
    return decoded(path("jxl-decoded.png"))


def check_jxl(source):
    """JPEG XL made by cjxl: lossless ones stay lossless, pixel-exact in their own mode (grey, alpha, 16-bit); a lossy
    one within 1.5 dB of cjxl's own encoding of the exact scatter; EXIF kept."""
    if shutil.which("cjxl") is None:
        print("skip JPEG XL: cjxl (libjxl-tools) is missing")
        return
    rgb, alpha = rgb_picture(), alpha_plane()
    wide = rgb.astype(np.uint16) * 257 + np.arange(W, dtype=np.uint16)[None, :, None]
    pictures = [
        ("RGB", png_by_hand(rgb, 2, 8)),
        ("RGBA", png_by_hand(np.dstack([rgb, alpha]), 6, 8)),
        ("grey", png_by_hand(rgb[:, :, :1], 0, 8)),
        ("RGB 16-bit", png_by_hand(wide, 2, 16)),
    ]
    for kind, data in pictures:
        name = f"JPEG XL lossless {kind}"
        with open(path("jxl-in.png"), "wb") as f:
            f.write(data)
        made = subprocess.run(["cjxl", "-d", "0", path("jxl-in.png"), path("in.jxl")], capture_output=True)
        if not check(made.returncode == 0, f"{name}: cjxl failed: {made.stderr!r}"):
            continue
        if not supported("in.jxl"):
            print("skip JPEG XL: not read by this build")
            return
        if not run_ok(name, *SETTINGS, path("in.jxl"), path("out.jxl")):
            continue
        before, mode_in = jxl_decoded(path("in.jxl"))
        after, mode_out = jxl_decoded(path("out.jxl"))
        info = subprocess.run(["jxlinfo", path("out.jxl")], capture_output=True, text=True).stdout
        check("lossy" not in info, f"{name}: written lossy ({info.splitlines()[:1]})")
        if check(mode_out == mode_in and np.array_equal(after, scattered(before, source)),
                 f"{name}: {mode_out} pixels differ from the 24-bit pass"):
            print(f"ok {name}: {mode_out}, exact, still lossless")
    Image.fromarray(photo_picture(), "RGB").save(path("jxl-in.png"))
    subprocess.run(["cjxl", "-q", "80", path("jxl-in.png"), path("lossy.jxl")], capture_output=True)
    if run_ok("JPEG XL lossy", *SETTINGS, path("lossy.jxl"), path("lossy-out.jxl")):
        want = scattered(jxl_decoded(path("lossy.jxl"))[0], source)
        value = psnr(jxl_decoded(path("lossy-out.jxl"))[0], want)
        Image.fromarray(want, "RGB").save(path("want.png"))
        subprocess.run(["cjxl", "-q", "92", path("want.png"), path("want.jxl")], capture_output=True)
        bar = psnr(jxl_decoded(path("want.jxl"))[0], want)
        check(value >= bar - 1.5, f"JPEG XL lossy: PSNR {value:.1f} dB, cjxl's own encoding {bar:.1f} dB")
        print(f"ok JPEG XL lossy: PSNR {value:.1f} dB (cjxl's own: {bar:.1f} dB)")
    Image.fromarray(photo_picture(), "RGB").save(path("jxl-meta.jpg"), "JPEG", quality=95,
                                                 exif=exif_with_orientation(1))
    subprocess.run(["cjxl", "-d", "0", path("jxl-meta.jpg"), path("meta.jxl")], capture_output=True)
    if run_ok("JPEG XL metadata", path("meta.jxl"), path("meta-out.jxl")) and \
            run_ok("JPEG XL to JPEG", path("meta-out.jxl"), path("jxl-meta-out.jpg")):
        back = Image.open(path("jxl-meta-out.jpg"))
        if check(back.getexif().get(0x010F) == "Test Camera", "JPEG XL: EXIF not kept"):
            print("ok JPEG XL metadata: EXIF kept")


def boxes(data, start, end):
    """(type, start, header size, end) of the ISO media boxes between start and end."""
    found, at = [], start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        found.append((kind, at, 8, at + size))
        at += size
    return found


def with_rotation(data, angle):
    """A HEIF file whose primary picture gets a rotation box (angle x 90 degrees anticlockwise), as cameras that
    store the sensor's rows write it: the box is appended to the properties and associated with the primary item,
    the enclosing boxes grow, and the item locations move with the picture data that follows."""
    data = bytearray(data)
    top = {kind: (at, header, end) for kind, at, header, end in boxes(data, 0, len(data))}
    meta_at, _, meta_end = top[b"meta"]
    inner = {kind: (at, header, end) for kind, at, header, end in boxes(data, meta_at + 12, meta_end)}
    pitm_at = inner[b"pitm"][0]
    primary = struct.unpack(">H", data[pitm_at + 12:pitm_at + 14])[0] if data[pitm_at + 8] == 0 else \
        struct.unpack(">I", data[pitm_at + 12:pitm_at + 16])[0]
    iprp_at, _, iprp_end = inner[b"iprp"]
    props = {kind: (at, end) for kind, at, _, end in boxes(data, iprp_at + 8, iprp_end)}
    ipco_at, ipco_end = props[b"ipco"]
    index = len(boxes(data, ipco_at + 8, ipco_end)) + 1
    ipma_at, ipma_end = props[b"ipma"]
    version, flags = data[ipma_at + 8], int.from_bytes(data[ipma_at + 9:ipma_at + 12], "big")
    at, count = ipma_at + 16, struct.unpack(">I", data[ipma_at + 12:ipma_at + 16])[0]
    insert_at = None
    for _ in range(count):
        width = 4 if version >= 1 else 2
        item = int.from_bytes(data[at:at + width], "big")
        associations = data[at + width]
        size = 2 if flags & 1 else 1
        if item == primary:
            data[at + width] += 1
            insert_at = at + width + 1 + associations * size
        at += width + 1 + associations * size
    association = struct.pack(">H", 0x8000 | index) if flags & 1 else bytes([0x80 | index])
    irot = struct.pack(">I4sB", 9, b"irot", angle)
    grown = len(association) + len(irot)
    iloc_at = inner[b"iloc"][0]
    version = data[iloc_at + 8]
    offset_size, length_size = data[iloc_at + 12] >> 4, data[iloc_at + 12] & 15
    base_size, index_size = data[iloc_at + 13] >> 4, (data[iloc_at + 13] & 15) if version else 0
    at = iloc_at + 14
    count_width = 4 if version == 2 else 2
    count = int.from_bytes(data[at:at + count_width], "big")
    at += count_width
    for _ in range(count):
        at += 4 if version == 2 else 2
        method = int.from_bytes(data[at:at + 2], "big") & 15 if version else 0
        at += 2 if version else 0
        at += 2  # data reference index
        moved = method == 0  # an offset into the file, past the meta box
        if base_size:
            if moved:
                value = int.from_bytes(data[at:at + base_size], "big") + grown
                data[at:at + base_size] = value.to_bytes(base_size, "big")
        at += base_size
        extents = int.from_bytes(data[at:at + 2], "big")
        at += 2
        for _ in range(extents):
            at += index_size
            if moved and not base_size:
                value = int.from_bytes(data[at:at + offset_size], "big") + grown
                data[at:at + offset_size] = value.to_bytes(offset_size, "big")
            at += offset_size + length_size
    # Sizes and locations first, while every box is where it was; then the
    # insertions, the later one first.
    for box_at, extra in ((ipma_at, len(association)), (ipco_at, len(irot)), (iprp_at, grown), (meta_at, grown)):
        data[box_at:box_at + 4] = struct.pack(">I", struct.unpack(">I", data[box_at:box_at + 4])[0] + extra)
    data[insert_at:insert_at] = association
    data[ipco_end:ipco_end] = irot
    return bytes(data)


def check_heif_rotation(source):
    """A HEIC stored on its side with a rotation box: scattered as shown, written upright."""
    Image.fromarray(photo_picture(H, W), "RGB").save(path("side.png"))  # stored H wide, W tall
    made = subprocess.run(["heif-enc", "-q", "90", path("side.png"), "-o", path("side.heic")], capture_output=True)
    if made.returncode != 0 or not supported("side.heic"):
        return
    with open(path("side.heic"), "rb") as f:
        turned = with_rotation(f.read(), 3)  # 270 degrees anticlockwise: turned clockwise to show
    with open(path("turned.heic"), "wb") as f:
        f.write(turned)
    shown = heif_decoded(path("turned.heic"))
    if not check(shown.shape[:2] == (H, W), f"HEIC rotation: heif-convert shows {shown.shape[:2]}"):
        return
    if not run_ok("HEIC rotation", *SETTINGS, path("turned.heic"), path("turned-out.heic")):
        return
    after = heif_decoded(path("turned-out.heic"))
    check(after.shape[:2] == (H, W), f"HEIC rotation: written {after.shape[:2]}, shown {(H, W)}")
    want = scattered(shown, source)
    value = psnr(after, want) if after.shape == want.shape else 0.0
    Image.fromarray(want, "RGB").save(path("want.png"))
    subprocess.run(["heif-enc", "-q", "92", path("want.png"), "-o", path("want.heic")], capture_output=True)
    bar = psnr(heif_decoded(path("want.heic")), want)
    if check(value >= bar - 1.5, f"HEIC rotation: PSNR {value:.1f} dB against the shown picture scattered, "
                                 f"heif-enc's own {bar:.1f} dB"):
        print(f"ok HEIC rotation box: scattered as shown, PSNR {value:.1f} dB (heif-enc's own {bar:.1f} dB)")


def check_heif(source):
    """HEIC and AVIF made by heif-enc, scattered, within 1.5 dB of heif-enc's own encoding of the exact scatter, at
    the quality vl-dren writes them (neither format records its own); EXIF, ICC profile and XMP kept."""
    if shutil.which("heif-enc") is None:
        print("skip HEIC and AVIF: heif-enc (libheif-examples) is missing")
        return
    # heif-convert cannot put this stand-in profile into a PNG: the pixels are compared without it.
    icc = b"\0" * 128 + b"heif profile"
    Image.fromarray(photo_picture(), "RGB").save(path("heif-in.png"))
    Image.fromarray(photo_picture(), "RGB").save(path("heif-meta-in.jpg"), "JPEG", quality=98, icc_profile=icc,
                                                 exif=exif_with_orientation(1))
    for name, extension, flags in (("HEIC", "heic", []), ("AVIF", "avif", ["-A"])):
        made = subprocess.run(["heif-enc", *flags, "-q", "90", path("heif-in.png"), "-o", path("in." + extension)],
                              capture_output=True)
        meta = subprocess.run(["heif-enc", *flags, "-q", "90", path("heif-meta-in.jpg"), "-o",
                               path("meta." + extension)], capture_output=True)
        if not check(made.returncode == 0 and meta.returncode == 0, f"{name}: heif-enc failed: {made.stderr!r}"):
            continue
        if not supported("in." + extension):
            print(f"skip {name}: not read by this build")
            continue
        out = path("out." + extension)
        if not run_ok(name, *SETTINGS, path("in." + extension), out):
            continue
        want = scattered(heif_decoded(path("in." + extension)), source)
        value = psnr(heif_decoded(out), want)
        Image.fromarray(want, "RGB").save(path("want.png"))
        subprocess.run(["heif-enc", *flags, "-q", "92", path("want.png"), "-o", path("want." + extension)],
                       capture_output=True)
        bar = psnr(heif_decoded(path("want." + extension)), want)
        check(value >= bar - 1.5, f"{name}: PSNR {value:.1f} dB, heif-enc's own encoding {bar:.1f} dB")
        # Metadata, through the format and back out to a JPEG (Pillow reads no HEIF).
        run_ok(f"{name} metadata", path("meta." + extension), path("meta-out." + extension))
        run_ok(f"{name} to JPEG", path("meta-out." + extension), path("heif-meta.jpg"))
        back = Image.open(path("heif-meta.jpg"))
        check(back.info.get("icc_profile") == icc, f"{name}: ICC profile not kept")
        check(back.getexif().get(0x010F) == "Test Camera", f"{name}: EXIF not kept")
        info = subprocess.run(["heif-info", out], capture_output=True, text=True).stdout
        check(f"MIME type: image/{extension}" in info, f"{name}: written as {info.splitlines()[:1]}")
        print(f"ok {name}: PSNR {value:.1f} dB (heif-enc's own: {bar:.1f} dB), EXIF and ICC profile kept")


source = moves(W, H)
check_tiff_strips()
check_lossless(source)
check_animations()
check_inferred_format()
check_heif(source)
check_heif_rotation(source)
check_jxl(source)
check_pnm_kept(source)
check_pnm_small_maximum(source)
check_metadata_across_formats()
check_png_metadata(source)
check_jpeg(source)
check_orientation()
check_refusals()
check_narrowed_samples()
check_conversions(source)
finish("formats_table")
