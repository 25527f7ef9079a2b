"""The host's grid surface (stand-in): a depth grid and named property grids on
a cube's index grid, element [i, j] at the cube's inline index i and crossline
index j."""
import numpy as np


class Gsurface:

    geometry_type = "Gsurface"
    prop_array_key = "array2d"

    def __init__(self, name=None):
        self.name = name
        self.gridz = {"array": None}
        self.prop = {}
        self.current_property = None

    def add_property(self, prop_name, array=None):
        array = np.asarray(array)
        if array.shape != np.shape(self.gridz["array"]):
            raise ValueError("Property {} is not on the surface's grid.".format(prop_name))
        self.prop[prop_name] = {self.prop_array_key: array}
        if self.current_property is None:
            self.current_property = prop_name


def make_gsurface(name, depth, **props):
    """A grid surface named ``name`` with the 2-D depth grid ``depth`` and one
    property grid per keyword (a number fills the whole grid)."""
    surface = Gsurface(name)
    depth = np.array(depth, dtype=np.float64)
    if depth.ndim != 2:
        raise ValueError("A grid surface's depth grid is 2-D.")
    surface.gridz["array"] = depth
    for prop_name, values in props.items():
        surface.add_property(prop_name, np.broadcast_to(np.asarray(values, np.float64), depth.shape).copy())
    return surface
