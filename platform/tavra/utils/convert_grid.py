"""Conversions between line numbers and map XY through a survey's corners.

A survey is a parallelogram: with P1 the origin, P2 the far end of the first
inline and P3 the far end of the first crossline, a trace at (inline, crossline)
lies at

    XY = P1 + (inline - P1_ILNO) * step_iline + (crossline - P1_XLNO) * step_xline

where step_iline = (P3 - P1) / (P3_ILNO - P1_ILNO) and
step_xline = (P2 - P1) / (P2_XLNO - P1_XLNO).
"""
import numpy as np


def get_step(dict_sgmt):
    """Map displacement per inline and per crossline, as (ILDX, ILDY, XLDX, XLDY)."""
    x1, y1 = float(dict_sgmt["P1_CRSX"]), float(dict_sgmt["P1_CRSY"])
    il_span = dict_sgmt["P3_ILNO"] - dict_sgmt["P1_ILNO"]
    xl_span = dict_sgmt["P2_XLNO"] - dict_sgmt["P1_XLNO"]
    # A single inline or crossline has no direction across it: no step to give.
    if il_span == 0:
        raise ValueError("P1 and P3 have the same inline number: no inline step.")
    if xl_span == 0:
        raise ValueError("P1 and P2 have the same crossline number: no crossline step.")
    ildx = (float(dict_sgmt["P3_CRSX"]) - x1) / il_span
    ildy = (float(dict_sgmt["P3_CRSY"]) - y1) / il_span
    xldx = (float(dict_sgmt["P2_CRSX"]) - x1) / xl_span
    xldy = (float(dict_sgmt["P2_CRSY"]) - y1) / xl_span
    return ildx, ildy, xldx, xldy


def ln2xy(traces_ln, dict_sgmt, dict_step):
    """(n, 2) line-number pairs to (n, 2) float map X and Y, row for row."""
    ln = np.asarray(traces_ln, dtype=np.float64).reshape(-1, 2)
    dil = ln[:, 0] - float(dict_sgmt["P1_ILNO"])
    dxl = ln[:, 1] - float(dict_sgmt["P1_XLNO"])
    ildx, ildy = (float(v) for v in dict_step["iline"])
    xldx, xldy = (float(v) for v in dict_step["xline"])
    xy = np.empty((ln.shape[0], 2), dtype=np.float64)
    xy[:, 0] = float(dict_sgmt["P1_CRSX"]) + dil * ildx + dxl * xldx
    xy[:, 1] = float(dict_sgmt["P1_CRSY"]) + dil * ildy + dxl * xldy
    return xy


def xy2ln(xyz, survey=None):
    """Map X and Y (first two columns of an (n, 2) or (n, 3) array) to the nearest
    (inline, crossline) pairs of the survey, an (n, 2) int64 array; the inverse of
    ln2xy with the survey's geometry and step."""
    if survey is None:
        raise ValueError("xy2ln needs a survey.")
    if xyz is None:
        raise ValueError("xy2ln needs vertex coordinates, got None.")
    pts = np.asarray(xyz, dtype=np.float64)
    if pts.ndim != 2 or pts.shape[1] < 2:
        raise ValueError("xy2ln needs an (n, 2) or (n, 3) array, got shape {}.".format(pts.shape))
    if not np.isfinite(pts[:, :2]).all():
        # NaN has no line number; casting it would give a huge negative one.
        raise ValueError("xy2ln got a coordinate that is not a finite number.")
    geom, step = survey.geometry, survey.step
    ildx, ildy = (float(v) for v in step["iline"])
    xldx, xldy = (float(v) for v in step["xline"])
    det = ildx * xldy - xldx * ildy
    if det == 0.0:
        raise ValueError("IL is parallel to XL.")
    dx = pts[:, 0] - float(geom["P1_CRSX"])
    dy = pts[:, 1] - float(geom["P1_CRSY"])
    # Cramer's rule on [step_iline step_xline] (dil, dxl) = (dx, dy).
    dil = (dx * xldy - dy * xldx) / det
    dxl = (dy * ildx - dx * ildy) / det
    ln = np.empty((pts.shape[0], 2), dtype=np.int64)
    # Nearest whole line, halves rounded up.
    ln[:, 0] = np.floor(dil + float(geom["P1_ILNO"]) + 0.5)
    ln[:, 1] = np.floor(dxl + float(geom["P1_XLNO"]) + 0.5)
    return ln
