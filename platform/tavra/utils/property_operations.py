"""Property records of the host's data objects.

A record is a dictionary kept in ``dob.prop[name]``: the data array under the
object's ``prop_array_key``, the display ``clip`` ([min, max]), the colour
``gradient`` (``{"mode": "rgb", "ticks": [(position, (r, g, b, a)), ...]}``,
colours 0..255) and a ``colormap`` whose ``map(values, mode="float")`` gives
one RGBA colour of floats per value. ``save`` tells whether the property still
has to be written with the project.
"""
import copy

import numpy as np

DEFAULT_GRADIENT = {
    "mode": "rgb",
    "ticks": [(0.0, (0, 0, 255, 255)), (0.5, (255, 255, 255, 255)), (1.0, (255, 0, 0, 255))],
}


def _clip_end(value):
    """float() of an end of a clip; a NumPy date or time span by the count of
    its unit whatever the unit (float() takes only those below the
    microsecond), NaT as NaN."""
    if isinstance(value, (np.datetime64, np.timedelta64)):
        return np.nan if np.isnat(value) else float(value.view("i8"))
    return float(value)


class ColorMap:
    """Linear colour map over a clip range, from gradient ticks."""

    def __init__(self, gradient, clip):
        ticks = sorted(gradient["ticks"], key=lambda t: t[0])
        self.pos = np.array([float(t[0]) for t in ticks])
        self.color = np.array([[float(c) for c in t[1]] for t in ticks]) / 255.0
        self.clip = (_clip_end(clip[0]), _clip_end(clip[1]))

    def map(self, values, mode="float"):
        vals = np.asarray(values, dtype=np.float64).ravel()
        lo, hi = self.clip
        span = hi - lo
        if not np.isfinite(span) or span == 0:
            frac = np.full(vals.shape, 0.5)
        else:
            frac = np.clip((vals - lo) / span, 0.0, 1.0)
        out = np.empty((vals.size, 4))
        for ch in range(4):
            out[:, ch] = np.interp(frac, self.pos, self.color[:, ch])
        out[np.isnan(vals)] = 0.0  # no colour for missing values
        if mode == "float":
            return out
        return np.round(out * 255).astype(np.uint8)


def _default_clip(arr):
    arr = np.asarray(arr)
    # only real numbers have a range: complex numbers and time spans (NumPy
    # counts both as numbers) get the unit one, as texts do
    if arr.size == 0 or arr.dtype.kind not in "iuf" or np.all(np.isnan(arr)):
        return [0.0, 1.0]
    return [float(np.nanmin(arr)), float(np.nanmax(arr))]


def add_property(dob, prop_name, array=None, clip=None, gradient=None, save=True, **kwargs):
    """Add (or replace) the property ``prop_name`` of ``dob``."""
    record = {dob.prop_array_key: array, "save": bool(save)}
    dob.prop[prop_name] = record
    set_clip(dob, prop_name, clip=clip)
    set_gradient(dob, prop_name, gradient=gradient)


def set_clip(dob, prop_name, clip=None):
    record = dob.prop[prop_name]
    record["clip"] = _default_clip(record[dob.prop_array_key]) if clip is None else clip
    if "gradient" in record:
        make_colormap(dob, prop_name)


def set_gradient(dob, prop_name, gradient=None):
    record = dob.prop[prop_name]
    record["gradient"] = copy.deepcopy(DEFAULT_GRADIENT) if gradient is None else gradient
    make_colormap(dob, prop_name)


def make_colormap(dob, prop_name):
    record = dob.prop[prop_name]
    record["colormap"] = ColorMap(record["gradient"], record["clip"])


def set_current_property(dob, prop_name=None):
    """Make ``prop_name`` current; without a name choose the first property
    (or None when the object has none)."""
    if prop_name is None and dob.prop:
        prop_name = next(iter(dob.prop))
    dob.current_property = prop_name
