"""Derivation of a cube's grid dictionaries from one another.

A cube is placed on the map by the survey's affine map from line numbers to X, Y
(``tavra.utils.convert_grid``). ``dict_vidx`` gives the grid in line numbers,
``dict_vxyz`` the map and depth coordinates of its corners and ``dict_parm`` the
qmx parameters: the origin's X, Y and first sample (``TRACE_START``,
``PANEL_START``, ``SAMPLE_START``) and the map step from one crossline
(``TRDX``, ``TRDY``) and from one inline (``PNDX``, ``PNDY``) of the grid to the
next. Going grid -> parm -> grid through the same survey gives the grid back, so a
cube read from one format can be written to another.
"""
import math

# the seven parameters a cube carries from reader to writer: keyword, dict_parm key
PARM_KEYWORDS = (("dataPrecision", "DATA_PRECISION"), ("dataVelType", "DATA_VEL_TYPE"),
                 ("depthOutput", "DEPTH_OUTPUT"), ("traceUnit", "TRACE_UNIT"),
                 ("panelUnit", "PANEL_UNIT"), ("sampleUnit", "SAMPLE_UNIT"),
                 ("dataUnit", "DATA_UNIT"))

VXYZ_KEYS = ("AXIS_ORX", "AXIS_ORY", "AXIS_ORZ", "AXIS_ILX", "AXIS_ILY", "AXIS_ILZ",
             "AXIS_XLX", "AXIS_XLY", "AXIS_XLZ", "AXIS_DPX", "AXIS_DPY", "AXIS_DPZ")

# how far a derived line number may lie off a whole number before the cube is
# refused as not sitting on the survey's grid
_LINE_TOLERANCE = 0.1


def _axis(dict_vidx, ax):
    """(first, increment, amount, last) of one axis; last derived from the amount,
    so the corners always match the array's shape."""
    frst = float(dict_vidx[ax + "_FRST"])
    ncrt = float(dict_vidx[ax + "_NCRT"])
    amnt = int(float(dict_vidx[ax + "_AMNT"]))
    return frst, ncrt, amnt, frst + ncrt * (amnt - 1)


def survey_step(survey):
    """The survey's step dictionary ("iline" and "xline" map steps per line number);
    derived from its corners when the survey was not initialised."""
    step = getattr(survey, "step", None)
    if step is None:
        from tavra.utils.convert_grid import get_step
        ildx, ildy, xldx, xldy = get_step(survey.geometry)
        step = {"iline": (ildx, ildy), "xline": (xldx, xldy)}
    return step


def survey_ln2xy(lines, survey):
    """(n, 2) line-number pairs to (n, 2) float map X and Y placed by ``survey``."""
    from tavra.utils.convert_grid import ln2xy
    return ln2xy(lines, survey.geometry, survey_step(survey))


def get_vxyz_ofgrid(dict_vidx, survey):
    """Corner coordinates of the grid ``dict_vidx`` placed by ``survey``."""
    il0, _, _, il1 = _axis(dict_vidx, "IL")
    xl0, _, _, xl1 = _axis(dict_vidx, "XL")
    dp0, _, _, dp1 = _axis(dict_vidx, "DP")
    xy = survey_ln2xy([[il0, xl0], [il1, xl0], [il0, xl1]], survey)
    orx, ory = float(xy[0, 0]), float(xy[0, 1])
    values = (orx, ory, dp0,
              float(xy[1, 0]), float(xy[1, 1]), dp0,
              float(xy[2, 0]), float(xy[2, 1]), dp0,
              orx, ory, dp1)
    return dict(zip(VXYZ_KEYS, values))


def get_parm_ofgrid(dict_vidx, survey, dataPrecision=4, dataVelType="AVGVEL",
                    depthOutput="POSITIVE", traceUnit="METERS", panelUnit="METERS",
                    sampleUnit="MSECS", dataUnit="METERSPERSEC"):
    """qmx parameters of the grid ``dict_vidx`` placed by ``survey``; the keywords
    give the seven carried parameters. Keys come in the order ``read_parm`` gives
    for a file that ``write_parm`` wrote."""
    il0, ilinc, nil, _ = _axis(dict_vidx, "IL")
    xl0, xlinc, nxl, _ = _axis(dict_vidx, "XL")
    dp0, dpinc, ndp, _ = _axis(dict_vidx, "DP")
    step = survey_step(survey)
    ildx, ildy = (float(v) for v in step["iline"])
    xldx, xldy = (float(v) for v in step["xline"])
    trdx, trdy = xldx * xlinc, xldy * xlinc
    pndx, pndy = ildx * ilinc, ildy * ilinc
    xy = survey_ln2xy([[il0, xl0]], survey)
    parm = dict(zip((key for _, key in PARM_KEYWORDS),
                    (dataPrecision, dataVelType, depthOutput, traceUnit, panelUnit,
                     sampleUnit, dataUnit)))
    parm.update(
        NTRACE=nxl, NPANEL=nil, NSAMPLE=ndp,
        TRACE_START=float(xy[0, 0]), PANEL_START=float(xy[0, 1]), SAMPLE_START=dp0,
        # the same arithmetic as the parm reader's check, so they agree exactly
        TRACE_INC=math.sqrt(trdx ** 2 + trdy ** 2),
        PANEL_INC=math.sqrt(pndx ** 2 + pndy ** 2),
        SAMPLE_INC=dpinc,
        TRDX=trdx, TRDY=trdy, PNDX=pndx, PNDY=pndy)
    return parm


def get_vxyz_from_parm(dict_parm):
    """Corner coordinates from the qmx parameters alone."""
    orx, ory = float(dict_parm["TRACE_START"]), float(dict_parm["PANEL_START"])
    dp0 = float(dict_parm["SAMPLE_START"])
    nil, nxl = int(dict_parm["NPANEL"]), int(dict_parm["NTRACE"])
    ndp = int(dict_parm["NSAMPLE"])
    pndx, pndy = float(dict_parm["PNDX"]), float(dict_parm["PNDY"])
    trdx, trdy = float(dict_parm["TRDX"]), float(dict_parm["TRDY"])
    values = (orx, ory, dp0,
              orx + (nil - 1) * pndx, ory + (nil - 1) * pndy, dp0,
              orx + (nxl - 1) * trdx, ory + (nxl - 1) * trdy, dp0,
              orx, ory, dp0 + (ndp - 1) * float(dict_parm["SAMPLE_INC"]))
    return dict(zip(VXYZ_KEYS, values))


def _sgmt_steps(dict_sgmt, dict_parm):
    """Map step per inline number and per crossline number of the corners. A corner
    set with a single inline or crossline (as made for a one-panel or one-trace pair
    without a survey) gives no step on that axis: the pair's own step stands in,
    one line number per grid step."""
    il_span = dict_sgmt["P3_ILNO"] - dict_sgmt["P1_ILNO"]
    xl_span = dict_sgmt["P2_XLNO"] - dict_sgmt["P1_XLNO"]
    if il_span and xl_span:
        from tavra.utils.convert_grid import get_step
        return tuple(float(v) for v in get_step(dict_sgmt))
    if xl_span:
        xl = ((dict_sgmt["P2_CRSX"] - dict_sgmt["P1_CRSX"]) / xl_span,
              (dict_sgmt["P2_CRSY"] - dict_sgmt["P1_CRSY"]) / xl_span)
    else:
        xl = (float(dict_parm["TRDX"]), float(dict_parm["TRDY"]))
    if il_span:
        il = ((dict_sgmt["P3_CRSX"] - dict_sgmt["P1_CRSX"]) / il_span,
              (dict_sgmt["P3_CRSY"] - dict_sgmt["P1_CRSY"]) / il_span)
    else:
        il = (float(dict_parm["PNDX"]), float(dict_parm["PNDY"]))
    # a single line with no step at all: any direction will do, take the
    # perpendicular of the other axis so the two stay independent
    if il == (0.0, 0.0):
        il = (-xl[1], xl[0])
    elif xl == (0.0, 0.0):
        xl = (il[1], -il[0])
    return float(il[0]), float(il[1]), float(xl[0]), float(xl[1])


def _in_lines(vx, vy, ildx, ildy, xldx, xldy):
    """(inlines, crosslines) such that inlines*IL + crosslines*XL = (vx, vy)."""
    det = ildx * xldy - ildy * xldx
    if det == 0:
        raise ValueError("IL is parallel to XL.")
    return (vx * xldy - vy * xldx) / det, (ildx * vy - ildy * vx) / det


def _whole(value, what):
    n = int(round(value))
    if abs(value - n) > _LINE_TOLERANCE:
        raise ValueError("{} is not on the survey's line grid: {}".format(what, value))
    return n


def get_vidx_from_parm(dict_parm, dict_sgmt):
    """Grid in line numbers of a qmx cube placed on the survey corners ``dict_sgmt``."""
    ildx, ildy, xldx, xldy = _sgmt_steps(dict_sgmt, dict_parm)
    nil, nxl = int(dict_parm["NPANEL"]), int(dict_parm["NTRACE"])
    ndp = int(dict_parm["NSAMPLE"])
    il_off, xl_off = _in_lines(float(dict_parm["TRACE_START"]) - dict_sgmt["P1_CRSX"],
                               float(dict_parm["PANEL_START"]) - dict_sgmt["P1_CRSY"],
                               ildx, ildy, xldx, xldy)
    il0 = int(dict_sgmt["P1_ILNO"]) + _whole(il_off, "Cube origin inline")
    xl0 = int(dict_sgmt["P1_XLNO"]) + _whole(xl_off, "Cube origin crossline")
    pn_il, _ = _in_lines(float(dict_parm["PNDX"]), float(dict_parm["PNDY"]),
                         ildx, ildy, xldx, xldy)
    _, tr_xl = _in_lines(float(dict_parm["TRDX"]), float(dict_parm["TRDY"]),
                         ildx, ildy, xldx, xldy)
    ilinc = _whole(pn_il, "Panel step in inlines") if nil > 1 else (round(pn_il) or 1)
    xlinc = _whole(tr_xl, "Trace step in crosslines") if nxl > 1 else (round(tr_xl) or 1)
    if ilinc == 0 or xlinc == 0:
        raise ValueError("Cube steps less than one line of the survey.")
    dp0, dpinc = float(dict_parm["SAMPLE_START"]), float(dict_parm["SAMPLE_INC"])
    return {
        "IL_FRST": il0, "IL_LAST": il0 + ilinc * (nil - 1), "IL_NCRT": ilinc, "IL_AMNT": nil,
        "XL_FRST": xl0, "XL_LAST": xl0 + xlinc * (nxl - 1), "XL_NCRT": xlinc, "XL_AMNT": nxl,
        "DP_FRST": dp0, "DP_LAST": dp0 + dpinc * (ndp - 1), "DP_NCRT": dpinc, "DP_AMNT": ndp,
    }
