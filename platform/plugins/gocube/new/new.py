"""New cubes made by the host from a grid of line numbers."""
import math
import numbers
import operator
import re

import numpy as np

FILLS = ("zeros", "random", "isum")


def _fill(method, shape):
    if method == "zeros":
        return np.zeros(shape, np.float32)
    if method == "random":
        return np.random.default_rng().random(shape, dtype=np.float32)
    if method == "isum":  # inline index + crossline index + sample index
        i, j, k = np.ogrid[:shape[0], :shape[1], :shape[2]]
        return (i + j + k).astype(np.float32)
    raise ValueError("Unknown property method: {}".format(method))


# a text of an amount: a decimal integer, white space around it
_WHOLE_TEXT = re.compile(r"[ \t\n\r\f\v]*[+-]?[0-9]+[ \t\n\r\f\v]*")


def _amount(dict_vidx, key):
    """The amount of an axis as the grid's own formatting takes it: a whole
    number, also a whole float or a text of a decimal integer ("4"); never
    cut (4.5, "6.0", "1_0", a bool), and at least 1; refused naming the key."""
    v = dict_vidx[key]
    if isinstance(v, (str, bytes)):
        text = v.decode("latin-1") if isinstance(v, bytes) else v
        if not _WHOLE_TEXT.fullmatch(text):
            raise ValueError("{} = {!r} is not a whole number".format(key, v))
        n = int(text)
    elif isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
        raise TypeError("{} must be a whole number, not {}: {!r}".format(key, type(v).__name__, v))
    elif isinstance(v, numbers.Integral):
        n = operator.index(v)
    else:
        f = float(v)
        if not (math.isfinite(f) and f.is_integer()):
            raise ValueError("{} = {!r} is not a whole number".format(key, v))
        n = int(f)
    if n < 1:
        raise ValueError("{} = {} is below 1".format(key, n))
    return n


def new_cube_ofgrid(dict_vidx, survey, cube_name, prop_name, prop_method):
    """A finished cube named ``cube_name`` on the grid ``dict_vidx`` with the one
    property ``prop_name`` filled by ``prop_method`` ("zeros", "random" or
    "isum"); placed by ``survey``, or by the host's survey of the grid itself
    when there is none."""
    from gosurvey.new.new import new_survey_ofgrid
    from plugins.gocube.cube import Cube
    from tavra.utils import convert_parms
    shape = tuple(_amount(dict_vidx, ax + "_AMNT") for ax in ("IL", "XL", "DP"))
    array = _fill(prop_method, shape)
    if survey is None:
        survey = new_survey_ofgrid(dict_vidx)
    cube = Cube(cube_name)
    cube.dict_vidx = dict_vidx
    cube.survey = survey
    cube.dict_vxyz = convert_parms.get_vxyz_ofgrid(dict_vidx, survey)
    cube.dict_parm = convert_parms.get_parm_ofgrid(dict_vidx, survey, dataVelType=prop_name)
    cube.add_property(prop_name, array=array)
    cube.setup()
    return cube
