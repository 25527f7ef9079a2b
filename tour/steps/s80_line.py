"""Make a closed line, crop it, save it to a project database file and load it back."""
import os

import numpy as np

from plugins.goline.line import Line
from tavra.utils.dbsqlite import DBSQLite


def run(ctx):
    angles = np.linspace(0, 2 * np.pi, 12, endpoint=False)
    table = np.column_stack([1000 + 500 * np.cos(angles), 3000 + 500 * np.sin(angles),
                             -1500 - 100 * np.sin(3 * angles)])
    line = Line("tour_ring")
    line.line_style["closed"] = True
    line.init_property(["X", "Y", "Z"], table)
    line.set_vertexes(table.copy())
    line.set_connect(line.make_connect())
    line.set_segment(line.make_segment())
    line.set_xyz_range()
    ctx.say(line.name, ":", line.n_vertexes, "vertices after closing,",
            len(line.vertexes["segment"]), "segments, first vertex repeated last:",
            bool(np.array_equal(line.vertexes["xyz"][0], line.vertexes["xyz"][-1])))

    line.fencekeep([(900, 2000), (2000, 2000), (2000, 4000), (900, 4000)])
    ctx.say("east of X = 900:", line.n_vertexes, "vertices, segments",
            line.vertexes["segment"].tolist())

    fn = ctx.path("line_project.db")
    if os.path.exists(fn):
        os.remove(fn)
    line.set_database(DBSQLite(file=fn), fn)
    line.create_sqlite_tables()
    line.save_to_sqlite()
    line.commit_sqlite()
    line.close_sqlite()

    back = Line("tour_ring")
    back.set_database(DBSQLite(file=fn), fn)
    back.load_from_sqlite(save=False)
    ctx.say("loaded", back.name, ":", back.n_vertexes, "vertices, connection",
            back.vertexes["connect"].tolist(), ", segments from it", back.make_segment().tolist())
    ctx.say("line style equal:", back.line_style == line.line_style,
            "- properties", list(back.prop), "- current", repr(back.current_property))
    back.close_sqlite()
    ctx.shared["line"] = back
