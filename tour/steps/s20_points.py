"""Make a point object, give it properties, save it to a project database file and load it back."""
import os

import numpy as np

from plugins.gopoint.point import Point
from tavra.utils.dbsqlite import DBSQLite


def run(ctx):
    rng = np.random.default_rng(20)
    table = np.column_stack([rng.uniform(1000, 4000, 50), rng.uniform(2000, 5000, 50),
                             -rng.uniform(500, 2500, 50)])
    pts = Point("tour_points")
    pts.init_property(["X", "Y", "Z"], table)
    pts.add_property("amplitude", array=rng.normal(size=50).astype(np.float32))
    pts.set_axes()
    pts.set_vertexes()
    pts.set_xyz_range()
    pts.set_current_property(prop_name="amplitude")
    ctx.say("made", pts.name, "with", pts.n_vertexes, "vertices and properties", list(pts.prop))

    fn = ctx.path("points_project.db")
    if os.path.exists(fn):
        os.remove(fn)
    pts.set_database(DBSQLite(file=fn), fn)
    pts.create_sqlite_tables()
    pts.save_to_sqlite()
    pts.commit_sqlite()
    pts.close_sqlite()
    ctx.say("saved to", fn)

    back = Point("tour_points")
    back.set_database(DBSQLite(file=fn), fn)
    back.load_from_sqlite(save=False)
    ctx.say("loaded", back.name, ":", back.n_vertexes, "vertices,", back.get_vertexes().dtype,
            "coordinates, properties", list(back.prop), ", current", repr(back.current_property))
    ctx.say("XYZ range", [[round(float(v), 1) for v in row] for row in back.xyz_range])
    ctx.say("stamps: last saved later than last modified:",
            back.vertexes["xyzLST"] > back.vertexes["xyzLMT"])
    same = all(np.array_equal(back.prop[k]["array1d"], pts.prop[k]["array1d"]) for k in pts.prop)
    ctx.say("coordinates equal:", np.array_equal(back.get_vertexes(), pts.get_vertexes()),
            "- property arrays equal:", same, "- style equal:", back.atom_style == pts.atom_style)
    back.close_sqlite()
    ctx.shared["points"] = back
