"""Write the tour's cube as a JavaSeis dataset with NCORE worker processes and load it back."""
import os

import numpy as np


def own_cube():
    from gosurvey.new.new import new_survey_ofgrid
    from tavra.gocube.cube import Cube
    vidx = {"IL_FRST": 100, "IL_LAST": 148, "IL_NCRT": 2, "IL_AMNT": 25,
            "XL_FRST": 10, "XL_LAST": 40, "XL_NCRT": 1, "XL_AMNT": 31,
            "DP_FRST": 250.0, "DP_LAST": 1250.0, "DP_NCRT": 10.0, "DP_AMNT": 101}
    cube = Cube("tour_js_cube")
    d = np.linspace(250.0, 1250.0, 101, dtype=np.float32)
    cube.instofgridD(vidx, new_survey_ofgrid(vidx).geometry,
                     np.broadcast_to(1500.0 + 0.6 * d, (25, 31, 101)).copy(), dataVelType="VINT")
    return cube


def run(ctx):
    from plugins.gocube.extfmt import javaseis
    cube = ctx.shared.get("cube") or own_cube()
    prop = cube.current_property
    path = ctx.path("tour_cube.js")
    ctx.say("writing", cube.name, prop, cube.prop[prop]["array3d"].shape, "with NCORE =",
            javaseis.NCORE)
    cube.write_javaseis(path, prop)
    ctx.say("dataset", os.path.basename(path), "holds", sorted(os.listdir(path)))

    back = javaseis.load_cube(path, cube.survey)
    assert back.name == "tour_cube", back.name
    assert back.dict_vidx == cube.dict_vidx, (back.dict_vidx, cube.dict_vidx)
    for key, value in cube.dict_vxyz.items():
        assert abs(back.dict_vxyz[key] - value) < 1e-6, (key, back.dict_vxyz[key], value)
    samples = back.prop[back.current_property]["array3d"]
    assert np.array_equal(samples, cube.prop[prop]["array3d"])
    ctx.say("loaded back as", back.current_property, samples.shape,
            "same grid (DP_FRST {}), corners and samples".format(back.dict_vidx["DP_FRST"]))
