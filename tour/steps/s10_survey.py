"""Make a survey from three corners, round-trip both corner files and the project database."""
import os

from plugins.gosurvey.impt.geomparse import read_qmcrn, read_sgmt
from plugins.gosurvey.survey import Survey
from tavra.utils.dbsqlite import DBSQLite

# A survey turned 30 degrees from north: 201 inlines 12.5 m apart, 151 crosslines 25 m apart.
CORNERS = {
    "P1_ILNO": 1000, "P1_XLNO": 2000, "P1_CRSX": 500000.0, "P1_CRSY": 6100000.0,
    "P2_ILNO": 1000, "P2_XLNO": 2150, "P2_CRSX": 503247.6, "P2_CRSY": 6098125.0,
    "P3_ILNO": 1200, "P3_XLNO": 2000, "P3_CRSX": 501250.0, "P3_CRSY": 6102165.1,
}
QMCRN_KEYS = [("X_ORIGIN", "P1_CRSX"), ("Y_ORIGIN", "P1_CRSY"),
              ("MINIMUM_INLINE_NUMBER", "P1_ILNO"), ("MAXIMUM_INLINE_NUMBER", "P3_ILNO"),
              ("MINIMUM_CROSSLINE_NUMBER", "P1_XLNO"), ("MAXIMUM_CROSSLINE_NUMBER", "P2_XLNO"),
              ("X_FIRST_INLINE_END", "P2_CRSX"), ("Y_FIRST_INLINE_END", "P2_CRSY"),
              ("X_FIRST_CROSSLINE_END", "P3_CRSX"), ("Y_FIRST_CROSSLINE_END", "P3_CRSY")]


def write_files(ctx):
    sgmt = ctx.path("survey.sgmt")
    with open(sgmt, "w") as f:
        for key, value in CORNERS.items():
            f.write("{}\t{}\n".format(key, value))
        f.write("\n")  # an editor's trailing empty line is harmless
    dc = ctx.path("survey.dc")
    with open(dc, "w") as f:
        f.write("# corners written by the tour\n")
        for key, sgmt_key in QMCRN_KEYS:
            f.write("{:<26}{}\n".format(key, CORNERS[sgmt_key]))
    return sgmt, dc


def run(ctx):
    survey = Survey("tour_survey")
    survey.set_geometry(dict(CORNERS))
    survey.initialize()
    ctx.say("steps", survey.step, "azimuths", survey.azimuth, "thumb", survey.thumb)

    sgmt, dc = write_files(ctx)
    for fn, reader in ((sgmt, read_sgmt), (dc, read_qmcrn)):
        got = reader(fn)
        assert got == CORNERS, (fn, got)
        ctx.say("read back", os.path.basename(fn), "with", len(got), "entries")

    line, label = survey.make_plot()
    ctx.say("outline", line.name, line.vertexes["xyz"][:, :2].round(1).tolist())
    ctx.say("labels", label.name, list(label.vertexes["label"]))

    fn = ctx.path("project.db")
    if os.path.exists(fn):
        os.remove(fn)
    survey.set_database(DBSQLite(file=fn), fn)
    survey.create_sqlite_tables()
    survey.save_to_sqlite()
    survey.commit_sqlite()
    survey.close_sqlite()

    loaded = Survey("tour_survey")
    loaded.load_from_sqlite(DBSQLite(file=fn))
    assert loaded.geometry == CORNERS and loaded.binning == survey.binning
    ctx.say("loaded from", fn, "- binning:")
    for key, value in loaded.binning.items():
        ctx.say("   {:<14}{}".format(key, value))
    ctx.shared["survey"] = loaded
