"""The vl_dren pixel scatter for numpy arrays, Pillow images and picture files.

Every pixel's value is copied onto a random pixel inside a small window around
it, walking the picture from the top row down, each row from left to right, in
place. The random displacements come from a 32-bit generator state that the
caller owns: the same picture, spreads and state always give the same result,
and the state returned by one call continues the sequence in the next, as
successive runs of the filter on one host thread do.

scatter_file() and the vl-dren command of this package (python -m vl_dren)
run vl-dren's own code, compiled into the extension: the same options,
messages, formats and metadata rules, and the same bytes.
"""

from __future__ import annotations

import operator
import os
import tempfile
import warnings
from typing import TYPE_CHECKING, Any, BinaryIO, Optional, Union

from . import _native

# numpy and Pillow are imported by the calls that use them, so that
# python -m vl_dren and the vl-dren command, which use neither, start as
# quickly as Python does.
if TYPE_CHECKING:
    import numpy as np
    from PIL import Image

__all__ = ["scatter", "scatter_image", "scatter_image_with_state", "scatter_file", "PictureError", "__version__"]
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
    vl-dren's one-line message without the program's name: the file, then the
    reason ("photo.jpg: not a picture vl-dren reads ...")."""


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
    if not 1 <= passes <= MAX_ARRAY_PASSES:
        raise ValueError(f"passes must be from 1 to {MAX_ARRAY_PASSES}, not {passes}")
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
    are those of scatter(); the image itself is left as it was. For the
    generator's state after the last pass, call scatter_image_with_state().
    """
    return scatter_image_with_state(image, width, height, state, passes)[0]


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
    state: int = DEFAULT_STATE,
    passes: int = 1,
) -> tuple:
    """scatter_image(), also returning the generator state after the last
    pass: (scattered copy, state). The pixels are copied once out of the
    image, scattered in that copy, and copied once into the new image."""
    import numpy as np
    from PIL import Image

    width, height, state, passes = _check_arguments(width, height, state, passes)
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


def _command_path(path: Any) -> str:
    # vl-dren reads "-" as standard input and writes it as standard output;
    # here it is a file of that name.
    path = os.fsdecode(path)
    return os.path.join(".", path) if path == "-" else path


def _option(name: str, value: Any) -> list:
    if value is None:
        return []
    return [f"--{name}={_whole_number(name, value)}"]


def scatter_file(
    input: FileArgument,
    output: Union[str, "os.PathLike[str]", BinaryIO],
    *,
    width: int = DEFAULT_SPREAD,
    height: int = DEFAULT_SPREAD,
    seed: int = DEFAULT_STATE,
    passes: int = 1,
    same_seed: bool = False,
    quality: Optional[int] = None,
    compression: Optional[int] = None,
    format: Optional[str] = None,
    threads: int = 0,
    max_pixels: Optional[int] = None,
    strip: bool = False,
) -> int:
    """Scatter a picture file as vl-dren does and return the generator state
    after the last pass.

    This is vl-dren's own pipeline, compiled into the module: the input's
    format is recognised by its content, the output is written in the format
    its extension names (else in the input's, or the one `format` names),
    metadata and orientation are kept by vl-dren's rules, the output is
    replaced safely, and the bytes are those `vl-dren` writes with the same
    options. The keyword arguments are vl-dren's options of the same names
    (--width, --height, --seed, --passes, --same-seed, --quality, --compression,
    --format, --threads, --max-pixels, and --strip when strip is true);
    None takes vl-dren's default.

    input: a path, the picture's bytes (bytes, bytearray, memoryview), or a
    binary file object, read whole. output: a path, or a binary file object
    the picture is written to (in the input's format unless `format` names
    one). The interpreter's lock is released while the picture is read,
    scattered and written.

    Raises PictureError (an OSError) with vl-dren's one-line message when the
    picture cannot be read, scattered or written, ValueError for an argument
    vl-dren refuses (its message), and TypeError for an argument of the wrong
    type.
    """
    options = [f"--width={_whole_number('width', width)}", f"--height={_whole_number('height', height)}"]
    options += _option("seed", seed) + _option("passes", passes) + _option("threads", threads)
    options += _option("quality", quality) + _option("compression", compression) + _option("max-pixels", max_pixels)
    for name, flag in (("strip", strip), ("same_seed", same_seed)):
        if not isinstance(flag, bool):
            raise TypeError(f"{name} must be True or False, not {type(flag).__name__}")
    options += ["--strip"] if strip else []
    options += ["--same-seed"] if same_seed else []
    if format is not None:
        if not isinstance(format, str):
            raise TypeError(f"format must be a string, not {type(format).__name__}")
        options.append(f"--format={format}")
    in_memory_input = not isinstance(input, (str, os.PathLike))
    file_object_output = not isinstance(output, (str, os.PathLike))
    if in_memory_input and not isinstance(input, (bytes, bytearray, memoryview)) and not hasattr(input, "read"):
        raise TypeError(f"input must be a path, bytes or a binary file object, not {type(input).__name__}")
    if file_object_output and not hasattr(output, "write"):
        raise TypeError(f"output must be a path or a binary file object, not {type(output).__name__}")
    if not in_memory_input and not file_object_output:
        return _run_file(options, _command_path(input), _command_path(output), {})
    with tempfile.TemporaryDirectory(prefix="vl_dren-") as scratch:
        shown = {}
        input_path = _command_path(input) if not in_memory_input else os.path.join(scratch, "input")
        if in_memory_input:
            data = input.read() if hasattr(input, "read") else input
            with open(input_path, "wb") as file:
                file.write(data)
            shown[input_path] = "the input bytes" if not hasattr(input, "read") else "the input file object"
        # A name without an extension: written in the input's format, or
        # in the one --format names.
        output_path = _command_path(output) if not file_object_output else os.path.join(scratch, "output")
        if file_object_output:
            shown[output_path] = "the output file object"
        state = _run_file(options, input_path, output_path, shown)
        if file_object_output:
            with open(output_path, "rb") as file:
                output.write(file.read())
        return state


def _run_file(options: list, input_path: str, output_path: str, shown: dict) -> int:
    status, messages, state = _native.run_in_process(
        [b"vl-dren", b"--quiet", *map(os.fsencode, options), b"--", os.fsencode(input_path), os.fsencode(output_path)]
    )
    text = os.fsdecode(messages).strip().removeprefix("vl-dren: ")
    for path, name in shown.items():
        text = text.replace(path, name)
    if status == 2:
        raise ValueError(text.removesuffix(" (see vl-dren --help)"))
    if status != 0:
        raise PictureError(text or f"vl-dren ended with status {status}")
    if text:
        warnings.warn(text, stacklevel=3)
    return state
