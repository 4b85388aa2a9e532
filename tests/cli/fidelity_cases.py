"""Files as other programs write them, made here by the formats' own tools (cjxl, heif-enc, cjpeg, Pillow),
scattered, and read back with those tools (djxl, exiftool, jpegtran, gifsicle): the colours must stay what the
input showed, the colour signalling must ride along, and the output must be about the size the input's own coding
makes.

With --wine BUILD_DIR NATIVE_VL_DREN the Windows vl-dren.exe runs every case under Wine, after the native vl-dren,
and must give its status, message and bytes (table_checks.Runner).

Usage: fidelity_cases.py VL_DREN WORK_DIRECTORY [--wine BUILD_DIR NATIVE_VL_DREN]
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zlib

from png_chunks import png_chunk
from table_checks import Runner, check, finish, wine_arguments

try:
    import numpy as np
    from PIL import Image, ImageCms
except ImportError:
    print("fidelity_cases: needs Pillow (with ImageCms) and numpy from /usr/bin/python3; skipped")
    sys.exit(77)

VL_DREN, WORK = sys.argv[1], sys.argv[2]
RUN = Runner(VL_DREN, WORK, *wine_arguments(sys.argv, 3))
os.makedirs(WORK, exist_ok=True)
SETTINGS = ["--width", "5", "--height", "7", "--seed", "12345"]
W, H = 128, 96


def path(name):
    return os.path.join(WORK, name)


def tool(*command):
    """Runs one of the formats' own tools, which must succeed."""
    made = subprocess.run(command, capture_output=True)
    if made.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {made.stderr.decode(errors='replace')}")
    return made.stdout


def scatter(*arguments):
    made = RUN(arguments)
    if made.returncode != 0:
        raise RuntimeError(f"vl-dren {' '.join(arguments)}: {made.stderr}")


def moves(width, height):
    """source[y, x]: the input position whose pixel ends at (x, y)."""
    index = np.arange(width * height, dtype=np.uint32).reshape(height, width)
    rgb = np.dstack([index & 255, (index >> 8) & 255, (index >> 16) & 255]).astype(np.uint8)
    Image.fromarray(rgb, "RGB").save(path("index.bmp"))
    scatter(*SETTINGS, path("index.bmp"), path("index-out.bmp"))
    out = np.asarray(Image.open(path("index-out.bmp")).convert("RGB")).astype(np.uint32)
    return out[:, :, 0] | out[:, :, 1] << 8 | out[:, :, 2] << 16


def scattered(array, source):
    flat = array.reshape(array.shape[0] * array.shape[1], *array.shape[2:])
    return flat[source.reshape(-1)].reshape(array.shape)


def photo_picture(width=W, height=H, grain=0):
    """Smooth colours with dark shadows, as in a photograph, and the sensor's grain if asked."""
    y, x = np.mgrid[0:height, 0:width]
    smooth = np.dstack([128 + 100 * np.sin(x / 9.0), 128 + 100 * np.cos(y / 7.0), 60 + 50 * np.sin((x + y) / 11.0)])
    return np.clip(smooth + np.random.default_rng(5).normal(0, grain, smooth.shape), 0, 255).astype(np.uint8)


def matrix_profile(description, red, green, blue):
    """An ICC display profile of the given primaries (XYZ, adapted to D50) whose curve is sampled and no standard
    one, so that no format can name it and the profile itself must travel."""
    def s15(value):
        return struct.pack(">i", round(value * 65536))

    def xyz(values):
        return b"XYZ \0\0\0\0" + b"".join(s15(v) for v in values)

    ramp = [v / 1023 for v in range(1024)]
    curve = [((v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4) + v ** 1.8) / 2 for v in ramp]
    trc = b"curv\0\0\0\0" + struct.pack(">I", len(curve)) + b"".join(struct.pack(">H", round(c * 65535))
                                                                      for c in curve)
    text = description.encode() + b"\0"
    tags = [(b"desc", b"desc\0\0\0\0" + struct.pack(">I", len(text)) + text + b"\0" * 79),
            (b"wtpt", xyz((0.9642, 1.0, 0.8249))), (b"rXYZ", xyz(red)), (b"gXYZ", xyz(green)), (b"bXYZ", xyz(blue)),
            (b"rTRC", trc), (b"gTRC", trc), (b"bTRC", trc), (b"cprt", b"text\0\0\0\0none\0")]
    at, table, data = 132 + 12 * len(tags), b"", b""
    for signature, body in tags:
        data += b"\0" * (-(at + len(data)) % 4)
        table += signature + struct.pack(">II", at + len(data), len(body))
        data += body
    header = struct.pack(">I4sI4s4s4s", at + len(data), b"none", 0x02100000, b"mntr", b"RGB ", b"XYZ ") + \
        b"\0" * 12 + b"acsp" + b"\0" * 28 + s15(0.9642) + s15(1.0) + s15(0.8249) + b"\0" * 48
    return header + struct.pack(">I", len(tags)) + table + data


def managed(file_name):
    """The picture as a colour-managed viewer shows it on an sRGB screen, as floats."""
    image = Image.open(file_name)
    icc = image.info.get("icc_profile")
    image = image.convert("RGB")
    if icc:
        image = ImageCms.profileToProfile(image, ImageCms.ImageCmsProfile(io.BytesIO(icc)),
                                          ImageCms.createProfile("sRGB"))
    return np.asarray(image).astype(float)


def lossy_jxl_with_profile(source):
    """A lossy JPEG XL of a P3 photograph whose profile the format cannot name: shown as djxl shows it."""
    p3 = matrix_profile("P3 with a sampled curve", (0.5151, 0.2412, -0.0011), (0.2919, 0.6922, 0.0419),
                        (0.1571, 0.0666, 0.7841))
    Image.fromarray(photo_picture(), "RGB").save(path("p3.png"), icc_profile=p3)
    tool("cjxl", "-q", "80", path("p3.png"), path("p3.jxl"))
    tool("djxl", path("p3.jxl"), path("p3-djxl.png"))
    want = scattered(managed(path("p3-djxl.png")), source)
    for extension in ("png", "jpg", "jxl"):
        scatter(*SETTINGS, path("p3.jxl"), path("p3-out." + extension))
        shown = path("p3-out." + extension)
        if extension == "jxl":
            tool("djxl", shown, path("p3-out-djxl.png"))
            shown = path("p3-out-djxl.png")
        got = managed(shown)
        # djxl writes linear light in 8 bits, which rounds its own shadows: the lossless output is held to it
        # pixel by pixel on average, every output by its mean.
        apart = np.abs(got - want).mean()
        check(abs(got.mean() - want.mean()) <= 1.0 and (extension != "png" or apart <= 1.0),
              f"lossy P3 JPEG XL to {extension}: shown with mean {got.mean():.2f}, djxl's {want.mean():.2f}"
              f" (pixels {apart:.2f} apart on average)")

def chunks_of(data):
    """{kind: data} of a PNG file's chunks."""
    found, at = {}, 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        found[kind] = data[at + 8:at + 8 + length]
        at += 12 + length
    return found


def signalling(file_name):
    """What a file says of its colours beside any profile: a PNG's cICP, mDCV and cLLI chunks (either spelling), a
    HEIF file's nclx colour box and its chroma sampling (as exiftool reads the decoder configuration)."""
    with open(file_name, "rb") as f:
        data = f.read()
    if data.startswith(b"\x89PNG"):
        return {k: v for k, v in chunks_of(data).items() if k.lower() in (b"cicp", b"mdcv", b"clli")}
    at = data.find(b"colrnclx")
    chroma = tool("exiftool", "-s3", "-ChromaFormat", file_name).decode().replace("YUV ", "").strip()
    return {"nclx": data[at + 8:at + 15] if at >= 0 else None, "chroma": chroma}


def signalled(name, given, extension):
    out = path("signalled-out." + extension)
    scatter(*SETTINGS, path(given), out)
    want, got = signalling(path(given)), signalling(out)
    check(got == want, f"{name}: written {got}, the input {want}")


def png_colour_chunks(source):
    """HDR signalling in a PNG (BT.2020 and PQ, with its mastering display and light levels), under the current and
    the earlier names, kept as the input had it."""
    photo = photo_picture()
    rows = b"".join(b"\0" + photo[y].tobytes() for y in range(H))
    mastering = struct.pack(">8HII", 35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450, 10000000, 1)
    levels = struct.pack(">II", 10000000, 4000000)
    for names in ((b"mDCv", b"cLLi"), (b"mDCV", b"cLLI")):
        hdr = [(b"cICP", bytes([9, 16, 0, 1])), (names[0], mastering), (names[1], levels)]
        with open(path("hdr.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
                    b"".join(png_chunk(k, d) for k, d in hdr) + png_chunk(b"IDAT", zlib.compress(rows)) +
                    png_chunk(b"IEND", b""))
        signalled(f"cICP, {names[0].decode()} and {names[1].decode()} PNG", "hdr.png", "png")


def heif_colour_signalling(source):
    """An AVIF's nclx colour (BT.2020, PQ, BT.2020 matrix, limited range) and 4:4:4 chroma, kept as the input had
    them, also from AVIF to HEIC."""
    Image.fromarray(photo_picture(), "RGB").save(path("photo.png"))
    tool("heif-enc", "-A", "-q", "80", "-p", "chroma=444", path("photo.png"), "-o", path("444.avif"))
    tool("heif-enc", "-q", "80", "-p", "chroma=444", path("photo.png"), "-o", path("444.heic"))
    # heif-enc writes its default colours whatever it is told: the box is given the HDR ones afterwards.
    with open(path("444.avif"), "rb") as f:
        data = bytearray(f.read())
    at = data.find(b"colrnclx") + 8
    data[at:at + 7] = struct.pack(">HHHB", 9, 16, 9, 0)
    with open(path("nclx.avif"), "wb") as f:
        f.write(data)
    for name, given, extension in (("nclx AVIF", "nclx.avif", "avif"), ("nclx AVIF to HEIC", "nclx.avif", "heic"),
                                   ("4:4:4 HEIC", "444.heic", "heic")):
        signalled(name, given, extension)


def jpeg_huffman_tables(source):
    """A camera-like JPEG (cjpeg, baseline) written with Huffman tables made for its own symbols: within 1 % of what
    jpegtran -optimize makes of the output."""
    Image.fromarray(photo_picture(), "RGB").save(path("photo.ppm"))
    with open(path("camera.jpg"), "wb") as f:
        f.write(tool("cjpeg", "-quality", "90", path("photo.ppm")))
    scatter(*SETTINGS, path("camera.jpg"), path("camera-out.jpg"))
    optimised = len(tool("jpegtran", "-optimize", path("camera-out.jpg")))
    ratio = os.path.getsize(path("camera-out.jpg")) / optimised
    check(ratio <= 1.01, f"baseline JPEG: {ratio:.3f} times jpegtran -optimize of it")


def jpeg_in_jxl(source):
    """A JPEG carried in JPEG XL (cjxl's way with JPEG input) written lossy at the JPEG's quality, not lossless: at
    most twice the input's size."""
    Image.fromarray(photo_picture(grain=6), "RGB").save(path("photo.ppm"))
    with open(path("carried.jpg"), "wb") as f:
        f.write(tool("cjpeg", "-quality", "85", path("photo.ppm")))
    tool("cjxl", path("carried.jpg"), path("carried.jxl"))
    scatter(*SETTINGS, path("carried.jxl"), path("carried-out.jxl"))
    ratio = os.path.getsize(path("carried-out.jxl")) / os.path.getsize(path("carried.jxl"))
    lossy = "lossy" in tool("jxlinfo", path("carried-out.jxl")).decode()
    check(lossy and ratio <= 2, f"JPEG in JPEG XL: written {'lossy' if lossy else 'lossless'}, {ratio:.2f} times "
                                f"the input")


def heif_quality(source):
    """HEIC and AVIF from heif-enc at qualities a phone or a web page uses, rewritten at the quality their coded
    quantisers tell: unscattered (1 x 1 spreads move nothing), each lands within 20 % of the input's size, where the
    fixed quality of 92 made them up to 20 times larger. The AVIF is made at the aom speed vl-dren writes at (8):
    at heif-enc's default (6) the same quantiser gives up to 1.8 times smaller files at low qualities."""
    Image.fromarray(photo_picture(256, 192, grain=6), "RGB").save(path("grain.png"))
    for name, flags in (("HEIC", []), ("AVIF", ["-A", "-p", "speed=8"])):
        for quality in (40, 60, 85):
            given = path(f"q{quality}.{name.lower()}")
            tool("heif-enc", *flags, "-q", str(quality), path("grain.png"), "-o", given)
            scatter("-W", "1", "-H", "1", given, path("again." + name.lower()))
            ratio = os.path.getsize(path("again." + name.lower())) / os.path.getsize(given)
            check(0.8 <= ratio <= 1.2, f"{name} of quality {quality}: unscattered, written {ratio:.2f} times its size")


def frames(file_name):
    """An animation's frames as a viewer composes them, as RGBA arrays."""
    image = Image.open(file_name)
    shown = []
    for number in range(image.n_frames):
        image.seek(number)
        shown.append(np.asarray(image.convert("RGBA")))
    return shown


def sprite_gif(source):
    """A sprite walking over a still background, with a transparent corner: each frame written as the rectangle
    that changed, at most 1.1 times what gifsicle -O2 makes of it, every frame shown as the lossless WebP of the
    same run shows it."""
    y, x = np.mgrid[0:H, 0:W]
    background = np.dstack([x * 2 % 256, y * 2 % 256, (x + y) % 256]).astype(np.uint8) // 32 * 32
    pictures = []
    for number in range(8):
        picture = np.dstack([background, np.full((H, W), 255, np.uint8)])
        picture[:12, :12, 3] = 0
        picture[40:56, 10 + 12 * number:26 + 12 * number, :3] = (250, 200, 0)
        pictures.append(Image.fromarray(picture, "RGBA"))
    pictures[0].save(path("sprite.gif"), save_all=True, append_images=pictures[1:], duration=80, loop=0,
                     disposal=1)
    for extra in ([], ["--same-seed"]):
        name = "sprite GIF" + (" with --same-seed" if extra else "")
        scatter(*SETTINGS, *extra, path("sprite.gif"), path("sprite-out.gif"))
        scatter(*SETTINGS, *extra, path("sprite.gif"), path("sprite-out.webp"))
        tool("gifsicle", "-O2", path("sprite-out.gif"), "-o", path("sprite-gifsicle.gif"))
        ratio = os.path.getsize(path("sprite-out.gif")) / os.path.getsize(path("sprite-gifsicle.gif"))
        shown, want = frames(path("sprite-out.gif")), frames(path("sprite-out.webp"))
        same = len(shown) == len(want) and all(
            np.array_equal(a[:, :, 3] == 0, b[:, :, 3] == 0) and np.array_equal(a[b[:, :, 3] > 0], b[b[:, :, 3] > 0])
            for a, b in zip(shown, want))
        check(same and ratio <= 1.1, f"{name}: {ratio:.2f} times gifsicle -O2 of it, frames "
                                     f"{'as' if same else 'not as'} the WebP shows them")


# (the tool a case needs, the case)
CASES = [
    (None, png_colour_chunks),
    ("cjxl", lossy_jxl_with_profile),
    ("heif-enc", heif_colour_signalling),
    ("jpegtran", jpeg_huffman_tables),
    ("cjxl", jpeg_in_jxl),
    ("heif-enc", heif_quality),
    ("gifsicle", sprite_gif),
]

source = moves(W, H)
for needs, case in CASES:
    if needs is not None and shutil.which(needs) is None:
        print(f"skip {case.__name__}: {needs} is missing")
        continue
    try:
        case(source)
    except RuntimeError as error:
        check(False, f"{case.__name__}: {error}")
finish("fidelity_cases")
