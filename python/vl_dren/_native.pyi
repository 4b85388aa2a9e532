# The extension behind vl_dren; the package's functions check the arguments.
import numpy as np

def scatter(pixels: np.ndarray, width: int, height: int, state: int, passes: int) -> int: ...
def version() -> str: ...

MIN_SPREAD: int
MAX_SPREAD: int
DEFAULT_SPREAD: int
