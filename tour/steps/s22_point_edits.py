"""Crop points by a polygon, clip them by a property range, move them and export chosen properties as ASCII."""
import numpy as np

import plugins.gopoint.point as pm
from plugins.gopoint.point import Point


def run(ctx):
    rng = np.random.default_rng(22)
    pts = Point("tour_edit_points")
    pts.init_property(["X", "Y", "Z"], np.column_stack(
        [rng.uniform(0, 100, 2000), rng.uniform(0, 100, 2000), -rng.uniform(0, 50, 2000)]))
    pts.add_property("amplitude", array=rng.normal(size=2000))
    pts.set_axes()
    pts.set_vertexes()
    pts.set_xyz_range()
    pts.make_vs2d()
    pts.make_vs3d()
    ctx.say(pts.name, "with", pts.n_vertexes, "vertices; crop by",
            "Matplotlib" if pm.point_in_polygon_use_mpltpath else
            "Shapely" if pm.point_in_polygon_use_shapely else "own ray casting")

    pts.fencekeep([(10, 10), (90, 20), (50, 90)])
    ctx.say("inside the triangle:", pts.n_vertexes, "vertices; 3D markers show",
            len(pts.vs3d["viewer"]._data), "; to be saved:",
            pts.vertexes["xyzLST"] < pts.vertexes["xyzLMT"])
    pts.valuetrim("amplitude", -1.0, None)
    ctx.say("amplitude >= -1:", pts.n_vertexes, "vertices, lowest kept",
            round(float(pts.prop["amplitude"]["array1d"].min()), 3))

    pts.translate_xyz(x=1000, y=2000)
    pts.flip_depth()
    ctx.say("moved; XYZ range", [[round(float(v), 1) for v in row] for row in pts.xyz_range])

    fn = ctx.path("edited_points.txt")
    pts.write_ascii(fn, ["X", "Y", "Z", "amplitude"], ["%.2f", "%.2f", "%.2f", "%.4f"], "comma",
                    "edited points\nX,Y,Z,amplitude")
    with open(fn) as f:
        head = [next(f).rstrip("\n") for _ in range(3)]
    ctx.say("wrote", fn, "beginning", head)
