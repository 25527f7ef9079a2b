"""The host's cube data object: a grid with named sample properties.

The grid is kept in three dictionaries (``dict_vidx`` in line numbers,
``dict_vxyz`` corner coordinates, ``dict_parm`` qmx parameters); every property
is one array of shape (inlines, crosslines, samples), sample index fastest.
"""
import contextlib
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from tavra.utils import convert_parms
from tavra.utils.functions import myprint
from tavra.utils.quiet_imports import vispy_loading

PERCENTILES = (0, 1, 2, 5, 50, 95, 98, 99, 100)
# arrays larger than this are reduced in chunks by a few threads (NumPy's
# reductions release the GIL; one thread cannot use the memory bandwidth)
_THREADED_REDUCE = 16_000_000
# percentiles of bigger arrays are taken on an evenly strided sample of this size,
# so that a set-up call never copies a whole cube
_PERCENTILE_SAMPLE = 1_000_000

_VIDX_AXES = {"iline": "IL", "xline": "XL", "depth": "DP"}


def _default_gradient():
    # grey ramp, opaque; ["ticks"][0][1][3] is the opacity
    return {"mode": "rgb", "ticks": [(0.0, (0, 0, 0, 255)), (1.0, (255, 255, 255, 255))]}


def _chunk_range(chunk):
    if chunk.size == 0:
        return None
    # plain reductions are the fast path; NaN-aware ones only when needed
    lo, hi = np.min(chunk), np.max(chunk)
    if chunk.dtype.kind == "f" and (np.isnan(lo) or np.isnan(hi)):
        if np.isnan(chunk).all():
            return None
        lo, hi = np.nanmin(chunk), np.nanmax(chunk)
    return lo, hi


@contextlib.contextmanager
def _output_aside(outfn):
    """Where ``outfn`` is this process's standard output, what is printed
    meanwhile (a format module's load line too) goes to standard error, so the
    stream holds the file alone."""
    try:
        aside = os.path.samestat(os.stat(outfn), os.fstat(1))
    except (OSError, TypeError, ValueError):
        aside = False
    if not aside or sys.stdout is None or sys.stdout is sys.stderr:
        yield
        return
    sys.stdout.flush()  # what was printed before comes first
    with contextlib.redirect_stdout(sys.stderr):
        yield


def _value_range(array):
    """Smallest and largest value, NaN ignored (NaN, NaN when all are NaN)."""
    flat = np.ravel(array)  # a view when the array is contiguous
    if flat.size <= _THREADED_REDUCE:
        parts = [_chunk_range(flat)]
    else:
        workers = min(8, os.cpu_count() or 1)
        with ThreadPoolExecutor(workers) as pool:
            parts = list(pool.map(_chunk_range, np.array_split(flat, workers * 4)))
    parts = [p for p in parts if p is not None]
    if not parts:
        return (float("nan"), float("nan"))
    return (float(min(p[0] for p in parts)), float(max(p[1] for p in parts)))


class Cube:
    """Cube data object of the host."""

    geometry_type = "Cube"

    def __init__(self, name=None):
        self._name = name
        self.geometry_type = Cube.geometry_type
        self.prop = {}
        self.current_property = None
        self.section_number = {}
        self.dict_vidx = None
        self.dict_vxyz = None
        self.dict_parm = None
        self.survey = None
        self.xyz_range = None
        self.aline_sections = {}
        # displayed section visuals per section type, moved by move_section
        self.section_visuals = {}

    # ------------------------------------------------------------ data model
    @property
    def name(self):
        return self._name

    @name.setter
    def name(self, value):
        self._name = value

    @property
    def array3d(self):
        """The current property's samples (the first property's while none is current)."""
        if not self.prop:
            return None
        key = self.current_property if self.current_property in self.prop else next(iter(self.prop))
        return self.prop[key]["array3d"]

    # ------------------------------------------------------------ making
    def add_property(self, name, array=None):
        """Store ``array`` as the property ``name``, with its display clip."""
        if array is None:
            raise ValueError("Property {} has no array.".format(name))
        array = np.asarray(array)
        if array.ndim != 3:
            raise ValueError("Property {} is not a 3D array.".format(name))
        if array.size:
            clip = _value_range(array)
        else:
            clip = (0.0, 0.0)
        self.prop[name] = {"array3d": array, "colorClip": clip}

    def instofgridD(self, dict_vidx, dict_sgmt, array, dataPrecision=4, dataVelType="AVGVEL",
                    depthOutput="POSITIVE", traceUnit="METERS", panelUnit="METERS",
                    sampleUnit="MSECS", dataUnit="METERSPERSEC"):
        """Fill the cube from a grid, survey corners and one sample array."""
        from tavra.gosurvey.survey import Survey
        survey = Survey("survey_of_{}".format(self.name))
        survey.set_geometry(dict_sgmt)
        survey.initialize()
        self.dict_vidx = dict_vidx
        self.survey = survey
        self.dict_vxyz = convert_parms.get_vxyz_ofgrid(dict_vidx, survey)
        self.dict_parm = convert_parms.get_parm_ofgrid(
            dict_vidx, survey, dataPrecision=dataPrecision, dataVelType=dataVelType,
            depthOutput=depthOutput, traceUnit=traceUnit, panelUnit=panelUnit,
            sampleUnit=sampleUnit, dataUnit=dataUnit)
        self.add_property(dataVelType, array=array)
        self.setup()

    def instfromParmF(self, parmfn, sgmtfn):
        """Fill the cube from a parm file (with its seis file) placed by the corners
        of a survey-corner file."""
        from tavra.gosurvey.impt.geomparse import read_sgmt
        from tavra.gosurvey.survey import Survey
        from plugins.gocube.extfmt.qmxvol import read_parms
        dict_sgmt = read_sgmt(sgmtfn)
        survey = Survey(os.path.splitext(os.path.basename(sgmtfn))[0])
        survey.set_geometry(dict_sgmt)
        survey.initialize()
        if self.name is None:
            self.name = os.path.splitext(os.path.basename(parmfn))[0]
        read_parms(self, parmfn, survey)
        self.setup()

    # ------------------------------------------------------------ set-up calls
    def setup(self):
        self.calc_prop_percentile()
        self.init_xyz_range()
        self.set_section_number()
        self.init_colormap()
        self.set_current_property()

    def calc_prop_percentile(self):
        for record in self.prop.values():
            flat = np.ravel(record["array3d"])
            if flat.size > _PERCENTILE_SAMPLE:
                flat = flat[::flat.size // _PERCENTILE_SAMPLE]
            flat = flat[np.isfinite(flat)] if flat.dtype.kind == "f" else flat
            values = np.percentile(flat, PERCENTILES) if flat.size else [0.0] * len(PERCENTILES)
            record["percentile"] = dict(zip(PERCENTILES, (float(v) for v in values)))

    def init_xyz_range(self):
        v = self.dict_vxyz
        xs = (v["AXIS_ORX"], v["AXIS_ILX"], v["AXIS_XLX"], v["AXIS_ILX"] + v["AXIS_XLX"] - v["AXIS_ORX"])
        ys = (v["AXIS_ORY"], v["AXIS_ILY"], v["AXIS_XLY"], v["AXIS_ILY"] + v["AXIS_XLY"] - v["AXIS_ORY"])
        zs = (v["AXIS_ORZ"], v["AXIS_DPZ"])
        self.xyz_range = {"X": (min(xs), max(xs)), "Y": (min(ys), max(ys)), "Z": (min(zs), max(zs))}

    def set_section_number(self):
        """Show the middle section of each axis."""
        for stype, ax in _VIDX_AXES.items():
            first, inc = self.dict_vidx[ax + "_FRST"], self.dict_vidx[ax + "_NCRT"]
            self.section_number[stype] = first + inc * (int(self.dict_vidx[ax + "_AMNT"]) // 2)

    def init_colormap(self):
        with vispy_loading():
            from vispy.color import Colormap
        for record in self.prop.values():
            gradient = record.setdefault("colorGradient", _default_gradient())
            ticks = sorted(gradient["ticks"], key=lambda t: t[0])
            colors = [np.asarray(t[1], dtype=float) / 255.0 for t in ticks]
            record["colormap_vs"] = Colormap(colors, controls=[float(t[0]) for t in ticks])

    def set_current_property(self, prop_name=None):
        """Make ``prop_name`` current; without a name keep a valid current property
        or choose the first one."""
        if prop_name is not None:
            if prop_name not in self.prop:
                raise KeyError(prop_name)
            self.current_property = prop_name
        elif self.current_property not in self.prop:
            self.current_property = next(iter(self.prop), None)

    # ------------------------------------------------------------ queries
    def _index(self, stype, number):
        ax = _VIDX_AXES[stype]
        first, inc = self.dict_vidx[ax + "_FRST"], self.dict_vidx[ax + "_NCRT"]
        amnt = int(self.dict_vidx[ax + "_AMNT"])
        # a single-line axis has no increment: only its first number is on it
        pos = (number - first) / inc if inc else number - first
        idx = int(round(pos))
        if abs(pos - idx) > 1e-6 or not 0 <= idx < amnt:
            raise IndexError("{} {} is not on the cube's grid.".format(stype, number))
        return idx

    def get_traces_ln(self):
        """(inline, crossline) of every trace, inline by inline."""
        v = self.dict_vidx
        il = v["IL_FRST"] + v["IL_NCRT"] * np.arange(int(v["IL_AMNT"]))
        xl = v["XL_FRST"] + v["XL_NCRT"] * np.arange(int(v["XL_AMNT"]))
        ils, xls = np.meshgrid(il, xl, indexing="ij")
        return np.column_stack((ils.ravel(), xls.ravel()))

    def get_traces_xy(self):
        """Map (X, Y) of every trace, inline by inline."""
        ln = self.get_traces_ln()
        if self.survey is not None:
            return convert_parms.survey_ln2xy(ln, self.survey)
        # no survey: the cube's own placement, origin plus whole steps
        v, p = self.dict_vidx, self.dict_parm
        i = (ln[:, 0] - v["IL_FRST"]) / v["IL_NCRT"]
        j = (ln[:, 1] - v["XL_FRST"]) / v["XL_NCRT"]
        x = self.dict_vxyz["AXIS_ORX"] + i * p["PNDX"] + j * p["TRDX"]
        y = self.dict_vxyz["AXIS_ORY"] + i * p["PNDY"] + j * p["TRDY"]
        return np.column_stack((x, y))

    def _sub_range(self, ax, sub):
        """Slice of the cube's axis ``ax`` that holds the sub-grid's lines."""
        v = self.dict_vidx
        first, inc, amnt = v[ax + "_FRST"], v[ax + "_NCRT"], int(v[ax + "_AMNT"])
        s_first, s_inc, s_amnt = sub[ax + "_FRST"], sub[ax + "_NCRT"], int(sub[ax + "_AMNT"])
        start, step = (s_first - first) / inc, s_inc / inc
        i0, k = int(round(start)), int(round(step))
        if abs(start - i0) > 1e-6 or (s_amnt > 1 and (abs(step - k) > 1e-6 or k < 1)):
            raise ValueError("Sub-grid {} lines are not lines of the cube.".format(ax))
        k = max(k, 1)
        last = i0 + k * (s_amnt - 1)
        if s_amnt < 1 or i0 < 0 or last >= amnt:
            raise ValueError("Sub-grid {} lines reach outside the cube.".format(ax))
        return slice(i0, last + 1, k)

    def extract_subset(self, dict_vidx):
        """The sub-grid's (property name -> array, dict_vxyz, dict_parm)."""
        sl = tuple(self._sub_range(ax, dict_vidx) for ax in ("IL", "XL", "DP"))
        props = {name: np.ascontiguousarray(rec["array3d"][sl]) for name, rec in self.prop.items()}
        carried = {kw: self.dict_parm[key] for kw, key in convert_parms.PARM_KEYWORDS
                   if key in self.dict_parm}
        if self.survey is not None:
            dict_vxyz = convert_parms.get_vxyz_ofgrid(dict_vidx, self.survey)
            dict_parm = convert_parms.get_parm_ofgrid(dict_vidx, self.survey, **carried)
            return props, dict_vxyz, dict_parm
        # no survey: shift the origin by whole steps, scale the steps
        p = dict(self.dict_parm)
        i0, j0 = sl[0].start, sl[1].start
        p["TRACE_START"] = self.dict_vxyz["AXIS_ORX"] + i0 * p["PNDX"] + j0 * p["TRDX"]
        p["PANEL_START"] = self.dict_vxyz["AXIS_ORY"] + i0 * p["PNDY"] + j0 * p["TRDY"]
        p["SAMPLE_START"] = float(dict_vidx["DP_FRST"])
        p["SAMPLE_INC"] = float(dict_vidx["DP_NCRT"])
        for key, s in (("PND", sl[0].step), ("TRD", sl[1].step)):
            p[key + "X"] *= s
            p[key + "Y"] *= s
        p["PANEL_INC"] = (p["PNDX"] ** 2 + p["PNDY"] ** 2) ** 0.5
        p["TRACE_INC"] = (p["TRDX"] ** 2 + p["TRDY"] ** 2) ** 0.5
        p["NPANEL"], p["NTRACE"] = int(dict_vidx["IL_AMNT"]), int(dict_vidx["XL_AMNT"])
        p["NSAMPLE"] = int(dict_vidx["DP_AMNT"])
        for key in ("DATA_MIN", "DATA_MAX"):
            p.pop(key, None)
        return props, convert_parms.get_vxyz_from_parm(p), p

    def get_section(self, prop_name, section_type, section_number):
        """2D section: "iline" samples x crosslines, "xline" samples x inlines,
        "depth" crosslines x inlines."""
        if section_type not in _VIDX_AXES:
            raise ValueError("Unknown section type: {}".format(section_type))
        array = self.prop[prop_name]["array3d"]
        idx = self._index(section_type, section_number)
        if section_type == "iline":
            return array[idx, :, :].T
        if section_type == "xline":
            return array[:, idx, :].T
        return array[:, :, idx].T

    def move_section(self, section_type, section_number):
        """Show the section ``section_number`` of that type."""
        if section_type not in _VIDX_AXES:
            raise ValueError("Unknown section type: {}".format(section_type))
        self._index(section_type, section_number)
        old = self.section_number.get(section_type)
        self.section_number[section_type] = section_number
        for visual in self.section_visuals.get(section_type, ()):
            visual.move_section(old, section_number)
            visual.update_texture()

    def print_section_val(self, section_type, image_index):
        """Report the sample at (row, column) of the displayed section."""
        row, col = (int(v) for v in image_index)
        number = self.section_number[section_type]
        data = self.get_section(self.current_property, section_type, number)
        v = self.dict_vidx
        line = lambda ax, i: v[ax + "_FRST"] + v[ax + "_NCRT"] * i  # noqa: E731
        if section_type == "iline":
            il, xl, dp = number, line("XL", col), line("DP", row)
        elif section_type == "xline":
            il, xl, dp = line("IL", col), number, line("DP", row)
        else:
            il, xl, dp = line("IL", col), line("XL", row), number
        myprint("Cube {} {}: iline {} xline {} depth {} value {}".format(
            self.name, self.current_property, il, xl, dp, data[row, col]))

    def add_aline_section(self, section):
        """Keep an arbitrary-line section record under its name."""
        self.aline_sections[section["name"]] = section

    # ------------------------------------------------------------ writers
    def write_qmx_parms(self, outfn, prop_name=None):
        """Write the parm file ``outfn`` and the property's samples to the seis
        file beside it (the pair is replaced together)."""
        from plugins.gocube.extfmt.qmxvol import write_qmx_parms
        write_qmx_parms(self, outfn, prop_name)

    def write_segy(self, outfn, prop_name=None):
        with _output_aside(outfn):
            from plugins.gocube.extfmt.segy import write_segy
            write_segy(self, outfn, prop_name)

    def write_javaseis(self, outfn, prop_name=None):
        from plugins.gocube.extfmt.javaseis import write_javaseis
        write_javaseis(self, outfn, prop_name)

    def resample(self, dict_vidx_new):
        """A new cube of this cube's samples resampled onto the grid
        ``dict_vidx_new`` (a whole dict_vidx), placed by this cube's survey."""
        from plugins.gocube.resample import rspCube_wrap
        return rspCube_wrap(self, dict_vidx_new, self.survey.geometry)

    def write_voxet(self, outfn, prop_names):
        raise NotImplementedError("Voxet export is not available.")
