"""Make a synthetic cube on the survey, export it as a parm/seis pair and load it back."""
import os

import numpy as np

from plugins.gocube import cubesheet
from plugins.gocube.extfmt.qmxvol import load_cube
from tour.steps.s10_survey import CORNERS


def own_survey():
    """The survey step's survey, for when that step did not run."""
    from tavra.gosurvey.survey import Survey
    survey = Survey("tour_cube_survey")
    survey.set_geometry(dict(CORNERS))
    survey.initialize()
    return survey


def synthetic(vidx):
    """Interval velocity growing with depth, with one dipping fast layer."""
    il = vidx["IL_FRST"] + vidx["IL_NCRT"] * np.arange(vidx["IL_AMNT"])
    xl = vidx["XL_FRST"] + vidx["XL_NCRT"] * np.arange(vidx["XL_AMNT"])
    dp = np.linspace(vidx["DP_FRST"], vidx["DP_LAST"], vidx["DP_AMNT"])
    i, x, d = np.meshgrid(il, xl, dp, indexing="ij")
    top = 400.0 + 1.5 * (i - il[0]) + 0.8 * (x - xl[0])
    layer = (d > top) & (d < top + 120.0)
    return (1500.0 + 0.6 * d + 800.0 * layer).astype(np.float32)


def run(ctx):
    from tavra.gocube.cube import Cube
    survey = ctx.shared.get("survey") or own_survey()
    vidx = {"IL_FRST": 1000, "IL_LAST": 1200, "IL_NCRT": 10, "IL_AMNT": 21,
            "XL_FRST": 2000, "XL_LAST": 2150, "XL_NCRT": 5, "XL_AMNT": 31,
            "DP_FRST": 0.0, "DP_LAST": 1000.0, "DP_NCRT": 10.0, "DP_AMNT": 101}
    cube = Cube("tour_cube")
    cube.instofgridD(vidx, survey.geometry, synthetic(vidx), dataVelType="VINT")
    ctx.say("made", cube.name, "on survey", survey.name, "shape",
            cube.prop["VINT"]["array3d"].shape)

    parmfn = ctx.path("tour_cube.parm")
    cube.write_qmx_parms(parmfn, "VINT")
    ctx.say("wrote", os.path.basename(parmfn), "and tour_cube.seis,",
            os.path.getsize(ctx.path("tour_cube.seis")), "bytes")

    back = load_cube(parmfn, survey)
    assert back.name == "tour_cube", back.name
    assert back.dict_vidx == cube.dict_vidx, (back.dict_vidx, cube.dict_vidx)
    for key, value in cube.dict_vxyz.items():
        assert abs(back.dict_vxyz[key] - value) < 1e-3, (key, back.dict_vxyz[key], value)
    assert np.array_equal(back.prop["VINT"]["array3d"], cube.prop["VINT"]["array3d"])
    assert back.current_property == "VINT" and back.survey is survey
    ctx.say("loaded back: same grid, corners and samples; sections at", back.section_number)

    for maker, d in ((cubesheet.dict_vidx_table, back.dict_vidx),
                     (cubesheet.dict_vxyz_table, back.dict_vxyz),
                     (cubesheet.dict_sgmt_table, survey.geometry),
                     (cubesheet.dict_parm_table, back.dict_parm)):
        table = maker(d)
        ctx.say("table", repr(table.windowTitle()), "rows", table.rowCount())
        table.deleteLater()
    ctx.shared["cube"] = back
