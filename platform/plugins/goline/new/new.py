"""Line maker of the host (stand-in): a line object from a table of vertices.

The columns X, Y and Z are the vertices; every column but "Connect" becomes a
property of that name, in table order. "Connect" holds 1 where a vertex is
joined to the next and 0 where it is not; without it the vertices are joined in
order. A missing X, Y or Z column raises the table's KeyError.
"""
import numpy as np

from tavra.utils.envars import COORDINATE_PROPERTY_NAMES

from ..line import Line


def init_dob_from_dframe(name, dframe):
    coords = list(COORDINATE_PROPERTY_NAMES)
    xyz = dframe[coords].to_numpy(dtype=np.float64)
    if len(xyz) == 0:
        raise ValueError("the table of line {!r} holds no vertex".format(name))
    connect = dframe["Connect"].to_numpy(dtype=np.float64) if "Connect" in dframe else None
    line = Line(name)
    line.set_vertexes(xyz)
    for column in dframe.columns:
        if column != "Connect":
            line.add_property(column, array=dframe[column].to_numpy())
    line.set_current_property()
    line.set_connect(connect)
    line.set_segment(line.make_segment())
    line.set_xyz_range()
    return line
