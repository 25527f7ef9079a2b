"""Label maker of the host (stand-in): a label object from a table of positioned texts."""
import numpy as np

from tavra.utils.envars import COORDINATE_PROPERTY_NAMES


def init_dob_from_dframe(name, dframe):
    """A ``Label`` named ``name`` from a table with the coordinate columns (text
    cells converted to floats) and a "Label" column, with the default style."""
    from golabel.label import Label  # the plug-in loads only when a label is made

    dob = Label(name)
    dob.set_vertexes(dframe[list(COORDINATE_PROPERTY_NAMES)].to_numpy().astype(np.float64))
    dob.set_xyz_range()
    dob.set_labels([str(v) for v in dframe["Label"]])
    dob.set_text_style()
    dob.set_font()
    return dob
