"""Label maker of the host (stand-in): a data object from a table of positioned texts."""
import numpy as np

from tavra.utils.envars import COORDINATE_PROPERTY_NAMES


class TableLabel:
    """What the label maker returns until the label object exists: the name, the
    table, the positions (text cells converted to floats) and the texts."""

    geometry_type = "Label"

    def __init__(self, name, dframe):
        self.name = name
        self.dframe = dframe
        self.xyz = dframe[list(COORDINATE_PROPERTY_NAMES)].to_numpy().astype(np.float64)
        self.labels = [str(v) for v in dframe["Label"]]


def init_dob_from_dframe(name, dframe):
    return TableLabel(name, dframe)
