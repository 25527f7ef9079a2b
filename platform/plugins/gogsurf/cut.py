"""Cut helpers of the host (stand-in): a line object from cut vertices."""
import numpy as np
import pandas as pd

from plugins.goline.new.new import init_dob_from_dframe
from tavra.utils.envars import COORDINATE_PROPERTY_NAMES


def make_line_from_vertexes(name, vertexes):
    """A Line named ``name`` through the (n, 3) X, Y, Z rows, joined in order,
    with X, Y and Z as its properties."""
    xyz = np.asarray(vertexes, dtype=np.float64).reshape(-1, 3)
    return init_dob_from_dframe(name, pd.DataFrame(xyz, columns=list(COORDINATE_PROPERTY_NAMES)))
