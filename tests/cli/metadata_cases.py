"""vl-dren over three tables of what a file carries beside its pixels, each
output read back by exiftool (and the pixels by Pillow): metadata across
formats, the eight orientations in each format that has them, and TIFF's
layouts. Inputs are made here by Pillow, cjpeg, webpmux, tiffcp, tiffset, heif-enc and exiftool.

The pixels are checked against vl-dren's scatter of the same picture stored
plainly: an input turned by its orientation must come out as the picture
shown, scattered, pixel for pixel where the format is lossless.

Usage: metadata_cases.py VL_DREN WORK_DIRECTORY
"""
import base64
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

from png_chunks import png_chunk, png_chunk_names, png_chunks
from table_checks import check, failures, finish

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("metadata_cases: needs Pillow and numpy from /usr/bin/python3; skipped")
    sys.exit(77)
TOOLS = ("exiftool", "cjpeg", "webpmux", "tiffcp", "tiffset", "heif-enc", "heif-info", "heif-convert", "djxl")
if any(shutil.which(tool) is None for tool in TOOLS):
    print("metadata_cases: needs " + ", ".join(TOOLS) + " (scripts/setup.sh installs them); skipped")
    sys.exit(77)

VL_DREN, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
os.makedirs(WORK, exist_ok=True)
SETTINGS = ["--width", "5", "--height", "7", "--seed", "12345"]
W, H = 64, 48


def path(name):
    return os.path.join(WORK, name)


def scatter(source, target, *extra):
    result = subprocess.run([VL_DREN, *SETTINGS, *extra, source, target], capture_output=True, text=True)
    return result.returncode, result.stderr.strip()


def tags(file_name):
    """Every tag exiftool finds, as numbers, keyed by group and name ("IFD0:Orientation")."""
    result = subprocess.run(["exiftool", "-j", "-a", "-G1", "-n", "-b", file_name], capture_output=True, text=True)
    found = json.loads(result.stdout)[0] if result.stdout.strip() else {}
    return found


def exiftool(file_name, *assignments):
    subprocess.run(["exiftool", "-q", "-q", "-overwrite_original", *assignments, file_name], check=True)


def thumbnail_of(file_name):
    data = subprocess.run(["exiftool", "-b", "-ThumbnailImage", file_name], capture_output=True).stdout
    return Image.open(io.BytesIO(data)) if data else None


def picture(width=W, height=H):
    """Smooth colours with a mark in one corner, so that a turn shows."""
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.dstack([128 + 100 * np.sin(x / 9.0), 128 + 100 * np.cos(y / 7.0), 128 + 60 * np.sin((x + y) / 11.0)])
    rgb[:height // 4, :width // 4] = (250, 20, 20)
    return rgb.astype(np.uint8)


def psnr(a, b):
    error = np.mean((np.asarray(a, np.float64) - np.asarray(b, np.float64)) ** 2)
    return 99.0 if error == 0 else 10 * np.log10(255.0 ** 2 / error)


def with_png_chunks(png, chunks):
    """The PNG with chunks put just after IHDR."""
    return png[:33] + b"".join(png_chunk(kind, data) for kind, data in chunks) + png[33:]


def exif_block(jpeg_name):
    """The TIFF-structured EXIF of a JPEG file, as PNG's eXIf and WebP's EXIF hold it."""
    return subprocess.run(["exiftool", "-b", "-EXIF", jpeg_name], capture_output=True, check=True).stdout


def camera_jpeg(name, rgb, orientation=1, quality=90):
    """A JPEG as a camera writes one: EXIF with a 160 x 120 thumbnail and the picture's resolution. The
    thumbnail is of the picture mirrored: shrunk, a scattered picture looks much like the input, and one
    carried over unchanged must show."""
    Image.fromarray(rgb).save(path(name), "JPEG", quality=quality)
    stored = Image.fromarray(rgb)
    box = (160, 120) if stored.width >= stored.height else (120, 160)
    stored.transpose(Image.Transpose.FLIP_LEFT_RIGHT).resize(box).save(path("thumb.jpg"), "JPEG", quality=75)
    exiftool(path(name), "-ThumbnailImage<=" + path("thumb.jpg"), f"-Orientation#={orientation}", "-Make=Test Camera",
             "-XResolution=300", "-YResolution=150", "-ResolutionUnit=inches", f"-ExifImageWidth={stored.width}",
             f"-ExifImageHeight={stored.height}", "-IFD1:XResolution=72", "-IFD1:YResolution=36")
    return path(name)


def mirrored_jpeg(rgb, size, quality=75):
    """The picture mirrored, shrunk and coded as a JPEG: what an embedded picture of the input holds. Shrunk, a
    scattered picture looks much like the input, and one carried over unchanged must show."""
    buffer = io.BytesIO()
    Image.fromarray(rgb).transpose(Image.Transpose.FLIP_LEFT_RIGHT).resize(size).save(buffer, "JPEG",
                                                                                     quality=quality)
    return buffer.getvalue()


def minolta_exif(preview):
    """Big-endian EXIF as a Minolta camera writes it: Make and Model, and a maker note whose directory points
    to its preview JPEG, which follows it."""
    make, model = b"Minolta Co., Ltd.\0", b"DiMAGE 7\0"

    def entry(tag, kind, count, value):
        return struct.pack(">HHII", tag, kind, count, value)
    first = 8
    strings = first + 2 + 3 * 12 + 4
    camera = strings + len(make) + len(model)
    note = camera + 2 + 12 + 4
    note_size = 2 + 2 * 12 + 4 + len(preview)
    data = b"MM\0*" + struct.pack(">I", first) + struct.pack(">H", 3)
    data += entry(0x010F, 2, len(make), strings) + entry(0x0110, 2, len(model), strings + len(make))
    data += entry(0x8769, 4, 1, camera) + b"\0" * 4 + make + model
    data += struct.pack(">H", 1) + entry(0x927C, 7, note_size, note) + b"\0" * 4
    data += struct.pack(">H", 2) + entry(0x0088, 4, 1, note + 2 + 2 * 12 + 4) + entry(0x0089, 4, 1, len(preview))
    return data + b"\0" * 4 + preview


def decoded_by_its_tools(file_name):
    """The picture as RGB, through heif-convert or djxl for the formats Pillow does not read."""
    decoders = {".heic": ["heif-convert", "--quiet"], ".avif": ["heif-convert", "--quiet"], ".jxl": ["djxl"]}
    decoder = decoders.get(os.path.splitext(file_name)[1])
    if decoder is not None:
        subprocess.run([*decoder, file_name, path("decoded.png")], check=True, capture_output=True)
        file_name = path("decoded.png")
    with Image.open(file_name) as image:
        return image.convert("RGB")


def metadata_pictures(file_name):
    """The pictures exiftool finds in the file's metadata (its binary values that decode as one), by tag."""
    result = subprocess.run(["exiftool", "-j", "-a", "-G1", "-b", "-All", "-PhotoshopThumbnail", file_name],
                            capture_output=True, text=True)
    pictures = {}
    for tag, value in json.loads(result.stdout)[0].items():
        if isinstance(value, str) and value.startswith("base64:"):
            try:
                image = Image.open(io.BytesIO(base64.b64decode(value[7:])))
                image.load()
                pictures[tag] = image
            except Exception:
                pass
    return pictures


def check_nothing_of_input(name, out, planted):
    """None of the pictures planted in the input survives in the output, as bytes or coded in base64 or hex; every
    picture exiftool finds in its metadata shows the output as written, or is the grey of a blanked one."""
    with open(out, "rb") as f:
        data = f.read()
    if data.startswith(b"\x89PNG"):  # and what its compressed text chunks hold
        for kind, chunk in png_chunks(data):
            if kind == "zTXt":
                data += zlib.decompress(chunk[chunk.index(b"\0") + 2:])
    flat = re.sub(rb"\s|&#xA;", b"", data)
    for planted_bytes in planted:
        middle = planted_bytes[len(planted_bytes) // 2:][:48]
        coded = base64.b64encode(planted_bytes)[len(planted_bytes) // 6 * 4:][:40]
        check(middle not in data and middle.hex().encode() not in flat.lower() and coded not in flat,
              f"{name}: a picture of the input survives")
    shown = decoded_by_its_tools(out)
    for tag, image in metadata_pictures(out).items():
        pixels = np.asarray(image.convert("RGB"))
        like = psnr(pixels, np.asarray(shown.resize(image.size, Image.BOX))) > 24
        check(like or pixels.min() == pixels.max(), f"{name}: {tag} is not the scattered picture")


# ---- Metadata across formats ----

def check_thumbnail(name, out, stored_thumbnail):
    """The output's thumbnail shows the output, in the input thumbnail's box and quality, never the input."""
    thumbnail = thumbnail_of(out)
    if not check(thumbnail is not None, f"{name}: the thumbnail is gone"):
        return
    shown = Image.open(out).convert("RGB")
    box = stored_thumbnail.size if (shown.width > shown.height) == (stored_thumbnail.width > stored_thumbnail.height) \
        else stored_thumbnail.size[::-1]
    check(thumbnail.size == box, f"{name}: thumbnail {thumbnail.size}, not {box}")
    check(thumbnail.quantization[0] == stored_thumbnail.quantization[0], f"{name}: thumbnail quality changed")
    now = psnr(np.asarray(thumbnail.convert("RGB")), np.asarray(shown.resize(thumbnail.size, Image.BOX)))
    check(now > 24, f"{name}: thumbnail is not the scattered picture (PSNR {now:.1f} dB)")


def metadata_cases():
    rgb = picture(400, 300)  # larger than the thumbnails
    cases = []

    def jpeg_thumbnail(orientation, extension):
        def run():
            source = camera_jpeg("camera.jpg", rgb if orientation < 5 else rgb.transpose(1, 0, 2), orientation)
            stored_thumbnail = thumbnail_of(source)
            out = path("camera-out." + extension)
            status, errors = scatter(source, out)
            if not check(status == 0, f"thumbnail: {errors}"):
                return
            check_thumbnail(f"JPEG orientation {orientation} to {extension}", out, stored_thumbnail)
            found = tags(out)
            turned = orientation >= 5
            shown = Image.open(out)
            check(found.get("IFD0:Orientation", 1) == 1, f"orientation {found.get('IFD0:Orientation')} written")
            check((found.get("ExifIFD:ExifImageWidth"), found.get("ExifIFD:ExifImageHeight")) == shown.size,
                  f"EXIF dimensions {found.get('ExifIFD:ExifImageWidth')} x {found.get('ExifIFD:ExifImageHeight')}, "
                  f"the picture {shown.size}")
            want = (150, 300) if turned else (300, 150)
            check((found.get("IFD0:XResolution"), found.get("IFD0:YResolution")) == want,
                  f"IFD0 resolution {found.get('IFD0:XResolution')} x {found.get('IFD0:YResolution')}, not {want}")
            want = (36, 72) if turned else (72, 36)
            check((found.get("IFD1:XResolution"), found.get("IFD1:YResolution")) == want,
                  f"IFD1 resolution {found.get('IFD1:XResolution')} x {found.get('IFD1:YResolution')}, not {want}")
        return run

    cases.append(("JPEG thumbnail made anew", jpeg_thumbnail(1, "jpg")))
    cases.append(("JPEG thumbnail and resolutions turned", jpeg_thumbnail(6, "jpg")))
    cases.append(("JPEG thumbnail into PNG", jpeg_thumbnail(8, "png")))

    def png_thumbnail():
        source = camera_jpeg("camera.jpg", rgb)
        stored_thumbnail = thumbnail_of(source)
        buffer = io.BytesIO()
        Image.fromarray(rgb).save(buffer, "PNG")
        with open(path("camera.png"), "wb") as f:
            f.write(with_png_chunks(buffer.getvalue(), [(b"eXIf", exif_block(source))]))
        status, errors = scatter(path("camera.png"), path("camera-out.png"))
        if check(status == 0, f"PNG thumbnail: {errors}"):
            check_thumbnail("PNG eXIf thumbnail", path("camera-out.png"), stored_thumbnail)
    cases.append(("PNG eXIf thumbnail made anew", png_thumbnail))

    def uncompressed_thumbnail():
        # An EXIF whose second directory holds uncompressed strips: removed, with its bytes.
        source = camera_jpeg("camera.jpg", rgb)
        exif = bytearray(exif_block(source))
        marker = bytes(np.asarray(Image.open(path("thumb.jpg")))[:8, :8].tobytes())
        big = exif[:2] == b"MM"
        get16 = (lambda at: struct.unpack((">" if big else "<") + "H", exif[at:at + 2])[0])
        get32 = (lambda at: struct.unpack((">" if big else "<") + "I", exif[at:at + 4])[0])
        first = get32(4)
        second = get32(first + 2 + 12 * get16(first))
        strip = len(exif)
        exif += marker
        entries = [(0x0103, 3, 1, 1), (0x0111, 4, 1, strip), (0x0117, 4, 1, len(marker))]
        directory = struct.pack((">" if big else "<") + "H", len(entries))
        for tag, kind, count, value in entries:
            fmt = (">" if big else "<") + ("HHIHH" if kind == 3 else "HHII")
            directory += struct.pack(fmt, tag, kind, count, value, 0) if kind == 3 else struct.pack(fmt, tag, kind,
                                                                                                       count, value)
        directory += b"\0\0\0\0"
        at = len(exif)
        exif += directory
        exif[first + 2 + 12 * get16(first):first + 6 + 12 * get16(first)] = struct.pack(
            (">" if big else "<") + "I", at)
        del second
        buffer = io.BytesIO()
        Image.fromarray(rgb).save(buffer, "PNG")
        with open(path("strips.png"), "wb") as f:
            f.write(with_png_chunks(buffer.getvalue(), [(b"eXIf", bytes(exif))]))
        status, errors = scatter(path("strips.png"), path("strips-out.png"))
        if check(status == 0, f"uncompressed thumbnail: {errors}"):
            with open(path("strips-out.png"), "rb") as f:
                written = f.read()
            check(marker not in written, "uncompressed thumbnail: its pixels are still in the file")
            check("IFD1:Compression" not in tags(path("strips-out.png")), "uncompressed thumbnail: still described")
    cases.append(("EXIF thumbnail that cannot be made anew is removed", uncompressed_thumbnail))

    def jpeg_quality_100():
        Image.fromarray(rgb).save(path("q100.jpg"), "JPEG", quality=100)
        status, errors = scatter(path("q100.jpg"), path("q100-out.jpg"))
        if check(status == 0, f"quality 100: {errors}"):
            table = Image.open(path("q100-out.jpg")).quantization[0]
            check(set(table) == {1}, f"quality 100 written as a table of {sorted(set(table))[:4]}...")
    cases.append(("JPEG quality 100 stays 100", jpeg_quality_100))

    def jpeg_markers():
        Image.fromarray(rgb).save(path("plain.ppm"))
        subprocess.run(["cjpeg", "-rgb", "-restart", "2B", "-quality", "90", "-outfile", path("rgb.jpg"),
                        path("plain.ppm")], check=True)
        exiftool(path("rgb.jpg"), "-Make=Test Camera")
        status, errors = scatter(path("rgb.jpg"), path("rgb-out.jpg"))
        if not check(status == 0, f"Adobe and restart: {errors}"):
            return
        before, after = tags(path("rgb.jpg")), tags(path("rgb-out.jpg"))
        check(after.get("Adobe:ColorTransform") == before.get("Adobe:ColorTransform") == 0,
              f"Adobe colour transform {after.get('Adobe:ColorTransform')}, the input's "
              f"{before.get('Adobe:ColorTransform')}")
        with open(path("rgb-out.jpg"), "rb") as f:
            data = f.read()
        check(0 < data.find(b"\xff\xe1") < data.find(b"\xff\xee"), "the Adobe marker is written before the EXIF")
        at = data.find(b"\xff\xdd")
        check(at > 0 and struct.unpack(">H", data[at + 4:at + 6])[0] == 2, "restart interval not kept")
        check(psnr(np.asarray(Image.open(path("rgb-out.jpg"))), np.asarray(Image.open(path("rgb.jpg")))) < 99,
              "Adobe and restart: the pixels were not scattered")
    cases.append(("JPEG restart interval and Adobe marker kept", jpeg_markers))

    icc = b"\0" * 128 + b"a test profile"
    xmp = b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">' \
          b'<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="test"/></rdf:RDF></x:xmpmeta>'

    def kept_icc_exif_xmp(name, out):
        found = tags(out)
        check(found.get("IFD0:Make") == "Test Camera", f"{name}: EXIF not kept")
        check(found.get("XMP-dc:Format") == "test", f"{name}: XMP not kept")
        check(found.get("ICC_Profile:ProfileDescription") is not None or icc_of(out) == icc,
              f"{name}: ICC profile not kept")

    def icc_of(out):
        return subprocess.run(["exiftool", "-b", "-ICC_Profile", out], capture_output=True).stdout

    def webp_metadata():
        with open(path("meta.icc"), "wb") as f:
            f.write(icc)
        with open(path("meta.xmp"), "wb") as f:
            f.write(xmp)
        with open(path("meta.exif"), "wb") as f:
            f.write(exif_with_orientation(1)[6:])
        for lossless in (True, False):
            Image.fromarray(rgb).save(path("plain.webp"), "WEBP", lossless=lossless, quality=80)
            subprocess.run(["webpmux", "-set", "icc", path("meta.icc"), path("plain.webp"), "-o", path("m1.webp")],
                           check=True, capture_output=True)
            subprocess.run(["webpmux", "-set", "exif", path("meta.exif"), path("m1.webp"), "-o", path("m2.webp")],
                           check=True, capture_output=True)
            subprocess.run(["webpmux", "-set", "xmp", path("meta.xmp"), path("m2.webp"), "-o", path("meta.webp")],
                           check=True, capture_output=True)
            for extension in ("webp", "png", "jpg"):
                status, errors = scatter(path("meta.webp"), path("meta-out." + extension))
                if check(status == 0, f"WebP metadata: {errors}"):
                    kept_icc_exif_xmp(f"WebP {'lossless' if lossless else 'lossy'} to {extension}",
                                      path("meta-out." + extension))
        Image.fromarray(rgb).save(path("meta.jpg"), "JPEG", exif=exif_with_orientation(1), icc_profile=icc)
        exiftool(path("meta.jpg"), "-XMP-dc:Format=test")
        status, errors = scatter(path("meta.jpg"), path("meta-jpg.webp"))
        if check(status == 0, f"JPEG to WebP: {errors}"):
            kept_icc_exif_xmp("JPEG to WebP", path("meta-jpg.webp"))
    cases.append(("WebP ICC profile, EXIF and XMP kept", webp_metadata))

    def webp_quality():
        # Written at the input's quality: as large as the same picture written at that quality. The
        # quality is estimated from the quantisers, which for a photograph's texture (not for flat
        # areas) the encoder spreads evenly about its quality's.
        y, x = np.mgrid[0:300, 0:400]
        photo = np.dstack([128 + 100 * np.sin(x / 9), 128 + 100 * np.cos(y / 7), (x * y) % 256]).astype(np.uint8)
        for quality in (30, 75, 95):
            Image.fromarray(photo).save(path("q.webp"), "WEBP", quality=quality)
            status, errors = scatter(path("q.webp"), path("q-out.webp"))
            scatter(path("q.webp"), path("q-asked.webp"), "--quality", str(quality))
            if check(status == 0, f"WebP quality: {errors}"):
                ratio = os.path.getsize(path("q-out.webp")) / os.path.getsize(path("q-asked.webp"))
                check(0.93 < ratio < 1.07, f"WebP quality {quality}: {ratio:.2f} times the size at that quality")
    cases.append(("Lossy WebP keeps its quality", webp_quality))

    def png_unknown_chunks():
        buffer = io.BytesIO()
        Image.fromarray(rgb).save(buffer, "PNG")
        chunks = [(b"prVt", b"safe to copy"), (b"prVT", b"not safe to copy")]
        with open(path("chunks.png"), "wb") as f:
            f.write(with_png_chunks(buffer.getvalue(), chunks))
        status, errors = scatter(path("chunks.png"), path("chunks-out.png"))
        if check(status == 0, f"PNG chunks: {errors}"):
            with open(path("chunks-out.png"), "rb") as f:
                names = png_chunk_names(f.read())
            check("prVt" in names and "prVT" not in names, f"PNG chunks: {names}")
    cases.append(("PNG copies the unknown chunks that are safe to copy", png_unknown_chunks))

    def png_palette_size():
        # Within 5 % of Pillow's optimised file of the same pixels.
        y, x = np.mgrid[0:300, 0:400]
        photo = np.dstack([128 + 100 * np.sin(x / 29), 128 + 100 * np.cos(y / 17), 128 + 60 * np.sin((x + y) / 41)])
        for colours in (256, 16):
            Image.fromarray(photo.astype(np.uint8)).quantize(colours).save(path("pal.png"), optimize=True)
            status, errors = scatter(path("pal.png"), path("pal-out.png"))
            if not check(status == 0, f"PNG palette: {errors}"):
                continue
            optimised = io.BytesIO()
            Image.open(path("pal-out.png")).save(optimised, "PNG", optimize=True)
            ratio = os.path.getsize(path("pal-out.png")) / len(optimised.getvalue())
            check(ratio <= 1.05, f"PNG palette of {colours}: {ratio:.2f} times Pillow's optimised size")
    cases.append(("PNG palette output as small as Pillow's optimised", png_palette_size))

    outputs = ("jpg", "png", "webp", "heic", "avif", "jxl", "tif")

    def maker_note_preview():
        # Beside the maker note's preview, another in a segment of no known kind (APP3), and a second picture
        # after the first that a multi-picture index (APP2 MPF) points to.
        preview = mirrored_jpeg(rgb, (320, 240))
        other = mirrored_jpeg(rgb, (160, 120))
        second = mirrored_jpeg(rgb, (200, 150))
        Image.fromarray(rgb).save(path("minolta.jpg"), "JPEG", quality=90, exif=b"Exif\0\0" + minolta_exif(preview))
        with open(path("minolta.jpg"), "rb") as f:
            data = f.read()
        unknown = b"\xff\xe3" + struct.pack(">H", len(other) + 8) + b"META\0\0" + other
        index_size = 4 + 8 + 2 + 3 * 12 + 4 + 32
        header_at = 2 + len(unknown) + 4 + 4  # where the index's offsets count from
        second_at = len(data) + len(unknown) + 4 + index_size - header_at
        index = b"MPF\0" + b"II*\0" + struct.pack("<IH", 8, 3) + struct.pack("<HHI4s", 0xB000, 7, 4, b"0100")
        index += struct.pack("<HHII", 0xB001, 4, 1, 2) + struct.pack("<HHII", 0xB002, 7, 32, 8 + 2 + 3 * 12 + 4)
        index += b"\0" * 4 + struct.pack("<IIIHH", 0x20030000, len(data) + len(unknown) + 4 + index_size, 0, 0, 0)
        index += struct.pack("<IIIHH", 0x00010001, len(second), second_at, 0, 0)
        with open(path("minolta.jpg"), "wb") as f:
            f.write(data[:2] + unknown + b"\xff\xe2" + struct.pack(">H", index_size + 2) + index + data[2:] + second)
        before = tags(path("minolta.jpg"))
        check(before.get("Minolta:PreviewImageLength") == len(preview) and "MPImage2:PreviewImage" in before,
              "no Minolta preview or second picture made")
        for extension in outputs:
            out = path("minolta-out." + extension)
            status, errors = scatter(path("minolta.jpg"), out)
            if check(status == 0, f"maker-note preview to {extension}: {errors}"):
                check_nothing_of_input(f"maker-note preview to {extension}", out, [preview, other, second])
                found = tags(out)
                check(not any(tag.startswith(("MPF", "MPImage")) for tag in found),
                      f"maker-note preview to {extension}: the multi-picture index is left")
                check(extension == "tif" or found.get("Minolta:PreviewImageLength") == len(preview),
                      f"maker-note preview to {extension}: the maker note's offsets moved")
    cases.append(("A maker note's preview, and one in an unknown segment, blanked in every output; MPF dropped",
                  maker_note_preview))

    def thumbnails_in_xmp_and_photoshop():
        # A portrait shown from a landscape stored (Orientation 6) with an XMP and a Photoshop thumbnail; and a
        # picture whose 1024-pixel XMP thumbnail exiftool moves into the XMP's extension.
        with open(path("xmp-thumb.jpg"), "wb") as f:
            f.write(mirrored_jpeg(rgb, (256, 192), 70))
        noise = np.random.default_rng(5).integers(0, 64, (300, 400, 3), np.uint8)
        with open(path("big-thumb.jpg"), "wb") as f:
            f.write(mirrored_jpeg(rgb + noise, (1024, 768), 95))
        Image.fromarray(rgb).save(path("thumbs.jpg"), "JPEG", quality=90)
        shutil.copy(path("thumbs.jpg"), path("extended.jpg"))
        xmp_thumbnail = ["-XMP-xmp:ThumbnailWidth=256", "-XMP-xmp:ThumbnailHeight=192", "-XMP-xmp:ThumbnailFormat=JPEG"]
        exiftool(path("thumbs.jpg"), "-XMP-xmp:ThumbnailImage<=" + path("xmp-thumb.jpg"), *xmp_thumbnail,
                 "-PhotoshopThumbnail<=" + path("xmp-thumb.jpg"), "-Orientation#=6", "-XMP-tiff:Orientation#=6",
                 "-XMP-tiff:ImageWidth=400", "-XMP-tiff:ImageHeight=300", "-XMP-exif:ExifImageWidth=400",
                 "-XMP-exif:ExifImageHeight=300", "-ExifIFD:SubjectArea=10 20 30 40",
                 "-XMP-exif:SubjectArea=10 20 30 40")
        exiftool(path("extended.jpg"), "-XMP-xmp:ThumbnailImage<=" + path("big-thumb.jpg"), *xmp_thumbnail,
                 "-XMP-dc:Format=test")
        before = metadata_pictures(path("thumbs.jpg"))
        check("Photoshop:PhotoshopThumbnail" in before and "XMP-xmp:ThumbnailImage" in before and
              "XMP-xmpNote:HasExtendedXMP" in tags(path("extended.jpg")),
              "thumbnails: the inputs lack a thumbnail or the extended XMP")
        planted = [open(path(name), "rb").read() for name in ("xmp-thumb.jpg", "big-thumb.jpg")]
        for extension in ("jpg", "png", "webp"):
            name = f"XMP and Photoshop thumbnails to {extension}"
            out = path("thumbs-out." + extension)
            status, errors = scatter(path("thumbs.jpg"), out)
            extended_status, extended_errors = scatter(path("extended.jpg"), path("extended-out." + extension))
            if not check(status == 0 and extended_status == 0, f"{name}: {errors} {extended_errors}"):
                continue
            check_nothing_of_input(name, out, planted)
            check_nothing_of_input(f"extended XMP to {extension}", path("extended-out." + extension), planted)
            check("XMP-xmpNote:HasExtendedXMP" not in tags(path("extended-out." + extension)),
                  f"extended XMP to {extension}: a dangling HasExtendedXMP")
            found = tags(out)
            shown = decoded_by_its_tools(out)
            pictures = metadata_pictures(out)
            want = ["XMP-xmp:ThumbnailImage"] + (["Photoshop:PhotoshopThumbnail"] if extension == "jpg" else [])
            for tag in want:
                if check(tag in pictures, f"{name}: {tag} is gone"):
                    check(pictures[tag].size == (192, 256), f"{name}: {tag} {pictures[tag].size}, not 192 x 256")
                    check(pictures[tag].quantization[0] == Image.open(path("xmp-thumb.jpg")).quantization[0],
                          f"{name}: {tag} quality changed")
            check((found.get("XMP-xmp:ThumbnailWidth"), found.get("XMP-xmp:ThumbnailHeight")) == (192, 256),
                  f"{name}: XMP thumbnail said {found.get('XMP-xmp:ThumbnailWidth')} x "
                  f"{found.get('XMP-xmp:ThumbnailHeight')}")
            check(found.get("XMP-tiff:Orientation") == 1,
                  f"{name}: XMP orientation {found.get('XMP-tiff:Orientation')}")
            for width, height in (("XMP-tiff:ImageWidth", "XMP-tiff:ImageHeight"),
                                  ("XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight")):
                check((found.get(width), found.get(height)) == shown.size,
                      f"{name}: {width} {found.get(width)} x {found.get(height)}, the picture {shown.size}")
            # The point (10, 20) of the 400 x 300 stored picture lies at (279, 10) once it is turned upright.
            for tag in ("ExifIFD:SubjectArea", "XMP-exif:SubjectArea"):
                area = [int(v) for v in re.findall(r"\d+", str(found.get(tag)))]
                check(area == [279, 10, 40, 30], f"{name}: {tag} {area}, not [279, 10, 40, 30]")
        # A PNG's own XMP chunk is written fitted in its place.
        Image.fromarray(rgb).save(path("thumbs.png"))
        exiftool(path("thumbs.png"), "-XMP-xmp:ThumbnailImage<=" + path("xmp-thumb.jpg"), *xmp_thumbnail)
        status, errors = scatter(path("thumbs.png"), path("thumbs-png-out.png"))
        if check(status == 0, f"XMP thumbnail from PNG: {errors}"):
            check_nothing_of_input("XMP thumbnail from PNG", path("thumbs-png-out.png"), planted)
            thumbnail = metadata_pictures(path("thumbs-png-out.png")).get("XMP-xmp:ThumbnailImage")
            check(thumbnail is not None and thumbnail.size == (256, 192), "XMP thumbnail from PNG: not made anew")
    cases.append(("XMP and Photoshop thumbnails made anew, XMP fitted", thumbnails_in_xmp_and_photoshop))

    def raw_profile_png():
        # EXIF in a zTXt chunk the older way: hex after a line naming it and one giving its length; and a
        # picture coded in hex and in base64 in text chunks of no known kind.
        source = camera_jpeg("camera.jpg", rgb)
        coded = mirrored_jpeg(rgb, (200, 150))
        stored_thumbnail = thumbnail_of(source)
        exiftool(source, "-ExifImageWidth=999")
        exif = b"Exif\0\0" + exif_block(source)
        text = "\nexif\n%8d\n" % len(exif) + "\n".join(exif.hex()[i:i + 72] for i in range(0, 2 * len(exif), 72))
        buffer = io.BytesIO()
        Image.fromarray(rgb).save(buffer, "PNG")
        with open(path("raw.png"), "wb") as f:
            f.write(with_png_chunks(buffer.getvalue(),
                                    [(b"zTXt", b"Raw profile type exif\0\0" + zlib.compress(text.encode())),
                                     (b"tEXt", b"Preview\0" + coded.hex().encode()),
                                     (b"zTXt", b"Thumb\0\0" + zlib.compress(base64.encodebytes(coded)))]))
        for extension in ("png", "jpg"):
            out = path("raw-out." + extension)
            status, errors = scatter(path("raw.png"), out)
            if not check(status == 0, f"raw profile to {extension}: {errors}"):
                continue
            check_thumbnail(f"raw profile to {extension}", out, stored_thumbnail)
            check_nothing_of_input(f"raw profile to {extension}", out, [open(path("thumb.jpg"), "rb").read(), coded])
            found = tags(out)
            check(found.get("IFD0:Make") == "Test Camera" and found.get("ExifIFD:ExifImageWidth") == 400,
                  f"raw profile to {extension}: EXIF not read and fitted ({found.get('ExifIFD:ExifImageWidth')})")
    cases.append(("PNG raw-profile EXIF read and fitted", raw_profile_png))

    def tiff_text():
        coded = mirrored_jpeg(rgb, (160, 120))
        Image.fromarray(rgb).save(path("text.tif"), description="preview " + base64.b64encode(coded).decode())
        status, errors = scatter(path("text.tif"), path("text-out.tif"))
        if check(status == 0, f"TIFF text: {errors}"):
            check_nothing_of_input("TIFF text", path("text-out.tif"), [coded])
            check(tags(path("text-out.tif")).get("IFD0:ImageDescription", "").startswith("preview /9j/"),
                  "TIFF text: the description is not kept with its picture blanked")
    cases.append(("A picture coded in a TIFF's text is blanked", tiff_text))

    def heic_thumbnail():
        Image.fromarray(rgb).save(path("h.png"))
        subprocess.run(["heif-enc", "-q", "80", "-t", "128", path("h.png"), "-o", path("h.heic")], check=True,
                       capture_output=True)
        status, errors = scatter(path("h.heic"), path("h-out.heic"))
        if check(status == 0, f"HEIC thumbnail: {errors}"):
            info = subprocess.run(["heif-info", path("h-out.heic")], capture_output=True, text=True).stdout
            check("thumbnail: 128x96" in info, f"HEIC thumbnail not made anew: {info!r}")
        status, errors = scatter(path("h.heic"), path("h-strip.heic"), "--strip")
        if check(status == 0, f"HEIC --strip: {errors}"):
            info = subprocess.run(["heif-info", path("h-strip.heic")], capture_output=True, text=True).stdout
            check("thumbnail" not in info, f"HEIC --strip kept the thumbnail: {info!r}")
    cases.append(("HEIC thumbnail item made anew", heic_thumbnail))

    def strip():
        source = camera_jpeg("camera.jpg", rgb)
        exiftool(source, "-XMP-dc:Format=test", "-IPTC:Keywords=scatter", "-Comment=a comment", "-GPSLatitude=48.1",
                 "-GPSLatitudeRef=N", "-ICC_Profile<=" + path("meta.icc") if os.path.exists(path("meta.icc")) else
                 "-Artist=An Artist")
        icc = subprocess.run(["exiftool", "-b", "-ICC_Profile", source], capture_output=True).stdout
        buffer = io.BytesIO()
        Image.fromarray(rgb).save(buffer, "PNG")
        with open(path("text.png"), "wb") as f:
            f.write(with_png_chunks(buffer.getvalue(), [(b"gAMA", struct.pack(">I", 45455)),
                                                        (b"tEXt", b"Comment\0a comment"),
                                                        (b"eXIf", exif_block(source))]))
        metadata = ("ExifIFD:", "GPS:", "XMP", "IPTC:", "Photoshop:", "IFD1:", "IFD0:Make", "IFD0:Artist")
        for source, extension in ((source, "jpg"), (source, "png"), (source, "webp"), (source, "tif"),
                                  (source, "heic"), (path("text.png"), "png")):
            name = f"--strip from {os.path.splitext(source)[1]} to {extension}"
            out = path("strip-out." + extension)
            status, errors = scatter(source, out, "--strip")
            if not check(status == 0, f"{name}: {errors}"):
                continue
            found = tags(out)
            left = sorted(tag for tag in found if tag.startswith(metadata) or tag.endswith(":Comment"))
            check(not left, f"{name}: {left[:6]} left")
            check(extension == "heic" or not icc or icc_of(out) == icc, f"{name}: the ICC profile is gone")
            if source.endswith(".png"):
                check(found.get("PNG:Gamma") is not None, f"{name}: the gamma chunk is gone")
    cases.append(("--strip keeps the pixels and their colours alone", strip))
    return cases


# ---- The eight orientations, in each format that carries one ----

TURNS = {2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180, 4: Image.Transpose.FLIP_TOP_BOTTOM,
         5: Image.Transpose.TRANSPOSE, 6: Image.Transpose.ROTATE_270, 7: Image.Transpose.TRANSVERSE,
         8: Image.Transpose.ROTATE_90}


def exif_with_orientation(orientation):
    exif = Image.new("RGB", (1, 1)).getexif()
    exif[0x0112] = orientation
    exif[0x010F] = "Test Camera"
    return exif.tobytes()


def oriented_file(kind, stored, orientation):
    """The stored picture in the format, tagged with the orientation; its name and whether it is lossless."""
    image = Image.fromarray(stored)
    if kind == "JPEG":
        image.save(path("o.jpg"), "JPEG", quality=98, subsampling=0, exif=exif_with_orientation(orientation))
        return path("o.jpg"), False
    if kind == "PNG":
        buffer = io.BytesIO()
        image.save(buffer, "PNG")
        with open(path("o.png"), "wb") as f:
            f.write(with_png_chunks(buffer.getvalue(), [(b"eXIf", exif_with_orientation(orientation)[6:])]))
        return path("o.png"), True
    if kind == "WebP":
        image.save(path("o.webp"), "WEBP", lossless=True, exif=exif_with_orientation(orientation))
        return path("o.webp"), True
    image.save(path("o.tif"), "TIFF", tiffinfo={274: orientation})
    if kind == "TIFF tiles":
        subprocess.run(["tiffcp", "-t", "-w", "16", "-l", "16", path("o.tif"), path("o-tiles.tif")], check=True)
        return path("o-tiles.tif"), True
    return path("o.tif"), True


def check_orientations(kinds):
    stored = picture()
    for kind in kinds:
        for orientation in range(1, 9):
            name = f"{kind} orientation {orientation}"
            source, lossless = oriented_file(kind, stored, orientation)
            shown = Image.open(source)
            shown.load()
            shown = shown.convert("RGB")
            if orientation > 1:
                shown = Image.fromarray(stored).transpose(TURNS[orientation])
            shown.save(path("shown.png"))
            extension = os.path.splitext(source)[1]
            out = path("o-out" + extension)
            status, errors = scatter(source, out)
            if not check(status == 0, f"{name}: {errors}"):
                continue
            scatter(path("shown.png"), path("shown-out.png"))
            want = np.asarray(Image.open(path("shown-out.png")).convert("RGB"))
            got = np.asarray(Image.open(out).convert("RGB"))
            if not check(got.shape == want.shape, f"{name}: written {got.shape[1]} x {got.shape[0]}, shown "
                                                  f"{want.shape[1]} x {want.shape[0]}"):
                continue
            check(np.array_equal(got, want) if lossless else psnr(got, want) > 30,
                  f"{name}: not the shown picture scattered (PSNR {psnr(got, want):.1f} dB)")
            found = tags(out)
            tag = found.get("IFD0:Orientation", 1)
            check(tag == 1, f"{name}: written with orientation {tag}")
    print("ok orientations:", ", ".join(kinds))


# ---- TIFF's layouts ----

def raw(file_name):
    """The samples as stored, whatever the mode (associated alpha stays premultiplied)."""
    image = Image.open(file_name)
    return np.asarray(image) if image.mode != "P" else np.asarray(image.convert("RGB"))


def scattered_plainly(samples, mode):
    """vl-dren's scatter of the samples stored as a PNG: what every lossless layout must come to."""
    Image.fromarray(samples, mode).save(path("plain-in.png"))
    scatter(path("plain-in.png"), path("plain-out.png"))
    return np.asarray(Image.open(path("plain-out.png")))


def tiff_layout_cases():
    rgb = picture()
    alpha = ((np.arange(W)[None, :] * 31 + np.arange(H)[:, None] * 17) % 256).astype(np.uint8)
    alpha[:, :8] = 0  # fully transparent pixels whose colour must stay
    rgba = np.dstack([rgb, alpha])
    rgba[0, 10] = (255, 255, 0, 127)
    grey16 = (rgb[:, :, 0].astype(np.uint16) * 257 + 3)
    bilevel = rgb[:, :, 1] > 128
    palette = Image.fromarray(rgb).quantize(16)

    def tiled(name, image, *options):
        image.save(path("layout.tif"), "TIFF")
        subprocess.run(["tiffcp", *options, path("layout.tif"), path(name)], check=True, capture_output=True)
        return path(name)

    def pillow(name, image, **save):
        image.save(path(name), "TIFF", **save)
        return path(name)

    def associated():
        name = tiled("assoc.tif", Image.fromarray(rgba, "RGBA"), "-t")
        subprocess.run(["tiffset", "-s", "338", "1", "1", name], check=True, capture_output=True)
        return name

    # name, input maker, the tags the output must have (as exiftool numbers them), whether pixels are exact
    return [
        ("tiled RGBA, unassociated alpha", lambda: tiled("t.tif", Image.fromarray(rgba, "RGBA"), "-t"),
         {"IFD0:ExtraSamples": 2, "IFD0:SamplesPerPixel": 4}, True),
        ("tiled RGBA, associated alpha", associated, {"IFD0:ExtraSamples": 1, "IFD0:SamplesPerPixel": 4}, True),
        ("planar RGB", lambda: tiled("p.tif", Image.fromarray(rgb), "-p", "separate"),
         {"IFD0:SamplesPerPixel": 3}, True),
        ("tiled RGB gets no alpha", lambda: tiled("tr.tif", Image.fromarray(rgb), "-t"),
         {"IFD0:SamplesPerPixel": 3}, True),
        ("tiled 16-bit grey", lambda: tiled("t16.tif", Image.fromarray(grey16, "I;16"), "-t"),
         {"IFD0:BitsPerSample": 16}, True),
        ("LZW with the horizontal predictor", lambda: tiled("lzw.tif", Image.fromarray(rgb), "-c", "lzw:2"),
         {"IFD0:Compression": 5, "IFD0:Predictor": 2}, True),
        ("palette", lambda: pillow("pal.tif", palette), {"IFD0:PhotometricInterpretation": 3}, True),
        ("bilevel G4", lambda: pillow("g4.tif", Image.fromarray(bilevel).convert("1"), compression="group4"),
         {"IFD0:Compression": 4, "IFD0:BitsPerSample": 1}, True),
        ("JPEG-compressed", lambda: pillow("jpeg.tif", Image.fromarray(rgb), compression="jpeg", quality=80),
         {"IFD0:Compression": 7}, False),
    ]


def check_tiff_layouts():
    for name, make, want, exact in tiff_layout_cases():
        source = make()
        out = path("layout-out.tif")
        status, errors = scatter(source, out)
        if not check(status == 0, f"TIFF {name}: {errors}"):
            continue
        found = tags(out)
        for tag, value in want.items():
            check(found.get(tag) == value, f"TIFF {name}: {tag} {found.get(tag)}, not {value}")
        before = raw(source)
        channels = 1 if before.ndim == 2 else before.shape[2]
        mode = "I;16" if before.dtype == np.uint16 else {1: "L", 3: "RGB", 4: "RGBA"}[channels]
        if before.dtype == bool:
            before, mode = before.astype(np.uint8) * 255, "L"
        got = raw(out)
        got = got.astype(np.uint8) * 255 if got.dtype == bool else got
        want_pixels = scattered_plainly(before, mode)
        if exact:
            check(got.shape == want_pixels.shape and np.array_equal(got, want_pixels),
                  f"TIFF {name}: pixels differ from the scatter of the same samples")
        else:
            # The bar is Pillow's own encoding of the exact scatter at the input's quality.
            Image.fromarray(want_pixels).save(path("bar.tif"), "TIFF", compression="jpeg", quality=80)
            bar = psnr(raw(path("bar.tif")), want_pixels)
            check(psnr(got, want_pixels) > bar - 1, f"TIFF {name}: PSNR {psnr(got, want_pixels):.1f} dB, "
                                                    f"Pillow's {bar:.1f} dB")
            ratio = os.path.getsize(out) / os.path.getsize(path("bar.tif"))
            check(0.7 < ratio < 1.4, f"TIFF {name}: {ratio:.2f} times the size of Pillow's at the input's quality")
        if len([f for f in failures if f.startswith(f"TIFF {name}")]) == 0:
            print(f"ok TIFF {name}")


def check_tiff_tags():
    Image.fromarray(picture()).save(path("tags.tif"), "TIFF")
    exiftool(path("tags.tif"), "-Artist=An Artist", "-ImageDescription=A description", "-Make=Test Camera",
             "-Model=Model 1", "-Software=Some program", "-ModifyDate=2020:01:02 03:04:05", "-Copyright=Nobody",
             "-XMP-dc:Format=test", "-IPTC:Keywords=scatter", "-PrimaryChromaticities=0.64 0.33 0.3 0.6 0.15 0.06",
             "-WhitePoint=0.3127 0.329", "-XResolution=300", "-YResolution=150", "-ResolutionUnit=inches")
    status, errors = scatter(path("tags.tif"), path("tags-out.tif"))
    if not check(status == 0, f"TIFF tags: {errors}"):
        return
    before, after = tags(path("tags.tif")), tags(path("tags-out.tif"))
    for tag in ("IFD0:Artist", "IFD0:ImageDescription", "IFD0:Make", "IFD0:Model", "IFD0:Software",
                "IFD0:ModifyDate", "IFD0:Copyright", "XMP-dc:Format", "IPTC:Keywords", "IFD0:PrimaryChromaticities",
                "IFD0:WhitePoint", "IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit"):
        # Rationals pass through libtiff as single-precision floats.
        same = (lambda a, b: a == b) if not tag.endswith(("Chromaticities", "WhitePoint")) else \
            (lambda a, b: a is not None and np.allclose([float(v) for v in str(a).split()],
                                                        [float(v) for v in str(b).split()], atol=1e-6))
        check(tag in before and same(after.get(tag), before.get(tag)),
              f"TIFF tags: {tag} {after.get(tag)!r}, the input's {before.get(tag)!r}")
    Image.fromarray(picture()).convert("CMYK").save(path("cmyk.tif"), "TIFF")
    status, errors = scatter(path("cmyk.tif"), path("cmyk-out.tif"))
    check(status != 0 and "CMYK TIFF is not supported" in errors and "\n" not in errors, f"TIFF CMYK: {errors!r}")
    print("ok TIFF tags and CMYK")


for name, case in metadata_cases():
    before = len(failures)
    case()
    if len(failures) == before:
        print("ok", name)
check_orientations(["JPEG", "PNG", "WebP", "TIFF", "TIFF tiles"])
check_tiff_layouts()
check_tiff_tags()
finish("metadata_cases")
