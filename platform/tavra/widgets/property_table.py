"""Property table widget helpers of the host."""
import numpy as np

PERCENTILES = (0, 1, 5, 10, 25, 50, 75, 90, 95, 99, 100)
DATA_KEYS = ("array1d", "array2d", "array3d")


def add_array_percentile(record):
    """Bring the record's percentiles in line with its data array."""
    arr = next((record[k] for k in DATA_KEYS if k in record), None)
    arr = None if arr is None else np.asarray(arr, dtype=np.float64)
    if arr is None or arr.size == 0 or np.all(np.isnan(arr)):
        record["percentile"] = {p: np.nan for p in PERCENTILES}
    else:
        values = np.nanpercentile(arr, PERCENTILES)
        record["percentile"] = dict(zip(PERCENTILES, values.tolist()))
