"""The vl_dren pixel scatter for numpy arrays, Pillow images and picture files.

Every pixel's value is copied onto a random pixel inside a small window around
it, walking the picture from the top row down, each row from left to right, in
place. The random displacements come from a 32-bit generator state that the
caller owns: the same picture, spreads and state always give the same result,
and the state returned by one call continues the sequence in the next, as
successive runs of the filter on one host thread do.

scatter_file() takes a picture through the C library's file calls, the
pipeline vl-dren itself runs: the same formats and metadata rules, and the
same bytes. The vl-dren command of this package (python -m vl_dren) is
vl-dren's own, compiled into the extension.
"""

from __future__ import annotations

import operator
import os
import warnings
from typing import TYPE_CHECKING, Any, BinaryIO, Optional, Union

from . import _native

# numpy and Pillow are imported by the calls that use them, so that
# python -m vl_dren and the vl-dren command, which use neither, start as
# quickly as Python does.
if TYPE_CHECKING:
    import numpy as np
    from PIL import Image

__all__ = [
    "scatter", "scatter_image", "scatter_image_with_state", "scatter_file", "PictureError", "FileArgument",
    "MIN_SPREAD", "MAX_SPREAD", "DEFAULT_SPREAD", "DEFAULT_STATE", "MAX_STATE", "MAX_ARRAY_PASSES", "__version__",
]
__version__: str = _native.version()

# The spreads the filter takes; the defaults are those of a fresh install.
MIN_SPREAD: int = _native.MIN_SPREAD
MAX_SPREAD: int = _native.MAX_SPREAD
DEFAULT_SPREAD: int = _native.DEFAULT_SPREAD
# The state a fresh host thread starts from.
DEFAULT_STATE = 1
MAX_STATE = 2**32 - 1
# The most passes one call takes on an array (the count is a 64-bit number).
MAX_ARRAY_PASSES = 2**63 - 1


class PictureError(OSError):
    """A picture file could not be read, scattered or written. Its text is
    the one-line reason: the file, then what was wrong ("photo.jpg: not a
    picture vl-dren reads ...")."""


def _whole_number(name: str, value: Any, least: int, most: int) -> int:
    # bool is an int to Python, but True is no count of anything.
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not least <= value <= most:
        raise ValueError(f"{name} must be a whole number from {least} to {most}, not {value}")
    return value


def _start(seed: Any, state: Any) -> int:
    """The generator's start: seed, or state, its earlier name."""
    if state is not None:
        if seed is not None:
            raise TypeError("give seed or state (its earlier name), not both")
        return _whole_number("state", state, 0, MAX_STATE)
    return _whole_number("seed", DEFAULT_STATE if seed is None else seed, 0, MAX_STATE)


def _check_arguments(width: Any, height: Any, seed: Any, state: Any, passes: Any) -> tuple:
    return (
        _whole_number("width", width, MIN_SPREAD, MAX_SPREAD),
        _whole_number("height", height, MIN_SPREAD, MAX_SPREAD),
        _start(seed, state),
        _whole_number("passes", passes, 1, MAX_ARRAY_PASSES),
    )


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
    import numpy as np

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
    seed: Optional[int] = None,
    passes: int = 1,
    *,
    state: Optional[int] = None,
) -> int:
    """Scatter a picture in place and return the generator state after the last pass.

    pixels: a writable numpy array of shape (H, W) or (H, W, C) with C from 1
    to 4, dtype uint8 or uint16, row 0 at the top. The rows may have any
    stride (a slice or a flipped view works in place), but the pixels within a
    row must be packed. Each pixel (all of its C samples) moves as one unit.

    width, height: the horizontal and vertical spreads, 1 to 32 pixels; a
    pixel moves by -(width // 2) to width - 1 - width // 2 columns, and the
    same for rows with height.

    seed: the generator state to start from, 0 to 2**32 - 1 (1, the default,
    is where a fresh host thread starts); state is its earlier name. passes:
    how many times to scatter in a row, each continuing the sequence of the
    one before.

    The interpreter's lock is released while the pass runs. Raises TypeError
    for a non-array, another dtype or non-integer arguments, and ValueError for
    a wrong shape, a read-only array, unpacked rows or arguments out of range.
    """
    width, height, seed, passes = _check_arguments(width, height, seed, state, passes)
    _check_pixels(pixels)
    return _native.scatter(pixels, width, height, seed, passes)


def scatter_image(
    image: Image.Image,
    width: int = DEFAULT_SPREAD,
    height: int = DEFAULT_SPREAD,
    seed: Optional[int] = None,
    passes: int = 1,
    *,
    state: Optional[int] = None,
) -> Image.Image:
    """Return a scattered copy of a Pillow image, in the same mode (and palette).

    Every pixel moves as one unit whatever the mode: the colour and alpha of
    an RGBA pixel together, a palette index with its colour. The arguments
    are those of scatter(); the image itself is left as it was. For the
    generator's state after the last pass, call scatter_image_with_state().
    Raises TypeError for anything that is not a Pillow image.
    """
    return scatter_image_with_state(image, width, height, seed, passes, state=state)[0]


# The bytes Pillow keeps for one pixel of each mode (three-band modes are
# padded to four; "1" takes a byte a pixel). Every pixel moves as one unit,
# its padding with it.
_PILLOW_PIXEL_BYTES = {
    "1": 1, "L": 1, "P": 1, "I;16": 2, "I;16L": 2, "I;16B": 2, "I;16N": 2,
    "LA": 4, "La": 4, "PA": 4, "RGB": 4, "RGBA": 4, "RGBa": 4, "RGBX": 4, "CMYK": 4, "YCbCr": 4, "LAB": 4,
    "HSV": 4, "I": 4, "F": 4,
}


def _pillow_rows(image: Image.Image) -> Optional[int]:
    # The address of the image's table of row pointers, where this Pillow
    # tells it; None where it does not.
    pointers = getattr(image.im, "unsafe_ptrs", None)
    return dict(pointers).get("image") if pointers else None


def scatter_image_with_state(
    image: Image.Image,
    width: int = DEFAULT_SPREAD,
    height: int = DEFAULT_SPREAD,
    seed: Optional[int] = None,
    passes: int = 1,
    *,
    state: Optional[int] = None,
) -> tuple:
    """scatter_image(), also returning the generator state after the last
    pass: (scattered copy, state). The pixels are copied once out of the
    image, scattered in that copy, and copied once into the new image."""
    import numpy as np
    from PIL import Image

    if not isinstance(image, Image.Image):
        raise TypeError(f"image must be a Pillow image, not {type(image).__name__}")
    width, height, state, passes = _check_arguments(width, height, seed, state, passes)
    image.load()
    columns, rows = image.size
    if columns == 0 or rows == 0:
        return image.copy(), state
    pixel_bytes = _PILLOW_PIXEL_BYTES.get(image.mode)
    source_rows = _pillow_rows(image) if pixel_bytes else None
    if source_rows:
        # Neither the block nor the new image is filled first: the copies
        # write every byte.
        result = Image.new(image.mode, image.size, None)
        block = np.empty((rows, columns * pixel_bytes), dtype=np.uint8)
        state = _native.scatter_image_rows(
            source_rows, _pillow_rows(result), block, columns, rows, pixel_bytes, width, height, state, passes
        )
        if image.palette is not None:
            result.putpalette(image.getpalette(image.palette.mode), image.palette.mode)
        result.info = image.info.copy()
        return result, state
    # Through the image's raw bytes, where this Pillow does not tell where
    # its rows lie.
    result = image.copy()
    if image.mode == "1":
        # Its raw form packs eight pixels a byte; as an array it has one a byte.
        pixels = np.array(image)
        state = _native.scatter(pixels.view(np.uint8), width, height, state, passes)
        result.paste(Image.fromarray(pixels))
        return result, state
    data = bytearray(image.tobytes())
    pixel_bytes, remainder = divmod(len(data), columns * rows)
    if remainder or pixel_bytes not in (1, 2, 3, 4, 6, 8):
        raise ValueError(f"images of mode {image.mode} are not supported")
    pixels = np.frombuffer(data, dtype=np.uint8).reshape(rows, columns, pixel_bytes)
    state = _native.scatter(pixels, width, height, state, passes)
    result.frombytes(bytes(data))
    return result, state


# A file's name, a picture's bytes, or a binary file object to read or write.
FileArgument = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]


def _text(name: str, value: Any) -> Any:
    # The C calls take strings that end at their first NUL: one holding a NUL
    # would be cut there ("victim.png\0.x" would name victim.png), so it is
    # refused, as Python's own open() refuses such a path.
    if "\0" in value if isinstance(value, str) else b"\0" in value:
        shown = os.fsdecode(value).replace("\0", "\\0")
        raise ValueError(f'{name} cannot hold a NUL character: "{shown}"')
    return value


def _path(name: str, path: Any) -> bytes:
    # The C call reads "-" as standard input and writes it as standard
    # output; here it is a file of that name.
    path = os.fsencode(path)
    return _text(name, os.path.join(b".", path) if path == b"-" else path)


def _options(width, height, seed, passes, quality, compression, threads, max_pixels) -> dict:
    return {
        "width": _whole_number("width", width, MIN_SPREAD, MAX_SPREAD),
        "height": _whole_number("height", height, MIN_SPREAD, MAX_SPREAD),
        "seed": _whole_number("seed", seed, 0, MAX_STATE),
        "passes": _whole_number("passes", passes, 1, _native.MAX_PASSES),
        "quality": 0 if quality is None else _whole_number("quality", quality, 1, _native.MAX_QUALITY),
        "compression": -1 if compression is None else _whole_number(
            "compression", compression, 0, _native.MAX_COMPRESSION),
        "threads": _whole_number("threads", threads, 0, _native.MAX_THREADS),
        "max_pixels": _native.DEFAULT_MAX_PIXELS if max_pixels is None else _whole_number(
            "max_pixels", max_pixels, 1, _native.MAX_PIXELS),
    }


def _outcome(outcome: tuple, names: dict) -> int:
    """The state after the last pass, or the exception the call's result
    makes: the message names a picture given in memory as names says."""
    status, state, message = outcome[:3]
    text = os.fsdecode(message)
    for name, shown in names.items():
        if text.startswith(name + ":"):
            text = shown + text[len(name):]
    if status == _native.ERROR_OPTION:
        raise ValueError(text)
    if status != _native.OK:
        raise PictureError(text)
    if text:
        warnings.warn(text, stacklevel=3)
    return state


def scatter_file(
    input: FileArgument,
    output: Union[str, "os.PathLike[str]", BinaryIO],
    *,
    width: int = DEFAULT_SPREAD,
    height: int = DEFAULT_SPREAD,
    seed: int = DEFAULT_STATE,
    passes: int = 1,
    quality: Optional[int] = None,
    compression: Optional[int] = None,
    format: Optional[str] = None,
    threads: int = 0,
    max_pixels: Optional[int] = None,
    same_seed: bool = False,
    strip: bool = False,
) -> int:
    """Scatter a picture file as vl-dren does and return the generator state
    after the last pass.

    This is vl-dren's own pipeline, through the C library's file calls: the
    input's format is recognised by its content, the output is written in the
    format its extension names (else in the input's, or the one `format`
    names), metadata and orientation are kept by vl-dren's rules, the output
    is replaced safely, and the bytes are those `vl-dren` writes with the same
    options. The keyword arguments are vl-dren's options of the same names
    (--width, --height, --seed, --passes, --quality, --compression, --format,
    --threads, --max-pixels, and --same-seed and --strip when they are true);
    None takes vl-dren's default.

    input: a path, the picture's bytes (bytes, bytearray, memoryview), or a
    binary file object, read whole. output: a path, or a binary file object
    the picture is written to (in the input's format unless `format` names
    one). The interpreter's lock is released while the picture is read,
    scattered and written.

    Raises PictureError (an OSError) with a one-line message when the picture
    cannot be read, scattered or written, ValueError for an argument out of
    range, and TypeError for an argument of the wrong type.
    """
    options = _options(width, height, seed, passes, quality, compression, threads, max_pixels)
    for name, value in (("same_seed", same_seed), ("strip", strip)):
        if not isinstance(value, bool):
            raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
        options[name] = value
    if format is not None and not isinstance(format, str):
        raise TypeError(f"format must be a string, not {type(format).__name__}")
    format = _text("format", format or "")
    path_input = isinstance(input, (str, os.PathLike))
    path_output = isinstance(output, (str, os.PathLike))
    if not path_input and not isinstance(input, (bytes, bytearray, memoryview)) and not hasattr(input, "read"):
        raise TypeError(f"input must be a path, bytes or a binary file object, not {type(input).__name__}")
    if not path_output and not hasattr(output, "write"):
        raise TypeError(f"output must be a path or a binary file object, not {type(output).__name__}")
    if path_input and path_output:
        return _outcome(_native.scatter_file(_path("input", input), _path("output", output), format, options), {})
    names = {"the input bytes": "the input file object"} if hasattr(input, "read") else {}
    if path_input:
        _path("input", input)
        names = {"the input bytes": os.fsdecode(input)}
        try:
            with open(input, "rb") as file:
                data = file.read()
        except OSError as error:
            raise PictureError(f"{os.fsdecode(input)}: cannot open: {error.strerror}") from None
    else:
        data = input.read() if hasattr(input, "read") else input
    if path_output:
        # The format the output's name asks for, as vl-dren takes it.
        extension = os.path.splitext(os.fsdecode(_path("output", output)))[1][1:]
        format = format or extension
    else:
        names["the output bytes"] = "the output file object"
    outcome = _native.scatter_memory(data, format, options)
    state = _outcome(outcome, names)
    if path_output:
        # Through vl-dren's own output rules: a temporary file beside it,
        # flushed, then renamed; a file the user may not write is not replaced.
        shown = os.fsdecode(output)
        problem = _native.write_output(shown, outcome[3])
        if problem:
            raise PictureError(f"{shown}: {problem}")
    else:
        output.write(outcome[3])
    return state
