"""python3 -m vl_dren IN OUT [--width N] [--height N]: scatter one picture file.

Any picture Pillow reads, in any mode scatter_image takes; OUT is written in
the format its extension names, or in the input's format when the extension
names none. Exit status: 0 done, 1 the picture failed, 2 a bad command line.
"""

import argparse
import os
import sys
import tempfile

from PIL import Image

from . import _add_spread_options, scatter_image


def parse_arguments(arguments):
    parser = argparse.ArgumentParser(prog="python3 -m vl_dren", description="Scatter the pixels of a picture file.")
    parser.add_argument("input", metavar="IN")
    parser.add_argument("output", metavar="OUT")
    _add_spread_options(parser)
    return parser.parse_args(arguments)


def save_in_place(image, path, input_format):
    # Written beside the output and renamed over it, so that the output is
    # never left half-written.
    extension = os.path.splitext(path)[1].lower()
    image_format = Image.registered_extensions().get(extension, input_format)
    directory = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(prefix=".vl_dren-", suffix=".tmp", dir=directory)
    # mkstemp keeps the file to its owner; the output gets a new file's usual
    # permissions.
    umask = os.umask(0)
    os.umask(umask)
    try:
        os.chmod(temporary, 0o666 & ~umask)
        with os.fdopen(descriptor, "wb") as file:
            image.save(file, format=image_format)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(arguments=None):
    options = parse_arguments(arguments)
    try:
        with Image.open(options.input) as image:
            image.load()
            input_format = image.format
            scattered = scatter_image(image, options.width, options.height)
    except (OSError, ValueError) as error:
        print(f"vl_dren: {options.input}: {error}", file=sys.stderr)
        return 1
    try:
        save_in_place(scattered, options.output, input_format)
    except (OSError, ValueError) as error:
        print(f"vl_dren: {options.output}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
