"""Write the tour's cube to SEG-Y and load it back, with and without a survey."""
import os

import numpy as np


def own_cube():
    from tour.steps.s30_cube_qmx import own_survey
    from tavra.gocube.cube import Cube
    vidx = {"IL_FRST": 1000, "IL_LAST": 1100, "IL_NCRT": 10, "IL_AMNT": 11,
            "XL_FRST": 2000, "XL_LAST": 2150, "XL_NCRT": 5, "XL_AMNT": 31,
            "DP_FRST": 0.0, "DP_LAST": 400.0, "DP_NCRT": 4.0, "DP_AMNT": 101}
    d = np.linspace(0.0, 400.0, 101, dtype=np.float32)
    array = np.broadcast_to(1500.0 + d, (11, 31, 101)).astype(np.float32)
    array += np.arange(31, dtype=np.float32)[None, :, None]
    cube = Cube("tour_segy_cube")
    cube.instofgridD(vidx, own_survey().geometry, array, dataVelType="VINT")
    return cube


def run(ctx):
    from plugins.gocube.extfmt import segy
    cube = ctx.shared.get("cube") or own_cube()
    prop = cube.current_property
    outfn = ctx.path(cube.name + ".sgy")
    cube.write_segy(outfn, prop)
    ctx.say("wrote", os.path.basename(outfn), os.path.getsize(outfn), "bytes")

    samples = cube.prop[prop]["array3d"]
    with_survey = segy.load_cube(outfn, cube.survey, "with_survey")
    without = segy.load_cube(outfn, None)
    for back in (with_survey, without):
        assert back.dict_vidx == cube.dict_vidx, (back.dict_vidx, cube.dict_vidx)
        assert np.array_equal(back.prop[back.current_property]["array3d"], samples)
    assert with_survey.survey is cube.survey
    for key, value in cube.dict_vxyz.items():
        assert abs(with_survey.dict_vxyz[key] - value) < 1e-6, key
        # written as whole map units, so half a unit of rounding at most
        assert abs(without.dict_vxyz[key] - value) <= 0.5 + 1e-6, (key, without.dict_vxyz[key], value)
    g = without.survey.geometry
    ctx.say("loaded back as", without.name, "with", without.survey.name, "P1", (g["P1_ILNO"], g["P1_XLNO"]),
            "P2", (g["P2_ILNO"], g["P2_XLNO"]), "P3", (g["P3_ILNO"], g["P3_XLNO"]))
    ctx.say("same grid, corners and samples, with and without the survey")
