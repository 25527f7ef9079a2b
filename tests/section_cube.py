"""Small cubes for the section display tests: a stand-in Cube on a grid whose
step vectors agree with its survey's azimuth and handedness."""
import math
from types import SimpleNamespace

import numpy as np

from plugins.gocube.cube import Cube


def grid_cube(thumb="down", azimuth=0.0, il=(10, 2, 4), xl=(1, 1, 3), dp=(100.0, 10.0, 5),
              steps=(50.0, 25.0), origin=(1000.0, 2000.0), name="cube"):
    """``il``, ``xl``, ``dp``: (first, increment, amount); ``steps``: map length of
    one inline and one crossline step."""
    a = math.radians(azimuth)
    u_xl = np.array([math.cos(a), math.sin(a)])
    turn = math.pi / 2 if thumb == "up" else -math.pi / 2
    u_il = np.array([math.cos(a + turn), math.sin(a + turn)])
    cube = Cube(name)
    vidx = {}
    for ax, (first, inc, amount) in (("IL", il), ("XL", xl), ("DP", dp)):
        vidx.update({ax + "_FRST": first, ax + "_LAST": first + inc * (amount - 1),
                     ax + "_NCRT": inc, ax + "_AMNT": amount})
    cube.dict_vidx = vidx
    pnd = steps[0] * u_il if il[1] else np.zeros(2)   # a single line has no step
    trd = steps[1] * u_xl if xl[1] else np.zeros(2)
    cube.dict_parm = {"PNDX": float(pnd[0]), "PNDY": float(pnd[1]),
                      "TRDX": float(trd[0]), "TRDY": float(trd[1])}
    cube.dict_vxyz = {"AXIS_ORX": origin[0], "AXIS_ORY": origin[1], "AXIS_ORZ": float(dp[0])}
    cube.survey = SimpleNamespace(thumb=thumb, azimuth={"iline": azimuth, "xline": azimuth - 90})
    shape = (il[2], xl[2], dp[2])
    cube.add_property("amp", array=np.arange(np.prod(shape), dtype=np.float32).reshape(shape))
    cube.init_colormap()
    cube.set_current_property()
    cube.set_section_number()
    return cube
