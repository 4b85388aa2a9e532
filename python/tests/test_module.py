# The module against the native vl-dren: every pixel layout and row stride,
# the generator state, the errors, Pillow images and the small command.
import subprocess
import sys
import types

import numpy as np
import pytest
from PIL import Image

import vl_dren
from support import moved_as_vl_dren_moves, recipe_picture, run_vl_dren

HEIGHT, WIDTH = 29, 37  # odd, so that 24-bit rows in a BMP need padding


def state_after(draws, state=1):
    """The generator's state after that many draws, step by step."""
    for _ in range(draws):
        state = (state * 214013 + 2531011) % 2**32
    return state


def layout_picture(dtype, channels):
    """A recipe picture in the given layout; uint16 samples get different high
    and low bytes, so that bytes moved apart would show."""
    picture = recipe_picture(HEIGHT, WIDTH, channels or 1)
    if dtype != np.uint8:
        picture = (picture.astype(np.uint16) << 8 | picture[::-1, ::-1]).astype(dtype)
    return picture[..., 0] if channels is None else picture


SENTINEL = 0xA5


def in_memory(picture, arrangement):
    """The same picture as a view with another row stride, over memory whose
    bytes outside the view hold SENTINEL; returns (view, whole memory)."""
    if arrangement == "contiguous":
        memory = picture.copy()
        return memory, memory
    if arrangement == "flipped rows":
        memory = picture[::-1].copy()
        return memory[::-1], memory
    if arrangement == "padded rows":
        memory = np.full((HEIGHT, WIDTH + 5) + picture.shape[2:], SENTINEL, dtype=picture.dtype)
        view = memory[:, 2 : 2 + WIDTH]
    else:  # every other row
        memory = np.full((2 * HEIGHT,) + picture.shape[1:], SENTINEL, dtype=picture.dtype)
        view = memory[::2]
    view[...] = picture
    return view, memory


LAYOUTS = [
    (np.uint8, None, "contiguous"),
    (np.uint8, 1, "contiguous"),
    (np.uint8, 2, "contiguous"),
    (np.uint8, 3, "contiguous"),
    (np.uint8, 4, "contiguous"),
    (np.uint16, None, "contiguous"),
    (np.uint16, 2, "contiguous"),
    (np.uint16, 3, "contiguous"),
    (np.uint16, 4, "contiguous"),
    (np.dtype(">u2"), 3, "contiguous"),
    (np.uint8, 3, "flipped rows"),
    (np.uint16, 4, "flipped rows"),
    (np.uint8, None, "padded rows"),
    (np.uint8, 3, "padded rows"),
    (np.uint16, 3, "every other row"),
    (np.uint8, 4, "every other row"),
]


@pytest.mark.parametrize(
    "dtype, channels, arrangement",
    LAYOUTS,
    ids=[f"{np.dtype(d).str}-{c or 'HW'}-{a}" for d, c, a in LAYOUTS],
)
def test_every_layout_moves_pixels_as_vl_dren_does(pixel_sources, dtype, channels, arrangement):
    picture = layout_picture(dtype, channels)
    view, memory = in_memory(picture, arrangement)
    outside = memory.copy()
    outside[...] = SENTINEL

    state = vl_dren.scatter(view)

    np.testing.assert_array_equal(view, moved_as_vl_dren_moves(picture, pixel_sources(HEIGHT, WIDTH)))
    assert state == state_after(2 * HEIGHT * WIDTH)
    if arrangement in ("padded rows", "every other row"):
        view[...] = SENTINEL
        np.testing.assert_array_equal(memory, outside)


@pytest.mark.parametrize(
    "mode, spreads, state, passes",
    [
        ("RGB", (16, 16), 1, 1),
        ("RGB", (3, 2), 7, 3),
        ("RGB", (1, 32), 4294967295, 1),
        ("RGBA", (16, 16), 1, 1),
        ("RGBA", (32, 5), 123456789, 2),
    ],
)
def test_same_bytes_as_vl_dren(vl_dren_command, tmp_path, mode, spreads, state, passes):
    # vl-dren scatters alpha after the colours from the same state; a pixel
    # moved whole must end the same.
    picture = recipe_picture(HEIGHT, WIDTH, len(mode))
    Image.fromarray(picture, mode).save(tmp_path / "in.png")
    run_vl_dren(vl_dren_command, tmp_path / "in.png", tmp_path / "out.png",
                "--width", spreads[0], "--height", spreads[1], "--seed", state, "--passes", passes)

    final = vl_dren.scatter(picture, *spreads, state=state, passes=passes)

    with Image.open(tmp_path / "out.png") as expected:
        assert expected.mode == mode
        np.testing.assert_array_equal(picture, np.asarray(expected))
    assert final == state_after(2 * HEIGHT * WIDTH * passes, state)


def test_state_continues_the_sequence():
    # One pass at 16 x 16 over the 48 x 64 recipe picture draws 6144 values
    # from state 1.
    once = recipe_picture(48, 64, 3)
    twice = once.copy()
    first = vl_dren.scatter(once, 16, 16)
    assert first == state_after(2 * 48 * 64) == 0xADEBB801

    assert vl_dren.scatter(once, 16, 16, state=first) == vl_dren.scatter(twice, 16, 16, passes=2)
    np.testing.assert_array_equal(once, twice)
    # No pixel, no draw.
    assert vl_dren.scatter(np.zeros((0, 5, 3), np.uint8), state=first) == first
    # An image's scatter offers the same state, and continues from one.
    image = Image.fromarray(recipe_picture(48, 64, 3))
    scattered, state = vl_dren.scatter_image_with_state(image, 16, 16)
    assert state == 0xADEBB801
    again, _ = vl_dren.scatter_image_with_state(scattered, 16, 16, state=state)
    assert again.tobytes() == vl_dren.scatter_image(image, 16, 16, passes=2).tobytes()


def read_only():
    picture = recipe_picture(4, 4, 3)
    picture.flags.writeable = False
    return picture


def overlapping_rows():
    memory = np.zeros(64, np.uint8)
    return np.lib.stride_tricks.as_strided(memory, shape=(4, 4, 3), strides=(6, 3, 1))


@pytest.mark.parametrize(
    "pixels, arguments, error, message",
    [
        ([[1, 2], [3, 4]], {}, TypeError, "numpy array, not list"),
        (np.zeros((4, 4, 3), np.float32), {}, TypeError, "dtype uint8 or uint16, not float32"),
        (np.zeros((4, 4, 3), np.int16), {}, TypeError, "not int16"),
        (np.zeros((4, 4), np.uint32), {}, TypeError, "not uint32"),
        (np.zeros(12, np.uint8), {}, ValueError, r"shape \(height, width\)"),
        (np.zeros((2, 4, 4, 3), np.uint8), {}, ValueError, r"not \(2, 4, 4, 3\)"),
        (np.zeros((4, 4, 5), np.uint8), {}, ValueError, "1 to 4 channels, not 5"),
        (np.zeros((4, 4, 0), np.uint8), {}, ValueError, "1 to 4 channels, not 0"),
        (read_only(), {}, ValueError, "read-only"),
        (np.zeros((4, 8, 3), np.uint8)[:, ::2], {}, ValueError, "must be packed"),
        (np.zeros((4, 4, 6), np.uint8)[:, :, ::2], {}, ValueError, "must be packed"),
        (np.zeros((4, 5, 3), np.uint8).transpose(1, 0, 2), {}, ValueError, "must be packed"),
        (overlapping_rows(), {}, ValueError, "overlap"),
        (np.zeros((4, 4, 3), np.uint8), {"width": 0}, ValueError, "width .* from 1 to 32, not 0"),
        (np.zeros((4, 4, 3), np.uint8), {"width": 33}, ValueError, "^width must be a whole number from 1 to 32, not 33$"),
        (np.zeros((4, 4, 3), np.uint8), {"width": True}, TypeError, "width must be an integer, not bool"),
        (np.zeros((4, 4, 3), np.uint8), {"height": -1}, ValueError, "height .* not -1"),
        (np.zeros((4, 4, 3), np.uint8), {"height": 2**40}, ValueError, "height"),
        (np.zeros((4, 4, 3), np.uint8), {"width": 2.0}, TypeError, "width must be an integer, not float"),
        (np.zeros((4, 4, 3), np.uint8), {"state": -1}, ValueError, "^state must be a whole number from 0 to 4294967295"),
        (np.zeros((4, 4, 3), np.uint8), {"seed": 2**32}, ValueError, "^seed must be a whole number from 0 to"),
        (np.zeros((4, 4, 3), np.uint8), {"seed": 2, "state": 2}, TypeError, "seed or state .*, not both"),
        (np.zeros((4, 4, 3), np.uint8), {"state": 2**32}, ValueError, "state"),
        (np.zeros((4, 4, 3), np.uint8), {"passes": 0}, ValueError, "passes must be a whole number from 1 to 9223372036854775807"),
        (np.zeros((4, 4, 3), np.uint8), {"passes": 2**63}, ValueError, "passes must be a whole number from 1 to"),
        (np.zeros((4, 4, 3), np.uint8), {"passes": "2"}, TypeError, "passes must be an integer"),
    ],
)
def test_bad_arguments_are_refused_untouched(pixels, arguments, error, message):
    before = np.array(pixels, copy=True)
    with pytest.raises(error, match=message):
        vl_dren.scatter(pixels, **arguments)
    np.testing.assert_array_equal(np.asarray(pixels), before)


@pytest.mark.parametrize("image", [np.zeros((4, 4, 3), np.uint8), b"\x89PNG", None])
def test_scatter_image_takes_only_pillow_images(image):
    for call in (vl_dren.scatter_image, vl_dren.scatter_image_with_state):
        with pytest.raises(TypeError, match=f"^image must be a Pillow image, not {type(image).__name__}$"):
            call(image)


def test_all_lists_every_public_name():
    imported = ("typing", "__future__")  # and TYPE_CHECKING, a bool of typing
    public = {name for name, value in vars(vl_dren).items() if not name.startswith("_") and name != "TYPE_CHECKING"
              and not isinstance(value, types.ModuleType) and getattr(value, "__module__", "vl_dren") not in imported}
    assert public <= set(vl_dren.__all__)
    assert all(hasattr(vl_dren, name) for name in vl_dren.__all__)


def sample_image(mode):
    picture = recipe_picture(HEIGHT, WIDTH, 4)
    if mode == "P":
        image = Image.fromarray(picture[..., 0] % 16, "L").convert("P")
        image.putpalette([(17 * i) % 256 for i in range(48)])
        return image
    if mode == "I;16":
        return Image.fromarray(layout_picture(np.uint16, None))
    if mode in ("RGBA", "CMYK"):
        return Image.fromarray(picture, mode)
    return Image.fromarray(picture[..., :3], "RGB").convert(mode)


@pytest.mark.parametrize("mode", ["RGB", "RGBA", "L", "LA", "P", "1", "I;16", "I", "F", "CMYK"])
def test_scatter_image_keeps_mode_and_moves_whole_pixels(pixel_sources, mode):
    image = sample_image(mode)
    before = image.tobytes()

    scattered = vl_dren.scatter_image(image)

    assert (scattered.mode, scattered.size) == (mode, image.size)
    assert image.tobytes() == before
    if mode == "P":
        assert scattered.getpalette() == image.getpalette()
    expected = moved_as_vl_dren_moves(np.asarray(image), pixel_sources(HEIGHT, WIDTH))
    np.testing.assert_array_equal(np.asarray(scattered), expected)


def test_command_writes_what_scatter_image_gives(tmp_path):
    Image.fromarray(recipe_picture(HEIGHT, WIDTH, 4)).save(tmp_path / "in.png")
    (tmp_path / "bad.png").write_bytes(b"not a picture")

    def command(*arguments):
        return subprocess.run([sys.executable, "-m", "vl_dren", *arguments], capture_output=True, text=True)

    done = command(str(tmp_path / "in.png"), str(tmp_path / "out.tiff"), "--width", "5", "--height", "9")
    failed = command(str(tmp_path / "bad.png"), str(tmp_path / "never.png"))
    misused = command(str(tmp_path / "in.png"), str(tmp_path / "never.png"), "--width", "33")

    assert done.returncode == 0, done.stderr
    with Image.open(tmp_path / "in.png") as image, Image.open(tmp_path / "out.tiff") as written:
        assert written.format == "TIFF"
        assert written.tobytes() == vl_dren.scatter_image(image, 5, 9).tobytes()
    assert failed.returncode == 1 and "bad.png" in failed.stderr
    assert misused.returncode == 2 and 'from 1 to 32, not "33"' in misused.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == ["bad.png", "in.png", "out.tiff"]
