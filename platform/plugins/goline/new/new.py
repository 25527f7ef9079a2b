"""Line maker of the host (stand-in): a data object from a table of vertices."""
import numpy as np

from tavra.utils.envars import COORDINATE_PROPERTY_NAMES


class TableLine:
    """What the line maker returns until the line object exists: the name, the
    table it was made from and the vertices in table order."""

    geometry_type = "Line"

    def __init__(self, name, dframe):
        self.name = name
        self.dframe = dframe
        self.xyz = dframe[list(COORDINATE_PROPERTY_NAMES)].to_numpy(dtype=np.float64)


def init_dob_from_dframe(name, dframe):
    return TableLine(name, dframe)
