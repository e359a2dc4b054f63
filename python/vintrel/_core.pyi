# The C++ side of vintrel (src/python/module.cpp). Call the functions of the
# vintrel package, which check and convert the arguments; these take them as
# the package passes them.
from typing import Any, Callable, Optional, Tuple, Union

import numpy as np

__version__: str

class MaxMemoryError(MemoryError): ...

# ("series", 2-D array) | ("recording", 1-D array) | ("folder", path, pages) | ("file", path);
# the arrays C-contiguous float32 or float64.
Source = Union[Tuple[str, np.ndarray], Tuple[str, str, int], Tuple[str, str]]
ProgressCall = Optional[Callable[[str, int, int, int, int], None]]

def top_discords(source: Source, options: dict[str, Any], progress: ProgressCall) -> dict[str, Any]: ...
def discords(source: Source, options: dict[str, Any], progress: ProgressCall) -> dict[str, Any]: ...
def estimate_range(source: Source, options: dict[str, Any], progress: ProgressCall) -> dict[str, Any]: ...
def nearest_neighbours(source: Source, options: dict[str, Any], progress: ProgressCall) -> dict[str, Any]: ...
