# Pictures from fixed recipes, vl-dren runs, and the picture a known movement
# of pixels gives.
import subprocess

import numpy as np
from PIL import Image, ImageCms


def recipe_picture(height, width, channels):
    """A picture whose neighbouring pixels differ: gradients mixed with a
    checkerboard, and alpha (the fourth channel) with clear, opaque and
    translucent pixels."""
    y, x = np.mgrid[0:height, 0:width]
    planes = [
        (7 * x + 3 * y) % 256,
        (x * y + 40 * ((x // 3 + y // 2) % 2)) % 256,
        (11 * (x ^ y)) % 256,
        (37 * x + 91 * y) % 256,
    ]
    return np.stack(planes[:channels], axis=-1).astype(np.uint8)


def moved_as_vl_dren_moves(pixels, sources):
    """What the picture becomes when each pixel takes the value of its source."""
    height, width = pixels.shape[:2]
    flat = np.ascontiguousarray(pixels).reshape(height * width, -1)
    return flat[sources.reshape(-1)].reshape(pixels.shape)


def run_vl_dren(command, input_path, output_path, *options):
    completed = subprocess.run([command, *map(str, options), input_path, output_path], capture_output=True, text=True)
    assert completed.returncode == 0, completed.stderr
    return output_path


def save_camera_jpeg(path, height=48, width=64):
    """A JPEG as a camera writes a portrait: Orientation 6, an ICC profile,
    quality 95."""
    exif = Image.Exif()
    exif[0x0112] = 6
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    Image.fromarray(recipe_picture(height, width, 3)).save(path, quality=95, exif=exif.tobytes(), icc_profile=profile)
    return path
