# Picture files through the package: python -m vl_dren, the package's vl-dren
# command, scatter_file and the Dask batch all run vl-dren's own code, so they
# write the native vl-dren's bytes, give its messages and exit statuses, and
# need no vl-dren program on the PATH.
import io
import os
import signal
import struct
import subprocess
import sys
import threading
import time
import zlib
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import vl_dren
from support import recipe_picture, save_camera_jpeg

VENV_BIN = Path(sys.executable).parent
# Only the virtual environment's programs: no native vl-dren to fall back on.
PACKAGE_ONLY = {**os.environ, "PATH": str(VENV_BIN)}


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    """A camera-like JPEG (portrait, Orientation 6, an ICC profile, quality
    95) and a PNG with alpha."""
    directory = tmp_path_factory.mktemp("pictures")
    save_camera_jpeg(directory / "camera.jpg")
    Image.fromarray(recipe_picture(37, 29, 4)).save(directory / "clear.png")
    return {"jpeg": directory / "camera.jpg", "png": directory / "clear.png"}


def run(command, *arguments):
    return subprocess.run([*command, *map(str, arguments)], capture_output=True, env=PACKAGE_ONLY, timeout=120)


def native(vl_dren_command, *arguments):
    return subprocess.run([vl_dren_command, *map(str, arguments)], capture_output=True, timeout=120)


def test_scatter_file_runs_on_several_threads_at_once(vl_dren_command, pictures, tmp_path):
    # The interpreter's lock is released for the whole run, so threads read,
    # scatter and write their pictures side by side, each as alone.
    expected = {}
    for kind, source in pictures.items():
        expected[kind] = tmp_path / f"native{source.suffix}"
        assert native(vl_dren_command, "--seed", "3", source, expected[kind]).returncode == 0
    jobs = [(kind, tmp_path / f"thread-{index}{pictures[kind].suffix}") for index in range(16)
            for kind in pictures]
    with ThreadPoolExecutor(max_workers=8) as pool:
        states = list(pool.map(lambda job: vl_dren.scatter_file(pictures[job[0]], job[1], seed=3), jobs))
    for (kind, output), state in zip(jobs, states):
        assert output.read_bytes() == expected[kind].read_bytes(), output
    assert {kind: {state for (each, _), state in zip(jobs, states) if each == kind} for kind in pictures} == {
        kind: {vl_dren.scatter_file(source, tmp_path / f"alone{source.suffix}", seed=3)}
        for kind, source in pictures.items()
    }


def png_bomb():
    """A PNG of a few dozen bytes whose header claims 100000 x 100000 pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0" * 64))
            + chunk(b"IEND", b""))


COMMANDS = {"python -m vl_dren": [sys.executable, "-m", "vl_dren"], "venv vl-dren": [str(VENV_BIN / "vl-dren")]}


@pytest.mark.parametrize("kind", ["jpeg", "png"])
def test_every_way_writes_the_native_bytes(vl_dren_command, pictures, tmp_path, kind):
    source = pictures[kind]
    options = ["--seed", "7", "--width", "5", "--height", "9", "--passes", "2"]
    expected = tmp_path / f"native{source.suffix}"
    assert native(vl_dren_command, *options, source, expected).returncode == 0
    for name, command in COMMANDS.items():
        output = tmp_path / f"{name.replace(' ', '-')}{source.suffix}"
        done = run(command, *options, source, output)
        assert done.returncode == 0, (name, done.stderr)
        assert output.read_bytes() == expected.read_bytes(), name
    state = vl_dren.scatter_file(source, tmp_path / f"file{source.suffix}", seed=7, width=5, height=9, passes=2)
    assert (tmp_path / f"file{source.suffix}").read_bytes() == expected.read_bytes()
    # The state after the last pass: two draws a pixel and pass.
    with Image.open(source) as image:
        assert state == vl_dren.scatter(np.zeros((image.height, image.width), np.uint8), 5, 9, 7, 2)
    # The same bytes from the picture's bytes into a file object.
    written = io.BytesIO()
    vl_dren.scatter_file(source.read_bytes(), written, seed=7, width=5, height=9, passes=2)
    assert written.getvalue() == expected.read_bytes()
    # From the bytes into a file that is there: replaced as vl-dren replaces one, its mode kept.
    kept = tmp_path / f"kept{source.suffix}"
    kept.write_bytes(b"old")
    kept.chmod(0o640)
    vl_dren.scatter_file(source.read_bytes(), kept, seed=7, width=5, height=9, passes=2)
    assert kept.read_bytes() == expected.read_bytes() and kept.stat().st_mode & 0o777 == 0o640


def test_scatter_file_strips_as_vl_dren_does(vl_dren_command, pictures, tmp_path):
    expected = tmp_path / "native.jpg"
    assert native(vl_dren_command, "--strip", pictures["jpeg"], expected).returncode == 0
    vl_dren.scatter_file(pictures["jpeg"], tmp_path / "file.jpg", strip=True)
    assert (tmp_path / "file.jpg").read_bytes() == expected.read_bytes()
    with Image.open(expected) as image:
        assert not image.getexif() and image.info.get("icc_profile")


@pytest.mark.parametrize(
    "arguments",
    [
        ["--help"],
        ["--version"],
        ["--bogus", "{png}", "{out}"],
        ["--seed", "-1", "{png}", "{out}"],
        ["{png}"],
        ["{missing}", "{out}"],
        ["{junk}", "{out}"],
        ["{bomb}", "{out}"],
        ["--max-pixels", "100", "{png}", "{out}"],
        ["{png}", "{out_in_missing_dir}"],
    ],
)
def test_command_says_and_ends_as_vl_dren_does(vl_dren_command, pictures, tmp_path, arguments):
    (tmp_path / "junk.png").write_bytes(b"not a picture")
    (tmp_path / "bomb.png").write_bytes(png_bomb())
    names = {"png": pictures["png"], "out": tmp_path / "out.png", "missing": tmp_path / "missing.png",
             "junk": tmp_path / "junk.png", "bomb": tmp_path / "bomb.png",
             "out_in_missing_dir": tmp_path / "nowhere" / "out.png"}
    filled = [argument.format(**names) for argument in arguments]
    expected = native(vl_dren_command, *filled)
    for name, command in COMMANDS.items():
        got = run(command, *filled)
        assert (got.returncode, got.stdout, got.stderr) == (expected.returncode, expected.stdout, expected.stderr), name
    assert len(expected.stderr.splitlines()) <= 1


def saved(format, frames=1, **options):
    """A small picture's bytes in a format Pillow writes, as frames turned by half a turn each."""
    still = Image.fromarray(recipe_picture(23, 37, 3))
    if format == "GIF":
        still = still.quantize(16)
    written = io.BytesIO()
    turned = [still.rotate(180 * k) for k in range(1, frames)]
    still.save(written, format, save_all=frames > 1, append_images=turned, duration=100, **options)
    return written.getvalue()


@pytest.mark.parametrize(
    "format, frames, options",
    [
        ("BMP", 1, {}),
        ("PNG", 1, {}),
        ("JPEG", 1, {}),
        ("TIFF", 1, {}),
        ("WEBP", 1, {"lossless": True}),
        ("PPM", 1, {}),
        ("GIF", 1, {}),
        ("GIF", 2, {}),
        ("WEBP", 2, {"lossless": True}),
    ],
)
def test_scatter_file_without_a_format_keeps_the_input_format(format, frames, options):
    written = io.BytesIO()
    vl_dren.scatter_file(saved(format, frames, **options), written)
    with Image.open(io.BytesIO(written.getvalue())) as image:
        assert (image.format, getattr(image, "n_frames", 1)) == (format, frames)


@pytest.mark.parametrize(
    "source, arguments, error, message",
    [
        ("missing", {}, vl_dren.PictureError, r"missing\.png: cannot open: No such file"),
        ("junk", {}, vl_dren.PictureError, r"junk\.png: not a picture vl-dren reads"),
        (b"not a picture", {}, vl_dren.PictureError, r"^the input bytes: not a picture vl-dren reads"),
        (png_bomb(), {}, vl_dren.PictureError, r"^the input bytes: .*100000"),
        # WebP is written from the whole picture, which max_pixels holds.
        ("png", {"max_pixels": 100, "output": "out.webp"}, vl_dren.PictureError, r"clear\.png: .*100"),
        ("png", {"width": 0}, ValueError, r"^width must be a whole number from 1 to 32, not 0$"),
        ("png", {"width": 33}, ValueError, r"^width must be a whole number from 1 to 32, not 33$"),
        ("png", {"passes": 2**63}, ValueError, r"^passes must be a whole number from 1 to 1000, not 9223372036854775808$"),
        ("png", {"seed": 2**32}, ValueError, r"^seed must be a whole number from 0 to 4294967295, not 4294967296$"),
        ("png", {"quality": 101}, ValueError, r"^quality must be a whole number from 1 to 100, not 101$"),
        ("png", {"max_pixels": 0}, ValueError, r"^max_pixels must be a whole number from 1 to 268435456, not 0$"),
        ("png", {"format": "qoi"}, ValueError, r'^format takes a format this build writes \(.*\), not "qoi"$'),
        ("png", {"passes": True}, TypeError, "passes must be an integer, not bool"),
        ("png", {"width": 2.0}, TypeError, "width must be an integer, not float"),
        ("png", {"format": 3}, TypeError, "format must be a string"),
        ("png", {"same_seed": 1}, TypeError, "same_seed must be True or False, not int"),
        (42, {}, TypeError, "input must be a path, bytes or a binary file object, not int"),
        # A C string ends at a NUL: cut there, these would read clear.png, write out.png, take --format=png.
        ("png\0", {}, ValueError, r'^input cannot hold a NUL character: ".*clear\.png\\0\.x"$'),
        ("png", {"output": "out.png\0.x"}, ValueError, r'^output cannot hold a NUL character: ".*out\.png\\0\.x"$'),
        ("png", {"format": "png\0x"}, ValueError, r'^format cannot hold a NUL character: "png\\0x"$'),
    ],
)
def test_scatter_file_refusals(pictures, tmp_path, source, arguments, error, message):
    (tmp_path / "junk.png").write_bytes(b"not a picture")
    named = {"missing": tmp_path / "missing.png", "junk": tmp_path / "junk.png", "png": pictures.get("png"),
             "png\0": f"{pictures.get('png')}\0.x"}
    source = named.get(source, source) if isinstance(source, str) else source
    arguments = dict(arguments)
    with pytest.raises(error, match=message) as raised:
        vl_dren.scatter_file(source, tmp_path / arguments.pop("output", "out.png"), **arguments)
    assert "\n" not in str(raised.value)
    assert not (tmp_path / "out.png").exists()


def test_scatter_file_refuses_the_output_before_reading_the_input(tmp_path):
    # A FIFO no one writes holds a run that opens it; here a late writer lets
    # such a run end with another message.
    os.mkfifo(tmp_path / "unread")
    def unblock():
        time.sleep(2)
        try:
            os.close(os.open(tmp_path / "unread", os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass  # no reader: the run never opened it
    with ThreadPoolExecutor(1) as writer:
        writer.submit(unblock)
        with pytest.raises(vl_dren.PictureError, match=r"cannot write the output: Is a directory"):
            vl_dren.scatter_file(tmp_path / "unread", tmp_path)


@pytest.mark.parametrize("extension", ["jpg", "png", "tif", "ppm", "bmp"])
def test_scatter_file_a_band_at_a_time_gives_the_whole_ways_bytes_and_state(tmp_path, extension):
    # Larger than the band a run holds at once: read, scattered, written and
    # given back a band at a time into a named file, whole into a stream.
    pixels = np.random.default_rng(11).integers(0, 256, (2100, 3001, 3), dtype=np.uint8)
    source = tmp_path / f"in.{extension}"
    Image.fromarray(pixels).save(source)
    banded = vl_dren.scatter_file(source, tmp_path / f"out.{extension}", width=3, height=17, seed=5)
    written = io.BytesIO()
    whole = vl_dren.scatter_file(source, written, format=extension, width=3, height=17, seed=5)
    assert (tmp_path / f"out.{extension}").read_bytes() == written.getvalue()
    assert banded == whole


def test_scatter_file_is_an_oserror_for_callers_that_catch_those(tmp_path):
    assert issubclass(vl_dren.PictureError, OSError)
    with pytest.raises(OSError):
        vl_dren.scatter_file(tmp_path / "missing.png", tmp_path / "out.png")


def calls_that_work_long(tmp_path):
    """scatter, scatter_image and scatter_file (a still and an animation),
    each given about 4 s of passes."""
    pixels = recipe_picture(256, 256, 3)
    start = time.monotonic()
    vl_dren.scatter(pixels, passes=20, state=1)
    passes = int(4 / ((time.monotonic() - start) / 20)) + 1
    # A picture large enough that vl-dren's most passes take as long.
    side = int(256 * max(1.0, (passes / 1000) ** 0.5))
    Image.fromarray(recipe_picture(side, side, 3)).save(tmp_path / "in.png")
    frames = [Image.fromarray(recipe_picture(side, side, 3) // (index + 1)) for index in range(2)]
    frames[0].save(tmp_path / "in.webp", save_all=True, append_images=frames[1:], lossless=True)
    return {
        "scatter": lambda: vl_dren.scatter(pixels, passes=passes),
        "scatter_image": lambda: vl_dren.scatter_image(Image.fromarray(pixels), passes=passes),
        "scatter_file": lambda: vl_dren.scatter_file(tmp_path / "in.png", tmp_path / "out.png", passes=1000,
                                                     threads=1),
        "scatter_file, animation": lambda: vl_dren.scatter_file(tmp_path / "in.webp", tmp_path / "out.png",
                                                                format="webp", passes=1000, threads=1),
    }


@pytest.mark.parametrize("call", ["scatter", "scatter_image", "scatter_file", "scatter_file, animation"])
def test_ctrl_c_stops_long_work_within_a_second(tmp_path, call):
    work = calls_that_work_long(tmp_path)[call]
    # Ctrl-C as a terminal sends it, to this process, while the call runs.
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            work()
    finally:
        timer.join()
    assert time.monotonic() - start < 1.3
    assert not (tmp_path / "out.png").exists()
