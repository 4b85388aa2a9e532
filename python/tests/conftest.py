# Shared fixtures: the native vl-dren the module is compared with and what its
# scatter does to pixel positions.
import numpy as np
import pytest
from PIL import Image

from support import run_vl_dren


def pytest_addoption(parser):
    parser.addoption("--vl-dren", required=True, help="path of the native vl-dren to compare with")


@pytest.fixture(scope="session")
def vl_dren_command(request):
    return request.config.getoption("--vl-dren")


@pytest.fixture(scope="session")
def pixel_sources(vl_dren_command, tmp_path_factory):
    """For (height, width, spreads, state, passes): the index (y * width + x)
    of the pixel each pixel's value comes from after vl-dren's scatter, read
    from vl-dren's output for a picture that holds each pixel's own index."""
    cache = {}
    directory = tmp_path_factory.mktemp("sources")

    def sources(height, width, spreads=(16, 16), state=1, passes=1):
        key = (height, width, spreads, state, passes)
        if key not in cache:
            index = np.arange(height * width, dtype=np.uint32).reshape(height, width)
            planes = np.stack([index & 255, (index >> 8) & 255, index >> 16], axis=-1).astype(np.uint8)
            picture = directory / f"index-{len(cache)}.png"
            Image.fromarray(planes).save(picture)
            output = run_vl_dren(vl_dren_command, picture, directory / f"scattered-{len(cache)}.png",
                                 "--width", spreads[0], "--height", spreads[1], "--seed", state, "--passes", passes)
            with Image.open(output) as scattered:
                moved = np.asarray(scattered.convert("RGB")).astype(np.uint32)
            cache[key] = moved[..., 0] | moved[..., 1] << 8 | moved[..., 2] << 16
        return cache[key]

    return sources
