"""Place a cube's inline, crossline and depth images and its cage in survey coordinates, and step the inline image."""
import numpy as np

from plugins.gocube.planetex import Planetex
from plugins.gocube.wirebox import Cage


def tour_cube(ctx):
    """The cube of the cube step, or one made the same way."""
    cube = ctx.shared.get("cube")
    if cube is None:
        from tavra.gocube.cube import Cube
        from tour.steps.s30_cube_qmx import own_survey, synthetic
        vidx = {"IL_FRST": 1000, "IL_LAST": 1200, "IL_NCRT": 10, "IL_AMNT": 21,
                "XL_FRST": 2000, "XL_LAST": 2150, "XL_NCRT": 5, "XL_AMNT": 31,
                "DP_FRST": 0.0, "DP_LAST": 1000.0, "DP_NCRT": 10.0, "DP_AMNT": 101}
        cube = Cube("tour_cube")
        cube.instofgridD(vidx, own_survey().geometry, synthetic(vidx), dataVelType="VINT")
    return cube


def rounded(point):
    return [round(float(x), 1) for x in point]


def run(ctx):
    cube = tour_cube(ctx)
    cage = Cage()
    cage.transform_to_cube(cube)
    corners = cage.transform.map(np.array([[0, 0, 0], [1, 1, 1]], float))[:, :3]
    ctx.say(cube.name, "cage from", rounded(corners[0]), "to", rounded(corners[1]),
            "thumb", cube.survey.thumb, "inline azimuth", round(cube.survey.azimuth["iline"], 2))

    images = {t: Planetex(cube, t) for t in ("iline", "xline", "depth")}
    for stype, img in images.items():
        rows, cols = img._data.shape
        first = img.transform.map([0.5, 0.5, 0])[:3]
        ctx.say("{:5s} {:4} x {:<4} at {:>8}: pixel (0, 0) at {}".format(
            stype, rows, cols, cube.section_number[stype], rounded(first)))

    # an inline image at the last inline, last sample, last crossline is the far corner
    v = cube.dict_vidx
    cube.section_visuals = {"iline": [images["iline"]]}
    cube.move_section("iline", v["IL_LAST"])
    rows, cols = images["iline"]._data.shape
    far = images["iline"].transform.map([cols - 0.5, rows - 0.5, 0])[:3]
    gap = float(np.abs(far - corners[1]).max())
    # the cage is a right-angled box; a survey whose steps are not exactly at right
    # angles leaves a small gap at the far corner
    ctx.say("inline image moved to", v["IL_LAST"], "- its far pixel lies", round(gap, 4),
            "m from the cage's far corner")
    assert gap < 0.1, gap
    ctx.say("picking by identifier colours needs OpenGL: the tests run it under a virtual display")
