"""Triangulate a horizon picked as points and cut it along the cube's current inline and crossline."""
import numpy as np

from plugins.gopoint.point import Point
from plugins.gotsurf.cut import make_tsurf_cut, update_tsurf_cut
from plugins.gotsurf.new.new import ofscatters
from tour.steps.s75_section_display import tour_cube


def run(ctx):
    cube = tour_cube(ctx)
    rng = np.random.default_rng(77)
    # picks over the middle of the cube: a gently dipping horizon
    xy = cube.get_traces_xy()
    lo, hi = xy.min(axis=0), xy.max(axis=0)
    picks = lo + (hi - lo) * rng.uniform(0.2, 0.8, (300, 2))
    z = -400.0 - 0.05 * (picks[:, 0] - lo[0]) - 0.02 * (picks[:, 1] - lo[1])
    pts = Point("tour_horizon_picks")
    pts.init_property(["X", "Y", "Z"], np.column_stack([picks, z]))
    pts.add_property("quality", array=rng.uniform(0, 1, len(z)))
    pts.set_axes()
    pts.set_vertexes()
    surf = ofscatters(pts, "tour_horizon")
    ctx.say(surf.name, ":", len(surf.vertexes["xyz"]), "vertices,", len(surf.delaunay.simplices),
            "triangles, properties", list(surf.prop))

    for section_type in ("iline", "xline"):
        line = make_tsurf_cut(surf, cube, section_type, "tour_cut_" + section_type)
        cut = line.vertexes["xyz"]
        on = ~np.isnan(cut[:, 2])
        ctx.say(section_type, cube.section_number[section_type], ":", line.name, len(cut), "traces,",
                int(on.sum()), "on the surface, depth", round(float(np.nanmin(cut[:, 2])), 1), "to",
                round(float(np.nanmax(cut[:, 2])), 1))
        assert on.any()

    v = cube.dict_vidx
    cube.section_number["xline"] = v["XL_FRST"] + v["XL_NCRT"] * (int(v["XL_AMNT"]) // 3)
    update_tsurf_cut(surf, cube, "xline", line)
    ctx.say("crossline moved to", cube.section_number["xline"], ":", line.name, "now starts at",
            [round(float(c), 1) for c in line.vertexes["xyz"][0]])
