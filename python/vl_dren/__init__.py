"""The vl_dren pixel scatter for numpy arrays and Pillow images.

Every pixel's value is copied onto a random pixel inside a small window around
it, walking the picture from the top row down, each row from left to right, in
place. The random displacements come from a 32-bit generator state that the
caller owns: the same picture, spreads and state always give the same result,
and the state returned by one call continues the sequence in the next, as
successive runs of the filter on one host thread do.
"""

import operator
from typing import Any

import numpy as np
from PIL import Image

from . import _native

__all__ = ["scatter", "scatter_image", "__version__"]
__version__: str = _native.version()

# The spreads the filter takes; the defaults are those of a fresh install.
MIN_SPREAD: int = _native.MIN_SPREAD
MAX_SPREAD: int = _native.MAX_SPREAD
DEFAULT_SPREAD: int = _native.DEFAULT_SPREAD
# The state a fresh host thread starts from.
DEFAULT_STATE = 1
MAX_STATE = 2**32 - 1


def _whole_number(name: str, value: Any) -> int:
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _check_arguments(width: Any, height: Any, state: Any, passes: Any) -> tuple:
    width = _whole_number("width", width)
    height = _whole_number("height", height)
    state = _whole_number("state", state)
    passes = _whole_number("passes", passes)
    for name, spread in (("width", width), ("height", height)):
        if not MIN_SPREAD <= spread <= MAX_SPREAD:
            raise ValueError(f"{name} (a spread) must be from {MIN_SPREAD} to {MAX_SPREAD}, not {spread}")
    if not 0 <= state <= MAX_STATE:
        raise ValueError(f"state must be from 0 to {MAX_STATE}, not {state}")
    if passes < 1:
        raise ValueError(f"passes must be 1 or more, not {passes}")
    return width, height, state, passes


def _add_spread_options(parser: Any) -> None:
    """--width N and --height N, for the commands' argument parsers."""
    import argparse

    def spread(text: str) -> int:
        value = int(text) if text.isdigit() else -1
        if not MIN_SPREAD <= value <= MAX_SPREAD:
            raise argparse.ArgumentTypeError(f"takes a whole number from {MIN_SPREAD} to {MAX_SPREAD}, not {text!r}")
        return value

    for name, axis in (("--width", "horizontal"), ("--height", "vertical")):
        parser.add_argument(
            name, type=spread, default=DEFAULT_SPREAD, metavar="N",
            help=f"{axis} spread, {MIN_SPREAD} to {MAX_SPREAD} (default {DEFAULT_SPREAD})",
        )


def _check_pixels(pixels: Any) -> None:
    if not isinstance(pixels, np.ndarray):
        raise TypeError(f"pixels must be a numpy array, not {type(pixels).__name__}")
    # Pixels are moved as whole units of bytes, so the byte order of uint16
    # samples does not matter.
    if pixels.dtype.kind != "u" or pixels.dtype.itemsize not in (1, 2):
        raise TypeError(f"pixels must have dtype uint8 or uint16, not {pixels.dtype}")
    if pixels.ndim not in (2, 3):
        raise ValueError(f"pixels must have shape (height, width) or (height, width, channels), not {pixels.shape}")
    channels = pixels.shape[2] if pixels.ndim == 3 else 1
    if not 1 <= channels <= 4:
        raise ValueError(f"pixels must have 1 to 4 channels, not {channels}")
    if not pixels.flags.writeable:
        raise ValueError("pixels is read-only; the scatter works in place (pass a copy)")
    height, width = pixels.shape[:2]
    if height == 0 or width == 0:
        return  # nothing to move, whatever numpy made the strides
    # Rows may lie anywhere (any row stride, also negative for flipped views),
    # but the pass walks each row as packed pixels. Numpy gives a dimension of
    # length 1 any stride, so only longer ones are checked.
    if (width > 1 and pixels.strides[1] != channels * pixels.itemsize) or (
        channels > 1 and pixels.strides[2] != pixels.itemsize
    ):
        raise ValueError(
            "the pixels within each row must be packed (columns and channels contiguous); "
            "rows may have any stride; pass numpy.ascontiguousarray(pixels) and copy the result back"
        )
    if height > 1 and abs(pixels.strides[0]) < width * channels * pixels.itemsize:
        raise ValueError("the rows of pixels overlap (row stride smaller than a row)")


def scatter(
    pixels: np.ndarray,
    width: int = DEFAULT_SPREAD,
    height: int = DEFAULT_SPREAD,
    state: int = DEFAULT_STATE,
    passes: int = 1,
) -> int:
    """Scatter a picture in place and return the generator state after the last pass.

    pixels: a writable numpy array of shape (H, W) or (H, W, C) with C from 1
    to 4, dtype uint8 or uint16, row 0 at the top. The rows may have any
    stride (a slice or a flipped view works in place), but the pixels within a
    row must be packed. Each pixel (all of its C samples) moves as one unit.

    width, height: the horizontal and vertical spreads, 1 to 32 pixels; a
    pixel moves by -(width // 2) to width - 1 - width // 2 columns, and the
    same for rows with height.

    state: the generator state to start from, 0 to 2**32 - 1 (1 is where a
    fresh host thread starts). passes: how many times to scatter in a row,
    each continuing the sequence of the one before.

    The interpreter's lock is released while the pass runs. Raises TypeError
    for a non-array, another dtype or non-integer arguments, and ValueError for
    a wrong shape, a read-only array, unpacked rows or arguments out of range.
    """
    width, height, state, passes = _check_arguments(width, height, state, passes)
    _check_pixels(pixels)
    return _native.scatter(pixels, width, height, state, passes)


def scatter_image(
    image: Image.Image,
    width: int = DEFAULT_SPREAD,
    height: int = DEFAULT_SPREAD,
    state: int = DEFAULT_STATE,
    passes: int = 1,
) -> Image.Image:
    """Return a scattered copy of a Pillow image, in the same mode (and palette).

    Every pixel moves as one unit whatever the mode: the colour and alpha of
    an RGBA pixel together, a palette index with its colour. The arguments
    are those of scatter(); the image itself is left as it was.
    """
    width, height, state, passes = _check_arguments(width, height, state, passes)
    result = image.copy()
    if image.mode == "1":
        # Its raw form packs eight pixels a byte; as an array it has one a byte.
        pixels = np.array(image)
        _native.scatter(pixels.view(np.uint8), width, height, state, passes)
        result.paste(Image.fromarray(pixels))
        return result
    columns, rows = image.size
    if columns == 0 or rows == 0:
        return result
    data = bytearray(image.tobytes())
    pixel_bytes, remainder = divmod(len(data), columns * rows)
    if remainder or pixel_bytes not in (1, 2, 3, 4, 6, 8):
        raise ValueError(f"images of mode {image.mode} are not supported")
    pixels = np.frombuffer(data, dtype=np.uint8).reshape(rows, columns, pixel_bytes)
    _native.scatter(pixels, width, height, state, passes)
    result.frombytes(bytes(data))
    return result
