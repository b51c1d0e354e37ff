"""The array types of the public functions, for annotations."""

import numpy as np
import numpy.typing as npt

# What a function takes as a series: a NumPy array or anything NumPy turns
# into a one-dimensional float64 array (a list, a pandas Series, ...).
SeriesLike = npt.ArrayLike
# Distances, and window positions (-1: none).
FloatArray = npt.NDArray[np.float64]
IndexArray = npt.NDArray[np.int64]
