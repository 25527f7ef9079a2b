"""The host's triangulated surface (stand-in): vertices triangulated in map XY,
with named per-vertex properties."""
import numpy as np
from scipy.spatial import Delaunay


class Tsurface:

    geometry_type = "Tsurface"
    prop_array_key = "array1d"

    def __init__(self, name=None, vertexes=None):
        self.name = name
        self.vertexes = {"xyz": vertexes}
        self.delaunay = None
        self.prop = {}
        self.current_property = None
        self.xyz_range = None

    def set_triangles(self):
        """Delaunay triangulation of the vertices' X and Y."""
        xyz = np.asarray(self.vertexes["xyz"])
        self.delaunay = Delaunay(xyz[:, :2])
        self.vertexes["trgl"] = self.delaunay.simplices

    def add_property(self, prop_name, array=None):
        self.prop[prop_name] = {self.prop_array_key: array}

    def set_current_property(self, prop_name=None):
        """Make ``prop_name`` current; without a name the first property (none
        when there is no property)."""
        if prop_name is None:
            prop_name = next(iter(self.prop), None)
        elif prop_name not in self.prop:
            raise KeyError(prop_name)
        self.current_property = prop_name

    def set_xyz_range(self):
        xyz = np.asarray(self.vertexes["xyz"], dtype=np.float64)
        self.xyz_range = np.column_stack((np.nanmin(xyz, axis=0), np.nanmax(xyz, axis=0)))
