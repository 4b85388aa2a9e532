# The extension behind vl_dren; the package's functions check the arguments.
import numpy as np

def scatter(pixels: np.ndarray, width: int, height: int, state: int, passes: int) -> int: ...
def scatter_image_rows(
    source_rows: int, target_rows: int, block: np.ndarray, width: int, height: int, pixel_bytes: int,
    spread_width: int, spread_height: int, state: int, passes: int,
) -> int: ...
def run_command(arguments: list[bytes]) -> int: ...
def run_in_process(arguments: list[bytes]) -> tuple[int, bytes, int]: ...
def write_output(path: str, picture: bytes) -> str: ...
def version() -> str: ...

MIN_SPREAD: int
MAX_SPREAD: int
DEFAULT_SPREAD: int
MAX_PASSES: int
MAX_THREADS: int
MAX_QUALITY: int
MAX_COMPRESSION: int
MAX_PIXELS: int
DEFAULT_MAX_PIXELS: int
OK: int
ERROR_OPTION: int

def scatter_file(input: bytes, output: bytes, format: str, options: dict) -> tuple[int, int, bytes]: ...
def scatter_memory(input: bytes, format: str, options: dict) -> tuple[int, int, bytes, bytes | None]: ...
