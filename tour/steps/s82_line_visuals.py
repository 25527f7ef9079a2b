"""Draw a line as line plots for a 2D and a 3D viewer, restyle them and follow a crop and a move."""
import numpy as np

from plugins.goline.line import Line
from tavra.utils import plotting


def run(ctx):
    t = np.linspace(0, 4 * np.pi, 9)
    xyz = np.column_stack([100 * t, 50 * np.sin(t), -1000 - 20 * t])
    line = Line("tour_wiggle")
    line.init_property(["X", "Y", "Z"], xyz.copy())
    line.set_vertexes(xyz)
    line.set_connect(line.make_connect())
    line.make_vs2d()
    line.make_vs3d()
    v2, v3 = line.vs2d["viewer"], line.vs3d["viewer"]
    ctx.say(line.name, ": 2D plot of", np.asarray(v2._line.pos).shape, "positions, 3D plot of",
            np.asarray(v3._line.pos).shape, "; segments derived on first draw:",
            len(line.vertexes["segment"]), "; answers 3D clicks:", v3.queryable_in_3d, v2.queryable_in_3d)

    line.set_line_style(dict(plotting.LINE_STYLE, color=(255, 51, 0), width=4), update_plots=True)
    ctx.say("restyled: colour", v3._line._color, "width", v3._line._width)

    line.fencekeep([(-10, -100), (700, -100), (700, 100), (-10, 100)])
    line.translate_xyz(z=-50.0)
    ctx.say("cropped to", line.n_vertexes, "vertices and moved down: 2D plot",
            np.asarray(v2._line.pos).shape, ", 3D plot", np.asarray(v3._line.pos).shape,
            ", segments", line.vertexes["segment"].tolist())
    ctx.say("picking a vertex by identifier colours needs OpenGL: the tests run it under a "
            "virtual display")
