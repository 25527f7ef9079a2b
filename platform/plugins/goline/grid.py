"""Lines laid onto a cube's grid (host module)."""
import numpy as np


def _axis(dict_vidx, ax):
    return (float(dict_vidx[ax + "_FRST"]), float(dict_vidx[ax + "_NCRT"]),
            int(dict_vidx[ax + "_AMNT"]))


def grid_line(line_numbers, dict_vidx):
    """The traces of the cube grid ``dict_vidx`` that a polyline given in
    (inline, crossline) numbers passes, in order along the line: an (n, 2)
    array of inline and crossline numbers, each vertex and every trace between
    two vertices snapped to the nearest grid line, repeats and traces outside
    the cube dropped."""
    ln = np.asarray(line_numbers, dtype=np.float64).reshape(-1, 2)
    il0, ilinc, nil = _axis(dict_vidx, "IL")
    xl0, xlinc, nxl = _axis(dict_vidx, "XL")
    fi = (ln[:, 0] - il0) / ilinc
    fj = (ln[:, 1] - xl0) / xlinc
    pieces = [np.column_stack((fi[:1], fj[:1]))]
    for k in range(1, len(ln)):
        n = max(1, int(np.ceil(max(abs(fi[k] - fi[k - 1]), abs(fj[k] - fj[k - 1])))))
        t = np.arange(1, n + 1) / n
        pieces.append(np.column_stack((fi[k - 1] + t * (fi[k] - fi[k - 1]),
                                       fj[k - 1] + t * (fj[k] - fj[k - 1]))))
    idx = np.floor(np.concatenate(pieces) + 0.5).astype(np.int64) if len(ln) else \
        np.empty((0, 2), np.int64)
    inside = (idx[:, 0] >= 0) & (idx[:, 0] < nil) & (idx[:, 1] >= 0) & (idx[:, 1] < nxl)
    idx = idx[inside]
    if len(idx):
        keep = np.ones(len(idx), bool)
        keep[1:] = np.any(idx[1:] != idx[:-1], axis=1)
        idx = idx[keep]
    out = np.empty((len(idx), 2), np.float64)
    out[:, 0] = il0 + idx[:, 0] * ilinc
    out[:, 1] = xl0 + idx[:, 1] * xlinc
    return out
