"""Resample a cube onto a finer, shifted grid and check the new cube's grid."""
import numpy as np

from plugins.gocube.resample import rspCube_wrap
from tour.steps.s10_survey import CORNERS


def small_cube():
    """A velocity-like cube on inlines 1000-1200 by 10, crosslines 2000-2150 by 10."""
    from tavra.gocube.cube import Cube
    vidx = {"IL_FRST": 1000, "IL_LAST": 1200, "IL_NCRT": 10, "IL_AMNT": 21,
            "XL_FRST": 2000, "XL_LAST": 2150, "XL_NCRT": 10, "XL_AMNT": 16,
            "DP_FRST": 0.0, "DP_LAST": 2000.0, "DP_NCRT": 20.0, "DP_AMNT": 101}
    depth = np.linspace(0.0, 2000.0, 101, dtype=np.float32)
    array = np.broadcast_to(1500.0 + 0.5 * depth, (21, 16, 101)).astype(np.float32)
    cube = Cube("tour_velocity")
    cube.instofgridD(vidx, dict(CORNERS), array)
    return cube


def run(ctx):
    cube = ctx.shared.get("cube") or small_cube()
    old = cube.dict_vidx
    new = {}
    for ax in ("IL", "XL", "DP"):
        frst, last, ncrt = old[ax + "_FRST"], old[ax + "_LAST"], old[ax + "_NCRT"]
        # half the increment, starting half a step in and reaching one step past the end
        step = ncrt / 2
        amnt = int((last + ncrt - (frst + step)) / step) + 1
        new.update({ax + "_FRST": frst + step, ax + "_NCRT": step, ax + "_AMNT": amnt,
                    ax + "_LAST": frst + step + step * (amnt - 1)})
    sgmt = cube.survey.geometry if cube.survey is not None else dict(CORNERS)
    before = np.array(cube.array3d, copy=True)
    out = rspCube_wrap(cube, new, sgmt)
    shape = (new["IL_AMNT"], new["XL_AMNT"], new["DP_AMNT"])
    assert out is not cube and out.dict_vidx is new, "new cube does not hold the new grid"
    assert out.array3d.shape == shape and out.array3d.dtype == np.float32, out.array3d.shape
    assert np.array_equal(cube.array3d, before), "the input cube changed"
    ctx.say("resampled", cube.name, cube.array3d.shape, "->", out.array3d.shape,
            "range", out.prop[out.current_property]["colorClip"])
