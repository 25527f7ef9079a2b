"""Make the survey's edge labels, crop and move them with the point edits, save them to a project database file and load them back."""
import os

import numpy as np

from plugins.golabel.label import Label
from plugins.gosurvey.survey import Survey
from tavra.utils.dbsqlite import DBSQLite


def run(ctx):
    survey = Survey("tour_labels_survey")
    survey.set_geometry({"P1_ILNO": 100, "P1_XLNO": 300, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
                         "P2_ILNO": 100, "P2_XLNO": 400, "P2_CRSX": 3500.0, "P2_CRSY": 2000.0,
                         "P3_ILNO": 200, "P3_XLNO": 300, "P3_CRSX": 1000.0, "P3_CRSY": 4500.0})
    survey.initialize()
    _, labels = survey.make_plot()
    ctx.say("survey edge labels:", list(labels.vertexes["label"]))
    labels.make_vs2d()
    labels.make_vs3d()
    ctx.say("text style:", {k: v for k, v in labels.text_style.items() if k not in ("QFont", "QColor")},
            "font", labels.text_style["QFont"].family(), labels.text_style["QFont"].pointSize())

    fence = [(900, 1900), (2400, 1900), (2400, 4600), (900, 4600)]
    labels.fencekeep(fence)
    ctx.say("kept west of X = 2400:", list(labels.vertexes["label"]),
            "- 3D texts:", list(labels.vs3d["viewer"].text))
    labels.translate_xyz(z=-100)
    ctx.say("moved down 100: 3D text depths", labels.vs3d["viewer"].pos[:, 2].tolist())

    fn = ctx.path("labels_project.db")
    if os.path.exists(fn):
        os.remove(fn)
    labels.set_database(DBSQLite(file=fn), fn)
    labels.create_sqlite_tables()
    labels.save_to_sqlite()
    labels.commit_sqlite()
    labels.close_sqlite()
    back = Label(labels.name)
    back.load_from_sqlite(DBSQLite(file=fn), save=False)
    ctx.say("loaded", back.name, ":", back.n_vertexes, "texts", list(back.vertexes["label"]),
            "- coordinates equal:", np.array_equal(back.vertexes["xyz"], labels.vertexes["xyz"]),
            "- font size", back.text_style["QFont"].pointSize())
    back.close_sqlite()
    ctx.shared["labels"] = back
