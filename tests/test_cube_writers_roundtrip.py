"""Round trip or refusal of the SEG-Y and JavaSeis writers: the cube writers
write_segy and write_javaseis (also reached as the job manager's exports) and
the writers of their two libraries, segypy's writeSegy and pieseis's
JavaSeisDataset.open with write_frame.

What each is given is judged here by the format's definition (the *_faults
functions): a cube's amounts whole numbers of at least one that are the sizes
of its array, its line numbers whole numbers whose every trace header holds
them, its sample interval one the format's field holds, its samples real
numbers a 32-bit float holds, the coordinates of its traces (from its survey)
within the 32 bits of their header words at the scalar that keeps them to the
centimetre; a dataset's definition of lists of
one value per axis, of the kinds of their words, frames the machine holds.
What holds a fault must be refused, naming the target and the key, field,
index or keyword at fault, every earlier file as it was; what holds none must
be written, and then it is read back whole, by readers of the test's own
from the format's definition and never through the project's reader alone:
- SEG-Y: every word of every trace header at the byte the standard gives it
  (from the file's bytes and by segyio, a real peer), the binary header's
  revision, fixed-length flag, sample count, interval and format, the
  textual header in its code page, the samples; the expected values from the
  grid and survey the test drew: line numbers first + step x index,
  coordinates of the survey's corners to the centimetre through the scalar;
  then the module's own reader (the grid and the samples);
- JavaSeis: the dataset's folder by its own declarations (javaseis_disk.py:
  the description, each trace header word at its offset in its format, the
  trace map's fold of each frame, the live traces in the declared byte
  order), against what the test drew; then the module's reader or pieseis.
A size the test itself cannot afford to write is never drawn: a dataset whose
frames would be too large is created, compared and given up unwritten.
"""
import functools
import math
import operator
from decimal import Decimal
from fractions import Fraction
import os
import tempfile
import warnings
from collections.abc import Hashable
from types import SimpleNamespace

import numpy as np
import pytest
from hypothesis import event, example, given, note
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from javaseis_disk import (CUBE_WORDS, EXTENT_BYTES, NEW_DATASET_WORDS, STANDARD_WORDS, WORD_TYPES, check_dataset,
                           cube_frames, extents_of, standard_word, stored, to_big_endian)
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
from roundtrip import (FLOAT32_MAX, REFUSED, exact_value, examples, fault, float32_faults, hostile_texts,
                       masked_within, whole,
                       masked_faults, odd_arrays, odd_scalars, odd_texts, odd_values, round_trip_or_refusal,
                       says_fault, snapshot, writes)
from segypy import segypy
from tavra.gocube.cube import Cube
from tavra.gosurvey.survey import Survey
from tavra.utils import convert_parms

segyio = pytest.importorskip("segyio")

PROP = "VINT"
INT32 = (-2 ** 31, 2 ** 31 - 1)
PRINTABLE = st.integers(32, 126).map(chr)
# any character but a lone surrogate, which no file holds
CHARS = st.integers(0, 0x10FFFF).filter(lambda c: not 0xD800 <= c < 0xE000).map(chr)


@pytest.fixture(scope="module")
def segy(fresh_import):
    with fresh_import("plugins.gocube.extfmt.segy", {"data_io/segy": "True"}) as mod:
        yield mod


@pytest.fixture(scope="module")
def javaseis(fresh_import):
    with fresh_import("plugins.gocube.extfmt.javaseis", {"data_io/javaseis": "True"}) as mod:
        mod.NCORE = 1  # frames in this process: the pools have tests of their own
        yield mod


# ------------------------------------------------------------------ the definitions

def cut(v):
    """int() of a value, cutting a fraction off: (the number, None) or (None, the error's kind)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return int(v), None
    except TypeError:
        return None, TypeError
    except (ValueError, OverflowError):
        return None, ValueError


def real(v):
    """float() of a real number (not a bool or a complex one, nothing
    masked): (the number, None) or (None, the error's kind)."""
    if masked_within(v):
        return None, ValueError
    if isinstance(v, (bool, np.bool_, complex, np.complexfloating)):
        return None, TypeError
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            f = float(v)
    except TypeError:
        return None, TypeError
    except (ValueError, OverflowError):
        return None, ValueError
    return (f, None) if math.isfinite(f) else (None, ValueError)


def int32(v):
    return INT32[0] <= v <= INT32[1]


def amount_faults(grid, key, size):
    """An amount of the grid: whole, at least 1, the array's size."""
    if key not in grid:
        return [fault(key, KeyError)]
    n = whole(grid[key])
    if n is None:
        return [fault(key, (TypeError, ValueError))]
    if n < 1 or not -2 ** 63 <= n < 2 ** 63 or size is not None and n != size:
        return [fault(key, ValueError)]
    return []


def array_faults(array):
    """The property's samples: a 3-D array of real numbers a 32-bit float holds; (array, faults)."""
    a, faults = float32_faults(array, PROP)
    if not faults and a.ndim != 3:
        faults = [fault(PROP, ValueError)]
    return (None if faults else a), faults


def cube_amounts(grid, array):
    """(the array, faults of it and of the amounts that must be its sizes)."""
    a, faults = array_faults(array)
    if faults:
        return None, faults
    for key, size in zip(("IL_AMNT", "XL_AMNT", "DP_AMNT"), a.shape):
        faults += amount_faults(grid, key, size)
    return a, faults


def line_faults(grid, ax, n, bits32=True):
    """(first, step) of an axis's line numbers: whole numbers (not text),
    stepping when there are several lines, first and last within the 32 bits
    of a header word."""
    faults, v = [], []
    for key in (ax + "_FRST", ax + "_NCRT"):
        if key not in grid:
            faults.append(fault(key, KeyError))
            continue
        value = grid[key]
        w = None if isinstance(value, (str, bytes)) else whole(value)
        if w is None:
            faults.append(fault(key, (TypeError, ValueError)))
        elif not -2 ** 63 <= w < 2 ** 63:
            faults.append(fault(key, ValueError))
        v.append(w)
    if faults:
        return None, faults
    first, step = v
    if step == 0 and n > 1:
        return None, [fault(ax + "_NCRT", ValueError)]
    if bits32 and not (int32(first) and int32(first + step * (n - 1))):
        return None, [fault((ax + "_FRST", ax + "_NCRT", ax + "_AMNT"), ValueError)]
    return (first, step), []


def sample_interval(grid):
    """(the interval in whole microseconds, faults): DP_NCRT in milliseconds,
    x 1000, rounded half to even, 1 to 65535."""
    if "DP_NCRT" not in grid:
        return None, [fault("DP_NCRT", KeyError)]
    v = grid["DP_NCRT"]
    if masked_within(v):
        return None, [fault("DP_NCRT", ValueError)]
    # (a number a double does not hold, a Decimal of many digits, as the number it is)
    exact = None if type(v) is int else exact_value(v)
    try:
        us = v * 1000 if type(v) is int else exact * 1000 if exact is not None else float(v) * 1000.0
        if isinstance(v, (bool, np.bool_)) or isinstance(v, complex):
            raise TypeError
    except (TypeError, ValueError, OverflowError):
        return None, [fault("DP_NCRT", (TypeError, ValueError))]
    if isinstance(us, float) and not math.isfinite(us) or not 1 <= round(us) <= 65535:
        return None, [fault("DP_NCRT", ValueError)]
    return round(us), []


def trace_centimetres(geometry, il, xl):
    """X and Y of the trace at lines il, xl in whole centimetres, by the
    survey's corners (in centimetres, steps of one line)."""
    x0, y0 = geometry["P1_CRSX"], geometry["P1_CRSY"]
    dil, dxl = il - geometry["P1_ILNO"], xl - geometry["P1_XLNO"]
    return (x0 + dil * (geometry["P3_CRSX"] - x0) + dxl * (geometry["P2_CRSX"] - x0),
            y0 + dil * (geometry["P3_CRSY"] - y0) + dxl * (geometry["P2_CRSY"] - y0))


def segy_expectation(cube, geometry):
    """(what the file must hold, faults) of write_segy: the grid's shape, the
    interval, the lines, each trace's samples, its coordinates in centimetres
    and the words of its trace header."""
    grid = cube.dict_vidx
    a, faults = cube_amounts(grid, cube.prop[PROP]["array3d"])
    if faults:
        return None, faults
    nil, nxl, ndp = a.shape
    if ndp > 65535:
        return None, [fault("DP_AMNT", ValueError)]
    us, faults = sample_interval(grid)
    lines = {}
    for ax, n in (("IL", nil), ("XL", nxl)):
        got, more = line_faults(grid, ax, n)
        faults += more
        lines[ax] = got
    if faults:
        return None, faults
    faults = last_line_faults(grid, lines, nil, nxl)
    if faults:
        return None, faults
    # traces inline by inline, crossline fastest
    i, j = np.repeat(np.arange(nil), nxl), np.tile(np.arange(nxl), nil)
    il, xl = lines["IL"][0] + i * lines["IL"][1], lines["XL"][0] + j * lines["XL"][1]
    x, y = trace_centimetres(geometry, il, xl)
    # the writer gives every trace the scalar 1: coordinates with centimetres
    # go through -10 or -100, the smallest that keeps both of the trace
    need = lambda cm: np.where(cm % 100 == 0, 0, np.where(cm % 10 == 0, 1, 2))  # noqa: E731
    p = np.maximum(need(x), need(y))
    wx, wy = x // 10 ** (2 - p), y // 10 ** (2 - p)
    if not all(int32(w.min()) and int32(w.max()) for w in (wx, wy)):
        return None, [fault(("cdpX", "cdpY"), ValueError)]
    words = {"cdpX": wx, "cdpY": wy, SCALAR: np.where(p > 0, -10 ** p, 1), "Inline3D": il, "Crossline3D": xl,
             "TraceSequenceLine": j + 1, "ns": ndp, "dt": us}
    return {"words": words, "cm": (x, y), "us": us, "shape": a.shape, "lines": lines,
            "samples": a.astype(np.float32).reshape(nil * nxl, ndp)}, []


def last_line_faults(grid, lines, nil, nxl):
    """A grid's last lines, where it gives them: whole, where its first line
    and step lead over its amount (else the file would read back ending
    elsewhere)."""
    faults = []
    for ax, n in (("IL", nil), ("XL", nxl)):
        if ax + "_LAST" in grid:
            first, step = lines[ax]
            last = whole(grid[ax + "_LAST"])
            if last is None:
                faults.append(fault(ax + "_LAST", (TypeError, ValueError)))
            elif last != first + step * (n - 1):
                faults.append(fault(ax + "_LAST", ValueError))
    return faults


def line_number(v):
    """A line number of a grid: what int() takes without cutting anything
    off (text of digits too), within 64 bits: (the number, None) or (None, the
    error's kind)."""
    w = whole(v)
    if w is None:
        return None, (TypeError, ValueError)
    return (w, None) if -2 ** 63 <= w < 2 ** 63 else (None, ValueError)


def javaseis_expectation(cube):
    """(the dataset's axes and frames as they must read back, faults) of
    write_javaseis: the lines whole numbers, each axis's last line where its
    first, its step and its amount lead (the dataset numbers its traces by
    the axis, so a header word that said otherwise would contradict it)."""
    grid = cube.dict_vidx
    a, faults = cube_amounts(grid, cube.prop[PROP]["array3d"])
    if faults:
        return None, faults
    nil, nxl, ndp = a.shape
    got = {}
    for key in ("XL_FRST", "IL_FRST", "XL_NCRT", "IL_NCRT", "XL_LAST", "DP_FRST", "DP_NCRT", "DP_LAST"):
        if key not in grid:
            faults.append(fault(key, KeyError))
            continue
        # the depth axis as float() takes it
        value, error = (real if key.startswith("DP") else line_number)(grid[key])
        if error:
            faults.append(fault(key, error))
        got[key] = value
    if "IL_LAST" in grid:
        got["IL_LAST"], error = line_number(grid["IL_LAST"])
        if error:
            faults.append(fault("IL_LAST", error))
    if faults:
        return None, faults
    # the sample axis starts at the logical value of DP_FRST: a whole one as it is, else cut
    v = grid["DP_FRST"]
    start = operator.index(v) if hasattr(type(v), "__index__") else int(got["DP_FRST"])
    if not -2 ** 63 <= start < 2 ** 63:
        faults.append(fault("DP_FRST", ValueError))
    for key, step, n in (("DP_NCRT", got["DP_NCRT"], ndp), ("XL_NCRT", got["XL_NCRT"], nxl),
                         ("IL_NCRT", got["IL_NCRT"], nil)):
        if step == 0 and n > 1:
            faults.append(fault(key, ValueError))
    il_last = got["IL_FRST"] + got["IL_NCRT"] * (nil - 1)
    xl_last = got["XL_FRST"] + got["XL_NCRT"] * (nxl - 1)
    if got["XL_LAST"] != xl_last:
        faults.append(fault("XL_LAST", ValueError))
    if got.get("IL_LAST", il_last) != il_last:
        faults.append(fault("IL_LAST", ValueError))
    words = [(("IL_FRST", "IL_NCRT", "IL_AMNT"), int32(got["IL_FRST"]) and int32(il_last)),
             (("XL_FRST",), int32(got["XL_FRST"])), (("XL_LAST",), int32(xl_last)),
             (("DP_FRST",), abs(got["DP_FRST"]) <= FLOAT32_MAX), (("DP_LAST",), abs(got["DP_LAST"]) <= FLOAT32_MAX)]
    faults += [fault(keys, ValueError) for keys, fits in words if not fits]
    if faults:
        return None, faults
    return dict(got, shape=a.shape, array=a, DP_START=start), []


# ------------------------------------------------------------------ cubes

def evenly(draw, items):
    """One of items, each as likely: by a number drawn from a wide range,
    which Hypothesis spreads evenly but for 0, which it draws often (and
    which picks the first)."""
    return items[draw(st.integers(0, 2 ** 20)) % len(items)]


def as_given(draw, value):
    """A value in one of the forms a grid's formatting takes for it: as it is,
    or (a whole number) as a float, a text or a NumPy scalar."""
    if isinstance(value, int):
        return draw(st.sampled_from([value, value, float(value), str(value), np.int64(value), np.int32(value)
                                     if int32(value) else value, " {}\n".format(value), "{:+d}".format(value)]))
    return draw(st.sampled_from([value, value, np.float64(value), np.float32(value), repr(value)]))


@st.composite
def surveys(draw, il0, xl0, far):
    """(survey, its corners in centimetres): corners at the grid's first
    lines, one line apart on each axis; the origin and the steps whole metres,
    or of a decimal or two (bins of 12.5 m at X 612345.67); the origin near,
    or (far) maybe beyond what 32 bits hold."""
    # far, as often as not: whole metres just beyond what 32 bits hold, so
    # that the traces' coordinates meet the field's own width; or centimetres
    # near where they no longer fit it at the scalar -100
    whole = far and draw(st.booleans())
    origin = st.integers(-10 ** 6, 10 ** 6)
    cents = st.sampled_from([0, 0, 0, 50, 67, 10, 5, 99])
    if whole:
        origin = st.integers(-2 ** 33, 2 ** 33) | st.sampled_from([2 ** 31, -2 ** 31 - 1, 2 ** 32 + 7])
        cents = st.just(0)
    elif far:
        origin = st.integers(21474830, 21474850).flatmap(lambda v: st.sampled_from([v, -v]))
        cents = st.sampled_from([67, 5, 99, 1])
    x0, y0 = (draw(origin) * 100 + draw(cents) for _ in range(2))
    while True:
        step_cents = st.just(0) if whole else st.sampled_from([0, 0, 50, 25, 10])
        ax, ay, bx, by = (draw(st.integers(-50, 50)) * 100 + draw(step_cents) for _ in range(4))
        if ax * by - ay * bx != 0:
            break
    geometry = {"P1_ILNO": il0, "P1_XLNO": xl0, "P1_CRSX": x0, "P1_CRSY": y0,
                "P2_ILNO": il0, "P2_XLNO": xl0 + 1, "P2_CRSX": x0 + ax, "P2_CRSY": y0 + ay,
                "P3_ILNO": il0 + 1, "P3_XLNO": xl0, "P3_CRSX": x0 + bx, "P3_CRSY": y0 + by}
    survey = Survey("drawn")
    survey.set_geometry({k: v / 100 if "CRS" in k else v for k, v in geometry.items()})
    survey.initialize()
    return survey, geometry


def grid_spoils(meant):
    """{key: values a writer refuses for it (or that its other checks let
    through)}, near the grid's own values: an amount a half off its size, a
    first line just beyond 32 bits going back within them, ..."""
    out = {}
    for ax in ("IL", "XL", "DP"):
        n = meant[ax + "_AMNT"]
        # (half of them a fraction above the size: cut, the size itself)
        # (and texts int() reads as the size, which the grid's formatting does not: "6.0" no
        # more, "0_6" and "\u0666" as 6; masked ones, which int() takes for the value under them)
        out[ax + "_AMNT"] = [n + 0.5, n + 0.25, np.float32(n + 0.5), n + 0.75, n - 0.5, "{}.5".format(n), 0, -1,
                             None, math.nan, 2 ** 63, "x", "{}.0".format(n), "0_{}".format(n), chr(0x660 + n % 10),
                             np.ma.array(n, mask=True), np.ma.masked] + ([True, np.bool_(True)] if n == 1 else [])
    for ax in ("IL", "XL"):
        first, step = meant[ax + "_FRST"], meant[ax + "_NCRT"]
        out[ax + "_FRST"] = [2 ** 31, -2 ** 31 - 1, first + 0.5, str(first), str(first).encode(), None, math.nan,
                             10 ** 30, "abc", math.inf, 2 ** 63]
        out[ax + "_NCRT"] = [0, step + 0.5, str(step), None, 2 ** 31, -2 ** 40, math.nan, True,
                             np.ma.array(step, mask=True)]
        last = meant[ax + "_LAST"]
        out[ax + "_LAST"] = [2 ** 31, math.nan, "x", None, 1e300, "{}.0".format(last), np.ma.array(last, mask=True),
                             " {} ".format(last), "_".join(str(last)) if last >= 10 else chr(0x660 + last % 10)]
    out["DP_NCRT"] = [0.0004, 0.0, -4, 65.536, 70, 10 ** 400, -10 ** 400, math.nan, math.inf, "x", None, 1j, True,
                      1e300, "4", np.ma.array(4.0, mask=True)]
    out["DP_FRST"] = [math.nan, math.inf, 1e39, -1e300, "x", None, 10 ** 400, 2 ** 63, 12.7, np.ma.masked]
    out["DP_LAST"] = [math.inf, 1e39, "y", None, math.nan]
    return out


@st.composite
def block_sizes(draw):
    """(samples per trace, traces) of a file of a few MB: its traces just
    below, at or past the end of the writer's and the reader's blocks of 1
    MiB (2**20 // the trace's bytes traces each), of one block or two, or
    anywhere up to three; traces of 1024 bytes (a block of 1024 exactly), of
    640, of the most samples a trace header counts, or of any length."""
    ns = draw(st.sampled_from([196, 100, 65535, 4]) | st.integers(1, 3000))
    per = 2 ** 20 // (240 + 4 * ns)
    ntr = draw(st.sampled_from([per - 1, per, per + 1, 2 * per, 2 * per + 1]) | st.integers(1, 3 * per))
    return ns, max(ntr, 1)


def blocks_crossed(ns, ntr):
    """What a file of ntr traces of ns samples is to the writer's and the
    reader's blocks of 1 MiB (an event of the properties)."""
    per = 2 ** 20 // (240 + 4 * ns)
    return "traces past a block of 1 MiB" if ntr > per else "traces of a block of 1 MiB" if ntr == per else \
        "traces below a block of 1 MiB"


def filled(draw, dtype, shape):
    """An array of its type too large to draw value by value, from a drawn
    seed: floats of any scale with a NaN, an infinity and a negative zero
    among them, integers of the type's whole range."""
    rng = np.random.default_rng(draw(st.integers(0, 2 ** 32 - 1)))
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        with np.errstate(over="ignore"):
            a = (rng.standard_normal(shape) * 10.0 ** rng.integers(-6, 5)).astype(dtype)
        a.flat[rng.integers(0, a.size, 3)] = [np.nan, np.inf, -0.0]
    elif dtype.kind == "b":
        a = rng.integers(0, 2, shape).astype(dtype)
    else:
        info = np.iinfo(dtype)
        a = rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)
    return a


@st.composite
def cubes(draw, spoil=None):
    """(cube, the survey's corners): a grid with lines within the 32-bit words
    of both formats (near their edges too), its survey, and a property array
    of its shape, of a few samples on each axis or, one in ten, of a few MB
    (its traces past the SEG-Y blocks); spoil (drawn when None): one key of
    the grid given a value a writer refuses, or missing, or the array of
    another shape or kind, or beyond a 32-bit float; or nothing (the keys in
    other forms)."""
    large = draw(st.integers(0, 9)) == 0
    if large:
        ndp, ntr = draw(block_sizes())
        nil = draw(st.sampled_from([d for d in (1, 2, 3, 4) if ntr % d == 0]))
        nxl = ntr // nil
    else:
        nil, nxl, ndp = draw(st.integers(1, 4)), draw(st.integers(1, 4)), draw(st.integers(1, 6))
    # near the edges, by a margin the last line keeps within them (steps of 5 at most)
    edge = lambda n: st.sampled_from([INT32[0] + 20 + 5 * (n - 1), INT32[1] - 20 - 5 * (n - 1)])  # noqa: E731
    il0, xl0 = draw(st.integers(-3000, 3000) | edge(nil)), draw(st.integers(-3000, 3000) | edge(nxl))
    il_step, xl_step = draw(st.sampled_from([1, 2, -1, 3, -4])), draw(st.sampled_from([1, 2, -2, 5]))
    dp_step = draw(st.sampled_from([4, 1, 2.0, 0.5, 4.05, 2.1, 0.333, 0.0005, 65.535]) | st.floats(0.001, 65.0))
    dp0 = draw(st.sampled_from([0.0, 12.7, -4.0]) | st.floats(-1e6, 1e6))
    meant = {"IL_FRST": il0, "IL_LAST": il0 + il_step * (nil - 1), "IL_NCRT": il_step, "IL_AMNT": nil,
             "XL_FRST": xl0, "XL_LAST": xl0 + xl_step * (nxl - 1), "XL_NCRT": xl_step, "XL_AMNT": nxl,
             "DP_FRST": dp0, "DP_LAST": dp0 + dp_step * (ndp - 1), "DP_NCRT": dp_step, "DP_AMNT": ndp}
    grid = dict(meant)
    for key in draw(st.lists(st.sampled_from(sorted(meant)), max_size=3, unique=True)):
        grid[key] = as_given(draw, meant[key])
    if draw(st.integers(0, 5)) == 0:
        # an interval a double does not hold: 1.0005000000000000000001 ms is 1001 us, not 1000
        grid["DP_NCRT"] = draw(st.sampled_from([Decimal(repr(dp_step)), Fraction(repr(dp_step)),
                                                Decimal("1.0005000000000000000001"), Fraction(20010001, 20000000)]))
    if spoil is None:
        spoil = evenly(draw, ["none"] * 8 + ["key"] * 4 + ["survey"] * 2 +
                       ["missing", "array", "dimensions", "shape", "range", "samples per trace", "beyond, going back",
                        "empty", "interval", "no step", "last beyond", "line fraction", "last elsewhere"])
    dtype = draw(st.sampled_from(["f4", "f4", ">f8", "i2", "u1", "f2", "?", "<i8"]))
    elements = (st.floats(-6e4, 6e4, width=16) if dtype == "f2" else
                st.floats(width=32, allow_infinity=False) | st.sampled_from([np.nan, np.inf]) if "f" in dtype else None)
    array = filled(draw, dtype, (nil, nxl, ndp)) if large else draw(hnp.arrays(dtype, (nil, nxl, ndp),
                                                                             elements=elements))
    if spoil == "key":
        spoils = grid_spoils(meant)
        key = draw(st.sampled_from(sorted(spoils)))
        grid[key] = draw(st.sampled_from(spoils[key]) if draw(st.integers(0, 3)) else odd_values() | odd_scalars())
    elif spoil == "beyond, going back":
        # the first line beyond 32 bits, the last within them
        ax = draw(st.sampled_from(["IL", "XL"]))
        n = meant[ax + "_AMNT"]
        if n > 1:
            grid[ax + "_NCRT"] = -3 if draw(st.booleans()) else 3
            grid[ax + "_FRST"] = 2 ** 31 + 1 if grid[ax + "_NCRT"] < 0 else -2 ** 31 - 2
            # (the last line where they lead: the words alone are at fault)
            grid[ax + "_LAST"] = grid[ax + "_FRST"] + grid[ax + "_NCRT"] * (n - 1)
    elif spoil == "last beyond":
        # the first line within 32 bits, the last beyond them
        axes = [ax for ax, n in (("IL", nil), ("XL", nxl)) if n > 1]
        if axes:
            ax = draw(st.sampled_from(axes))
            up = draw(st.booleans())
            grid[ax + "_FRST"], grid[ax + "_NCRT"] = (2 ** 31 - 2, 3) if up else (-2 ** 31 + 1, -3)
            grid[ax + "_LAST"] = grid[ax + "_FRST"] + grid[ax + "_NCRT"] * (meant[ax + "_AMNT"] - 1)
    elif spoil == "last elsewhere":
        # the last line not where the first, the step and the amount lead
        ax = draw(st.sampled_from(["IL", "XL"]))
        grid[ax + "_LAST"] = meant[ax + "_LAST"] + draw(st.sampled_from([1, -1, meant[ax + "_NCRT"], 0.5]))
    elif spoil == "line fraction":
        key = draw(st.sampled_from(["IL_FRST", "XL_FRST", "IL_NCRT", "XL_NCRT"]))
        grid[key] = meant[key] + draw(st.sampled_from([0.5, 0.25, -0.5]))
    elif spoil == "interval":
        grid["DP_NCRT"] = evenly(draw, [10 ** 400, -10 ** 400, 70, 65.536, 0.0004, 0, math.nan, "x",
                                        Decimal("1E+400"), Decimal("NaN"), Decimal("0.00049999999999999999999")])
    elif spoil == "no step":
        axes = [ax for ax, n in (("IL", nil), ("XL", nxl)) if n > 1]
        if axes:
            # (the last line where a step of 0 leads: the step alone is at fault)
            ax = draw(st.sampled_from(axes))
            grid[ax + "_NCRT"] = draw(st.sampled_from([0, 0.0, np.int64(0)]))
            grid[ax + "_LAST"] = grid[ax + "_FRST"]
    elif spoil == "empty":
        axis = draw(st.integers(0, 2))
        grid[("IL_AMNT", "XL_AMNT", "DP_AMNT")[axis]] = 0
        array = np.zeros(tuple(0 if k == axis else m for k, m in enumerate((nil, nxl, ndp))), "f4")
    elif spoil == "missing":
        del grid[draw(st.sampled_from(sorted(grid)))]
    elif spoil == "array":
        array = draw(odd_arrays(ndim=3) | hnp.arrays(st.sampled_from(["c8", "U2", "M8[D]"]), (nil, nxl, ndp)))
    elif spoil == "dimensions":
        # real numbers, in other than three dimensions
        array = evenly(draw, [array[0], array[0, 0], array.reshape(-1), array[..., None], array[0, 0, 0]])
    elif spoil == "shape":
        array = draw(hnp.arrays("f4", st.tuples(st.integers(1, 4), st.integers(1, 4), st.integers(1, 6)).filter(
            lambda s: s != (nil, nxl, ndp))))
    elif spoil == "range":
        array = np.asarray(array, dtype=">f8")
        array.flat[draw(st.integers(0, array.size - 1))] = draw(st.sampled_from([3.5e38, -1e39, 1e300]))
    elif spoil == "samples per trace":
        grid["DP_AMNT"] = 65536
        array = np.zeros((1, 1, 65536), "f4")
        grid["IL_AMNT"] = grid["XL_AMNT"] = 1
    survey, geometry = draw(surveys(il0, xl0, spoil == "survey"))
    note("grid {!r}, array {!r}, corners {!r}".format(grid, array, geometry))
    cube = Cube("c")
    cube.dict_vidx, cube.survey = grid, survey
    cube.dict_vxyz = convert_parms.get_vxyz_ofgrid(meant, survey)
    cube.dict_parm = convert_parms.get_parm_ofgrid(meant, survey, dataVelType=PROP)
    cube.prop = {PROP: {"array3d": array}}
    cube.current_property = PROP
    return cube, geometry


def with_earlier(draw_earlier, folder, name, make):
    """The target, with an earlier file or dataset made there when asked for."""
    path = os.path.join(folder, name)
    if draw_earlier:
        make(path)
    return path


# ------------------------------------------------------------------ SEG-Y cubes

def earlier_segy(path):
    with open(path, "wb") as f:
        f.write(b"earlier file\n")


def textual_header(stfh):
    """The textual header written from a file, as the file holds it: its first
    40 lines, line ends gone, each cut or filled to 80 characters, 3200 wide;
    None when it holds a character beyond Latin-1, which the header's code
    page does not hold."""
    text = "Tavra"
    if stfh is not None:
        text = ""
        with open(stfh) as f:
            for _, line in zip(range(40), f):
                text += line.strip("\r\n")[:80].ljust(80)
    if any(ord(c) > 0xFF for c in text):
        return None
    return text.encode("latin-1").ljust(3200, b" ")


# The trace header of the SEG-Y standard (revision 1), each field by the
# library's name: its first byte (counted from 1), its width in bytes and
# segyio's name of it. Every word is two's complement but the sample count and
# interval, which are unsigned.
TRACE_FIELDS = {name: (byte, width, peer) for name, byte, width, peer in [
    ("TraceSequenceLine", 1, 4, "TRACE_SEQUENCE_LINE"), ("TraceSequenceFile", 5, 4, "TRACE_SEQUENCE_FILE"),
    ("FieldRecord", 9, 4, "FieldRecord"), ("TraceNumber", 13, 4, "TraceNumber"),
    ("EnergySourcePoint", 17, 4, "EnergySourcePoint"), ("cdp", 21, 4, "CDP"), ("cdpTrace", 25, 4, "CDP_TRACE"),
    ("TraceIdentificationCode", 29, 2, "TraceIdentificationCode"), ("NSummedTraces", 31, 2, "NSummedTraces"),
    ("NStackedTraces", 33, 2, "NStackedTraces"), ("DataUse", 35, 2, "DataUse"), ("offset", 37, 4, "offset"),
    ("ReceiverGroupElevation", 41, 4, "ReceiverGroupElevation"),
    ("SourceSurfaceElevation", 45, 4, "SourceSurfaceElevation"), ("SourceDepth", 49, 4, "SourceDepth"),
    ("ReceiverDatumElevation", 53, 4, "ReceiverDatumElevation"),
    ("SourceDatumElevation", 57, 4, "SourceDatumElevation"), ("SourceWaterDepth", 61, 4, "SourceWaterDepth"),
    ("GroupWaterDepth", 65, 4, "GroupWaterDepth"), ("ElevationScalar", 69, 2, "ElevationScalar"),
    ("SourceGroupScalar", 71, 2, "SourceGroupScalar"), ("SourceX", 73, 4, "SourceX"), ("SourceY", 77, 4, "SourceY"),
    ("GroupX", 81, 4, "GroupX"), ("GroupY", 85, 4, "GroupY"), ("CoordinateUnits", 89, 2, "CoordinateUnits"),
    ("WeatheringVelocity", 91, 2, "WeatheringVelocity"), ("SubWeatheringVelocity", 93, 2, "SubWeatheringVelocity"),
    ("SourceUpholeTime", 95, 2, "SourceUpholeTime"), ("GroupUpholeTime", 97, 2, "GroupUpholeTime"),
    ("SourceStaticCorrection", 99, 2, "SourceStaticCorrection"),
    ("GroupStaticCorrection", 101, 2, "GroupStaticCorrection"), ("TotalStaticApplied", 103, 2, "TotalStaticApplied"),
    ("LagTimeA", 105, 2, "LagTimeA"), ("LagTimeB", 107, 2, "LagTimeB"),
    ("DelayRecordingTime", 109, 2, "DelayRecordingTime"), ("MuteTimeStart", 111, 2, "MuteTimeStart"),
    ("MuteTimeEnd", 113, 2, "MuteTimeEND"), ("ns", 115, 2, "TRACE_SAMPLE_COUNT"),
    ("dt", 117, 2, "TRACE_SAMPLE_INTERVAL"), ("GainType", 119, 2, "GainType"),
    ("InstrumentGainConstant", 121, 2, "InstrumentGainConstant"),
    ("InstrumentInitialGain", 123, 2, "InstrumentInitialGain"), ("Correlated", 125, 2, "Correlated"),
    ("SweepFrequencyStart", 127, 2, "SweepFrequencyStart"), ("SweepFrequencyEnd", 129, 2, "SweepFrequencyEnd"),
    ("SweepLength", 131, 2, "SweepLength"), ("SweepType", 133, 2, "SweepType"),
    ("SweepTraceTaperLengthStart", 135, 2, "SweepTraceTaperLengthStart"),
    ("SweepTraceTaperLengthEnd", 137, 2, "SweepTraceTaperLengthEnd"), ("TaperType", 139, 2, "TaperType"),
    ("AliasFilterFrequency", 141, 2, "AliasFilterFrequency"), ("AliasFilterSlope", 143, 2, "AliasFilterSlope"),
    ("NotchFilterFrequency", 145, 2, "NotchFilterFrequency"), ("NotchFilterSlope", 147, 2, "NotchFilterSlope"),
    ("LowCutFrequency", 149, 2, "LowCutFrequency"), ("HighCutFrequency", 151, 2, "HighCutFrequency"),
    ("LowCutSlope", 153, 2, "LowCutSlope"), ("HighCutSlope", 155, 2, "HighCutSlope"),
    ("YearDataRecorded", 157, 2, "YearDataRecorded"), ("DayOfYear", 159, 2, "DayOfYear"),
    ("HourOfDay", 161, 2, "HourOfDay"), ("MinuteOfHour", 163, 2, "MinuteOfHour"),
    ("SecondOfMinute", 165, 2, "SecondOfMinute"), ("TimeBaseCode", 167, 2, "TimeBaseCode"),
    ("TraceWeightingFactor", 169, 2, "TraceWeightingFactor"),
    ("GeophoneGroupNumberRoll1", 171, 2, "GeophoneGroupNumberRoll1"),
    ("GeophoneGroupNumberFirstTraceOrigField", 173, 2, "GeophoneGroupNumberFirstTraceOrigField"),
    ("GeophoneGroupNumberLastTraceOrigField", 175, 2, "GeophoneGroupNumberLastTraceOrigField"),
    ("GapSize", 177, 2, "GapSize"), ("OverTravel", 179, 2, "OverTravel"), ("cdpX", 181, 4, "CDP_X"),
    ("cdpY", 185, 4, "CDP_Y"), ("Inline3D", 189, 4, "INLINE_3D"), ("Crossline3D", 193, 4, "CROSSLINE_3D"),
    ("ShotPoint", 197, 4, "ShotPoint"), ("ShotPointScalar", 201, 2, "ShotPointScalar"),
    ("TraceValueMeasurementUnit", 203, 2, "TraceValueMeasurementUnit"),
    ("TransductionConstantMantissa", 205, 4, "TransductionConstantMantissa"),
    ("TransductionConstantPower", 209, 2, "TransductionConstantPower"),
    ("TransductionUnit", 211, 2, "TransductionUnit"), ("TraceIdentifier", 213, 2, "TraceIdentifier"),
    ("ScalarTraceHeader", 215, 2, "ScalarTraceHeader"), ("SourceType", 217, 2, "SourceType"),
    ("SourceEnergyDirectionMantissa", 219, 4, "SourceEnergyDirectionMantissa"),
    ("SourceEnergyDirectionExponent", 223, 2, "SourceEnergyDirectionExponent"),
    ("SourceMeasurementMantissa", 225, 4, "SourceMeasurementMantissa"),
    ("SourceMeasurementExponent", 229, 2, "SourceMeasurementExponent"),
    ("SourceMeasurementUnit", 231, 2, "SourceMeasurementUnit")]}
UNSIGNED = ("ns", "dt")


def fields_at(*spans):
    """The fields of the table whose first byte lies in one of the spans (from, to)."""
    return tuple(name for name, (byte, _, _) in TRACE_FIELDS.items() if any(a <= byte <= b for a, b in spans))


# What the standard scales, and by which field of the trace: a scalar divides
# by its magnitude when negative, multiplies when positive, counts as 1 when
# 0; a power of ten multiplies by ten to it.
SCALINGS = {
    # elevations and depths, bytes 41-68
    "ElevationScalar": (False, fields_at((41, 68))),
    # source, group and CDP X and Y, bytes 73-88 and 181-188
    "SourceGroupScalar": (False, fields_at((73, 88), (181, 188))),
    # times, bytes 95-114
    "ScalarTraceHeader": (False, fields_at((95, 114))),
    # the shot point, bytes 197-200
    "ShotPointScalar": (False, fields_at((197, 200))),
    # mantissas: the transduction constant, bytes 205-208, and the source measurement, bytes 225-228
    "TransductionConstantPower": (True, fields_at((205, 208))),
    "SourceMeasurementExponent": (True, fields_at((225, 228))),
}
SCALING_OF = {name: scalar for scalar, (_, fields) in SCALINGS.items() for name in fields}
SCALAR = "SourceGroupScalar"


def field_range(name):
    byte, width, _ = TRACE_FIELDS[name]
    if name in UNSIGNED:
        return 0, 2 ** 16 - 1
    return -2 ** (8 * width - 1), 2 ** (8 * width - 1) - 1


def test_the_standards_fields_are_where_the_peer_reads_them():
    """The tables above, by the standard, and segyio's fields: the same bytes,
    and between them and the unassigned ones every byte of both headers."""
    covered = []
    for name, (byte, width, peer) in TRACE_FIELDS.items():
        assert getattr(segyio.TraceField, peer) == byte, name
        covered += range(byte, byte + width)
    covered += range(233, 241)
    assert sorted(covered) == list(range(1, 241))
    covered = []
    for name, (byte, width) in BINARY_FIELDS.items():
        assert getattr(segyio.BinField, name) == byte, name
        covered += range(byte, byte + width)
    for first, last in BINARY_UNASSIGNED:
        covered += range(first, last + 1)
    assert sorted(covered) == list(range(3201, 3601))


# The binary header of the standard (revision 1): each field by segyio's name,
# its first byte in the file (counted from 1) and its width in bytes; the
# counts and intervals of samples and the revision are unsigned, the rest two's
# complement. Bytes 3261-3500 and 3507-3600 are unassigned.
BINARY_FIELDS = {name: (byte, width) for name, byte, width in [
    ("JobID", 3201, 4), ("LineNumber", 3205, 4), ("ReelNumber", 3209, 4), ("Traces", 3213, 2),
    ("AuxTraces", 3215, 2), ("Interval", 3217, 2), ("IntervalOriginal", 3219, 2), ("Samples", 3221, 2),
    ("SamplesOriginal", 3223, 2), ("Format", 3225, 2), ("EnsembleFold", 3227, 2), ("SortingCode", 3229, 2),
    ("VerticalSum", 3231, 2), ("SweepFrequencyStart", 3233, 2), ("SweepFrequencyEnd", 3235, 2),
    ("SweepLength", 3237, 2), ("Sweep", 3239, 2), ("SweepChannel", 3241, 2), ("SweepTaperStart", 3243, 2),
    ("SweepTaperEnd", 3245, 2), ("Taper", 3247, 2), ("CorrelatedTraces", 3249, 2), ("BinaryGainRecovery", 3251, 2),
    ("AmplitudeRecovery", 3253, 2), ("MeasurementSystem", 3255, 2), ("ImpulseSignalPolarity", 3257, 2),
    ("VibratoryPolarity", 3259, 2), ("SEGYRevision", 3501, 2), ("TraceFlag", 3503, 2), ("ExtendedHeaders", 3505, 2)]}
BINARY_UNSIGNED = ("Interval", "IntervalOriginal", "Samples", "SamplesOriginal", "SEGYRevision")
BINARY_UNASSIGNED = ((3261, 3500), (3507, 3600))


def binary_header(ns, us):
    """The binary header of every file written: a job of its own (1), the
    samples per trace and the interval in microseconds (the originals the
    same), IEEE floats (format 5), one trace an ensemble (post-stack), revision
    1.0, traces of a fixed length, no extended textual headers; all else 0."""
    b = dict.fromkeys(BINARY_FIELDS, 0)
    b.update(JobID=1, Interval=us, IntervalOriginal=us, Samples=ns, SamplesOriginal=ns, Format=5, EnsembleFold=1,
             SEGYRevision=0x0100, TraceFlag=1, ExtendedHeaders=0)
    return b


def read_segy_file(path):
    """(the textual header's bytes, the binary header {field: value}, the
    trace headers {field: each trace's word}, the samples as float32, one row
    a trace): the file's bytes read by the standard's layout, big-endian. The
    unassigned bytes of both headers hold 0; the binary header's samples per
    trace size the traces, which fill the file."""
    raw = np.fromfile(path, np.uint8)
    assert raw.size >= 3600, raw.size

    def word(at, width, signed):
        return int.from_bytes(raw[at - 1:at - 1 + width].tobytes(), "big", signed=signed)
    binary = {name: word(byte, width, name not in BINARY_UNSIGNED) for name, (byte, width) in BINARY_FIELDS.items()}
    for first, last in BINARY_UNASSIGNED:
        assert not raw[first - 1:last].any(), "bytes {} to {} are unassigned".format(first, last)
    size = 240 + 4 * binary["Samples"]
    assert (raw.size - 3600) % size == 0, "{} bytes of traces of {}".format(raw.size - 3600, size)
    traces = raw[3600:].reshape(-1, size)
    words = {}
    for name, (byte, width, _) in TRACE_FIELDS.items():
        kind = ">u{}" if name in UNSIGNED else ">i{}"
        words[name] = np.ascontiguousarray(traces[:, byte - 1:byte - 1 + width]).view(kind.format(width)).ravel() \
            .astype(np.int64)
    # bytes 233 to 240 are unassigned
    loose = np.flatnonzero(traces[:, 232:240].any(axis=1))
    assert not loose.size, "trace {}: bytes 233 to 240 are unassigned".format(loose[:1])
    samples = np.ascontiguousarray(traces[:, 240:]).view(">f4").astype(np.float32)
    return raw[:3200].tobytes(), binary, words, samples


# segyio (1.8) reads bytes 61-62 alone for the water depth at the source,
# which the standard gives bytes 61-64: that field is read from the bytes alone
PEER_MISREADS = ("SourceWaterDepth",)


def check_peer(path, binary, words, samples):
    """segyio, a real peer, reads the file as read_segy_file does: the binary
    header, every trace header field where it reads the field as the standard
    has it, the samples. (It takes the samples per trace for a signed count,
    and ends the process on more than 32767 of them: such a file is read from
    its bytes alone.)"""
    if binary["Samples"] > 32767:
        return
    with segyio.open(path, ignore_geometry=True) as f:
        for name in BINARY_FIELDS:
            v = f.bin[getattr(segyio.BinField, name)]
            assert (v & 0xFFFF if name in BINARY_UNSIGNED else v) == binary[name], name
        assert f.tracecount == len(samples)
        for name, (_, _, peer) in TRACE_FIELDS.items():
            if name not in PEER_MISREADS:
                got = f.attributes(getattr(segyio.TraceField, peer))[:].astype(np.int64)
                np.testing.assert_array_equal(got & 0xFFFF if name in UNSIGNED else got, words[name],
                                              err_msg="segyio reads {} otherwise".format(name))
        np.testing.assert_array_equal(f.trace.raw[:].reshape(samples.shape), samples)


def check_words(words, want):
    """Every trace header field of every trace as expected ({field: a value
    for all traces or one for each}), 0 where nothing is."""
    for name, got in words.items():
        expect = np.broadcast_to(np.asarray(want.get(name, 0), dtype=np.int64), got.shape)
        wrong = np.flatnonzero(got != expect)
        assert not wrong.size, "trace {}: {} holds {}, not {}".format(wrong[0], name, got[wrong[0]],
                                                                     expect[wrong[0]])


def decimals(h):
    """The decimals (0, 1 or 2) a number of hundredths needs."""
    return 0 if h % 100 == 0 else 1 if h % 10 == 0 else 2


def scaled_words(scaling, values, scalar):
    """(the words of a trace's values of one scaling and its scalar, faults):
    values {field: a whole number, or (h,) the hundredths, half to even, of one
    with a fraction}. Values with fractions are kept to the hundredth through
    the scalar: -10 or -100 (a power of ten: -1 or -2), the smallest that holds
    every one of the trace, the whole ones scaled alike; a trace of whole values
    keeps the scalar given (none: 0). A scalar given that scales (other than 0
    or 1; a power of ten other than 0) stores the values as given, which
    fractions cannot be."""
    power = SCALINGS[scaling][0]
    with_h = [v[0] for v in values.values() if isinstance(v, tuple)]
    p = max((decimals(h) for h in with_h), default=0)
    if with_h and (scalar != 0 if power else scalar not in (0, 1)):
        return None, [fault([f for f, v in values.items() if isinstance(v, tuple)], ValueError)]
    words, faults = {}, []
    for name, v in values.items():
        words[name] = v[0] // 10 ** (2 - p) if isinstance(v, tuple) else v * 10 ** p
        lo, hi = field_range(name)
        if not lo <= words[name] <= hi:
            faults.append(fault(name, ValueError))
    words[scaling] = (-p if power else -10 ** p) if p else scalar
    return (None if faults else words), faults


def kept(word, scalar, power=False):
    """A value as the standard's rule gives it back: a negative scalar divides
    by its magnitude, a positive one multiplies, 0 counts as 1; a power of ten
    multiplies by ten to it."""
    if power:
        return Fraction(word) * Fraction(10) ** scalar
    return Fraction(word, -scalar) if scalar < 0 else Fraction(word * (scalar or 1))


def check_segy_back(segy, cube, path, want, stfh=None):
    """The file, read from its bytes by the standard and by segyio, holds what
    the definition gives: the textual header, the whole binary header, every
    word of every trace header, the coordinates the survey's to the centimetre
    through each trace's scalar, the samples of every trace; and the module's
    reader gives the grid and the samples back."""
    text, binary, words, samples = read_segy_file(path)
    assert text.decode("cp037").encode("latin-1") == textual_header(stfh)
    nil, nxl, ndp = want["shape"]
    assert binary == binary_header(ndp, want["us"])
    assert samples.shape == (nil * nxl, ndp)
    check_peer(path, binary, words, samples)
    check_words(words, want["words"])
    for name, cm in zip(("cdpX", "cdpY"), want["cm"]):
        back = [kept(w, s) * 100 for w, s in zip(words[name].tolist(), words[SCALAR].tolist())]
        assert back == cm.tolist(), name + " in centimetres"
    np.testing.assert_array_equal(samples, want["samples"])
    # the module's reader: lines ascending (it sorts the traces), the depth
    # axis from 0, the interval taken back in milliseconds, whole when within
    # 0.1 of a whole one
    back = segy.load_cube(path, cube.survey)
    nil, nxl, ndp = want["shape"]
    a = np.asarray(cube.prop[PROP]["array3d"]).astype(np.float32)
    vidx = {}
    for axis, (ax, n) in enumerate((("IL", nil), ("XL", nxl))):
        first, step = want["lines"][ax]
        lines = [first + step * k for k in range(n)]
        vidx.update({ax + "_FRST": min(lines), ax + "_LAST": max(lines), ax + "_NCRT": abs(step) if n > 1 else 0,
                     ax + "_AMNT": n})
        if step < 0 and n > 1:
            a = np.flip(a, axis)
    ms = want["us"] * 0.001
    ms = int(round(ms)) if abs(round(ms) - ms) < 0.1 and round(ms) >= 1 else ms
    vidx.update({"DP_FRST": 0, "DP_LAST": ms * (ndp - 1), "DP_NCRT": ms, "DP_AMNT": ndp})
    assert back.dict_vidx == vidx
    np.testing.assert_array_equal(back.prop[back.current_property]["array3d"], a)


# the lines of a textual-header file, and their ends: of Latin-1 text, or of any
LINE_ENDS = st.sampled_from(["\n", "\r\n"])
header_files = st.none() | \
    st.lists(st.tuples(st.text(st.characters(max_codepoint=0xFF), max_size=100), LINE_ENDS), max_size=45) | \
    st.lists(st.tuples(st.text(CHARS, max_size=100) | odd_texts(), LINE_ENDS), max_size=45)


@writes("gocube.extfmt.segy.write_segy")
@examples(500)
@given(made=cubes(), earlier=st.booleans(), lines=header_files)
def test_write_segy_round_trip_or_refusal(segy, capsys, made, earlier, lines):
    cube, geometry = made
    want, faults = segy_expectation(cube, geometry)
    with tempfile.TemporaryDirectory() as folder:
        path = with_earlier(earlier, folder, "out.sgy", earlier_segy)
        stfh = None
        if lines is not None:
            stfh = os.path.join(folder, "header.txt")
            with open(stfh, "w", encoding="utf-8", newline="") as f:
                f.write("".join(line + end for line, end in lines))
            with open(stfh, "rb") as f:
                if b"\x00" in f.read(8192):
                    # no text file, to its reader: refused naming it
                    faults = faults + [fault(stfh, ValueError, target=False)]
                elif textual_header(stfh) is None:
                    # a character the textual header does not hold: refused naming the file and its place
                    faults = faults + [fault(stfh, ValueError)]
        got = round_trip_or_refusal(lambda: segy.write_segy(cube, path, PROP, stfh), lambda: path, folder, path,
                                    faults)
        event("refused" if got is REFUSED else "read back")
        if got is not REFUSED:
            event(blocks_crossed(want["shape"][2], want["shape"][0] * want["shape"][1]))
            check_segy_back(segy, cube, path, want, stfh)
    capsys.readouterr()


# ------------------------------------------------------------------ JavaSeis cubes

# how the test asks for small extents: the frames one holds, and bytes past them
EXTENT_PLANS = st.sampled_from([None] * 4 + [(1, "none"), (2, "none"), (2, "one less"), (2, "all but one"),
                                             (3, "none"), (3, "one less")])


def plan_target(plan, frame_bytes):
    """The extent size `plan` asks for (see EXTENT_PLANS); None, the library's
    own, for none, and for frames larger than a test writes."""
    if plan is None or not frame_bytes or frame_bytes > 1 << 30:
        return None
    frames, past = plan
    return max(1, frames * frame_bytes + {"none": 0, "one less": -1, "all but one": frame_bytes - 1}[past])


def check_javaseis_back(javaseis, cube, path, want, target):
    """The dataset, read by its own declarations and through the module's
    reader, holds the grid, every header word and the samples the definition
    gives, in extents of `target` bytes at most where a frame allows."""
    nil, nxl, ndp = want["shape"]
    frames = cube_frames(want["array"], want["IL_FRST"], want["IL_NCRT"], want["XL_FRST"], want["XL_NCRT"],
                         want["DP_FRST"], want["DP_LAST"])
    ds = check_dataset(path, CUBE_WORDS, frames, target)
    assert ds.data_type == "STACK"
    assert ds.axes == {"AxisLabels": ["DEPTH", "XLINE_NO", "ILINE_NO"], "AxisUnits": ["feet"] * 3,
                       "AxisDomains": ["depth", "space", "space"], "AxisLengths": [ndp, nxl, nil],
                       "LogicalOrigins": [want["DP_START"], want["XL_FRST"], want["IL_FRST"]],
                       "LogicalDeltas": [1, want["XL_NCRT"], want["IL_NCRT"]],
                       "PhysicalOrigins": [want["DP_FRST"], 0.0, 0.0],
                       "PhysicalDeltas": [want["DP_NCRT"], 1.0, 1.0]}
    back = javaseis.load_cube(path, cube.survey)
    vidx = {}
    for ax, n in (("IL", nil), ("XL", nxl)):
        first, step = want[ax + "_FRST"], want[ax + "_NCRT"]
        vidx.update({ax + "_FRST": first, ax + "_LAST": first + step * (n - 1), ax + "_NCRT": step, ax + "_AMNT": n})
    first, step = want["DP_FRST"], want["DP_NCRT"]
    vidx.update({"DP_FRST": first, "DP_LAST": first + step * (ndp - 1), "DP_NCRT": step, "DP_AMNT": ndp})
    assert back.dict_vidx == vidx
    np.testing.assert_array_equal(back.prop[back.current_property]["array3d"], want["array"].astype(np.float32))


def earlier_dataset(path):
    jsd = JavaSeisDataset.open(path, "w", axis_lengths=[2, 2, 1],
                               axis_propdefs={"DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"],
                                              "ILINE_NO": stock_props["ILINE_NO"]})
    jsd.write_frame(np.ones((2, 2), "f4"), {}, 2, 1)


# what a secondary storage folder is given as, and whether it is one
SECONDARIES = ["none", "none", "none", "folder", "folder", "bytes", "pathlike", "dot", "empty", "a file", "not a path"]


# names of a secondary folder: the dataset's description lists it, with the
# dataset's own path below it
SECONDARY_NAMES = ["secondary"] * 24 + ["a b", "tab\tline\n", "\u00e9\U0001fffe\u2028", b"lat\xe9", 'a"b', "cr\r",
                                       "ctl\x01", "ff\ufffe"]


def listed_faults(sec, target):
    """The faults of a secondary folder `sec` (bytes) as VirtualFolders.xml
    lists it for the dataset at `target`: text of XML's characters, without a
    double quote (a reader's list parts it from the rest of its value) or a
    carriage return (XML reads it as a line end)."""
    try:
        listed = (sec + os.fsencode(os.path.abspath(target))).decode("utf-8")
    except UnicodeDecodeError:
        return [fault(os.fsdecode(sec), ValueError)]
    if not all(any(a <= ord(c) <= b for a, b in XML_CHARS) for c in listed) or any(c in listed for c in '"\r'):
        return [fault(os.fsdecode(sec), ValueError)]
    return []


def secondaries_of(folder, how, name="secondary", target=None):
    """(the secondaries argument, its faults)"""
    sec = os.path.join(os.fsencode(folder), os.fsencode(name))
    if how == "none":
        return None, []
    if how == "dot":
        return ["."], []
    if how == "empty":
        return [], [fault("secondaries", ValueError)]
    if how == "a file":
        with open(sec, "wb") as f:
            f.write(b"a file\n")
        return [os.fsdecode(sec)], [fault((), ValueError)]
    if how == "not a path":
        return [5], [fault("secondaries", TypeError)]
    os.mkdir(sec)
    more = listed_faults(sec, target) if target else []
    given = {"folder": os.fsdecode(sec), "bytes": sec, "pathlike": __import__("pathlib").Path(os.fsdecode(sec))}[how]
    return [given], more


@writes("gocube.extfmt.javaseis.write_javaseis")
@examples(500)
@given(made=cubes(), earlier=st.booleans(), sec=st.sampled_from(SECONDARIES), extents=EXTENT_PLANS)
def test_write_javaseis_round_trip_or_refusal(javaseis, capsys, made, earlier, sec, extents):
    cube, _ = made
    want, faults = javaseis_expectation(cube)
    with tempfile.TemporaryDirectory() as folder, extents_of(plan_target(extents, cube_frame_bytes(want))) as target:
        path = with_earlier(earlier, folder, "out.js", earlier_dataset)
        secondaries, more = secondaries_of(folder, sec)
        got = round_trip_or_refusal(lambda: javaseis.write_javaseis(cube, path, PROP, secondaries), lambda: path,
                                    folder, path, faults + more)
        event("refused" if got is REFUSED else "read back")
        if got is not REFUSED:
            check_javaseis_back(javaseis, cube, path, want, target)
    capsys.readouterr()


def cube_frame_bytes(want):
    """The bytes of a frame of the samples of a cube that write_javaseis writes (None for a cube it refuses)."""
    return want and want["shape"][1] * want["shape"][2] * 4


# ------------------------------------------------------------------ the job manager's exports

@pytest.fixture
def job(qtbot):
    from plugins.gocube.ruzevazir import Ruzevazir
    from tavra.widgets.datatree import DataTree
    tree = DataTree()
    qtbot.addWidget(tree)
    return tree, Ruzevazir(tree)


@writes("gocube.ruzevazir.Ruzevazir.export_segy_worker", "gocube.ruzevazir.Ruzevazir.export_javaseis_worker")
@pytest.mark.parametrize("fmt", ["segy", "javaseis"])
@examples(500)
@given(made=cubes(), cube_name=st.sampled_from(["c"] * 7 + ["absent"]), prop_name=st.sampled_from([PROP] * 7 + ["absent"]))
def test_export_round_trip_or_refusal(segy, javaseis, job, capsys, fmt, made, cube_name, prop_name):
    tree, rz = job
    cube, geometry = made
    tree.add_object(cube)
    export = getattr(rz, "export_{}_worker".format(fmt))
    want, faults = segy_expectation(cube, geometry) if fmt == "segy" else javaseis_expectation(cube)
    if "absent" in (cube_name, prop_name):
        # (the writer may find a fault of the grid before it looks the property up)
        faults = [fault("absent", KeyError)] + (faults if cube_name == "c" else [])
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out." + {"segy": "sgy", "javaseis": "js"}[fmt])
        got = round_trip_or_refusal(lambda: export(cube_name, prop_name, path), lambda: path, folder, path, faults)
        event("refused" if got is REFUSED else "read back")
        if got is not REFUSED and fmt == "segy":
            event(blocks_crossed(want["shape"][2], want["shape"][0] * want["shape"][1]))
            check_segy_back(segy, cube, path, want)
        elif got is not REFUSED:
            check_javaseis_back(javaseis, cube, path, want, EXTENT_BYTES)
    capsys.readouterr()


# ------------------------------------------------------------------ segypy

# the fields a caller gives values: all but the two the samples and dt fill
GIVEN_FIELDS = sorted(set(TRACE_FIELDS) - set(UNSIGNED))
SCALARS = tuple(SCALINGS)
# what is spoilt, one check of the writer's each
SEGY_SPOILS = ["samples kind", "samples range", "samples shape", "samples masked", "interval rounds to 0",
               "interval beyond 16 bits", "interval no number",
               "text too long", "text beyond Latin-1", "text kind", "headers kind", "field name kind", "field unknown",
               "field beyond its width", "field no number", "field time value", "field text value", "field masked",
               "field too few", "field too many", "field key", "field text", "ns", "dt field", "scalar given",
               "scaled beyond"]


def header_value(name, v):
    """(the word a header value is stored as, its hundredths or None, faults):
    whole numbers as they are, others rounded half to even from their exact
    value (a Fraction, a Decimal, a float of any width as the binary fraction
    it is), and a value with a fraction of a field a scalar applies to also in
    whole hundredths, half to even; no text, date or time span (a span of any
    unit is no number of the field's), no NaN or infinity; within its field."""
    lo, hi = field_range(name)
    if masked_within(v):
        return None, None, [fault(name, ValueError)]
    if isinstance(v, (str, bytes, np.datetime64, np.timedelta64)):
        return None, None, [fault(name, TypeError)]
    h = None
    if isinstance(v, (int, np.integer, np.bool_)):
        w = int(v)
    elif isinstance(v, (Fraction, Decimal, np.longdouble)):
        try:
            r = Fraction(*v.as_integer_ratio())
        except (ValueError, OverflowError):
            return None, None, [fault(name, ValueError)]
        w = round(r)
        if name in SCALING_OF and r.denominator != 1:
            h = round(r * 100)
    else:
        try:
            f = float(v)
            if isinstance(v, (complex, np.complexfloating)):
                raise TypeError
        except (TypeError, ValueError):
            return None, None, [fault(name, TypeError)]
        except OverflowError:
            return None, None, [fault(name, ValueError)]
        if not math.isfinite(f) or abs(f) > 9.0e18:
            return None, None, [fault(name, ValueError)]
        w = round(f)
        if name in SCALING_OF and f != math.floor(f):
            h = round(Fraction(f) * 100)
    if not lo <= w <= hi:
        return None, None, [fault(name, ValueError)]
    return w, h, []


def column_of(name, values, ntr):
    """The values of a field's column, one per trace, or its faults; a value a
    masked array masks is the masked constant."""
    if isinstance(values, dict):
        if set(values) != set(range(ntr)):
            return None, [fault(name, ValueError)]
        return [values[k] for k in range(ntr)], []
    if isinstance(values, (str, bytes)) or not isinstance(values, (list, tuple, np.ndarray)):
        return None, [fault(name, TypeError)]
    if len(values) != ntr:
        return None, [fault(name, ValueError)]
    return list(values), []


def writesegy_expectation(samples, dt, text, headers):
    """(what the file holds: samples as float32 traces, the interval, the
    text, every word of each trace header {field: a value for every trace};
    the values of fields a scalar applies to, and the scalars given, of each
    trace; faults) of writeSegy."""
    a, faults = float32_faults(samples, "samples")
    if faults:
        return None, faults
    if a.ndim != 2 or 0 in a.shape:
        return None, [fault("samples", ValueError)]
    ns, ntr = a.shape
    # (the count of samples a trace holds is checked as the file is written, after all else)
    late = [fault("samples", ValueError)] if ns > 65535 else []
    if masked_within(dt):
        return None, [fault("dt", ValueError)] + late
    # a real number as float() takes it, the text of one too; a Decimal, a
    # Fraction or a long double as the number it is
    exact = exact_value(dt)
    d, error = (exact, None) if exact is not None else real(dt)
    if error:
        return None, [fault("dt", error)] + late
    # the file keeps whole microseconds: half of one rounds to even
    us = round(d)
    if not 1 <= us <= 65535:
        return None, [fault("dt", ValueError)] + late
    if masked_within(text):
        return None, [fault("text", ValueError)] + late
    if isinstance(text, str):
        if len(text) > 3200 or any(ord(c) > 0xFF for c in text):
            # the textual header holds Latin-1 text alone
            return None, [fault("text", ValueError)] + late
        raw = text.encode("latin-1")
    elif isinstance(text, bytes):
        raw = text
    else:
        return None, [fault("text", TypeError)] + late
    if len(raw) > 3200:
        return None, [fault("text", ValueError)] + late
    if not isinstance(headers, dict):
        return None, [fault("trace_headers", TypeError)] + late
    words = {"ns": ns, "dt": us}
    # {scalar: {field: [each trace's word, or (its hundredths,) with a fraction]}}
    scaled = {}
    for name, values in headers.items():
        if not isinstance(name, str):
            faults.append(fault("trace_headers", TypeError))
            continue
        if name not in TRACE_FIELDS:
            faults.append(fault(name, ValueError))
            continue
        column, more = column_of(name, values, ntr)
        faults += more
        got = []
        # (a large column repeats its values: each is judged once)
        judged = {}
        for v in column or []:
            try:
                w, h, more = judged[type(v), v]
            except (KeyError, TypeError):
                w, h, more = judged.setdefault((type(v), v), header_value(name, v)) if isinstance(v, Hashable) \
                    else header_value(name, v)
            if not more and name in UNSIGNED and w != (ns if name == "ns" else us):
                more = [fault(name, ValueError)]
            if more:
                faults += more
                break
            got.append(w if h is None else (h,))
        if len(got) == ntr:
            words[name] = np.array([w if isinstance(w, int) else 0 for w in got], np.int64)
            if name in SCALING_OF:
                scaled.setdefault(SCALING_OF[name], {})[name] = got
    if faults or late:
        return None, faults + late
    # the scalars as given (none: 0), and each trace's values through them
    # (any of the faults of every trace may be the one refused)
    scalars = {scaling: np.broadcast_to(words.get(scaling, 0), (ntr,)).copy() for scaling in SCALINGS}
    for scaling, columns in scaled.items():
        out = {name: np.zeros(ntr, np.int64) for name in list(columns) + [scaling]}
        judged = {}
        for k, row in enumerate(zip(*columns.values(), scalars[scaling].tolist())):
            if row not in judged:
                judged[row] = scaled_words(scaling, dict(zip(columns, row)), row[-1])
            got, more = judged[row]
            faults += more
            for name, w in (got or {}).items():
                out[name][k] = w
        words.update(out)
    if faults:
        return None, faults
    return {"samples": a.astype(np.float32).T, "us": us, "text": raw.ljust(3200, b" "), "words": words,
            "scaled": scaled, "scalars": scalars}, []


def check_scaled_back(words, scaled, scalars):
    """Each value of a field a scalar applies to comes back to the hundredth
    through the scalar the trace holds, where the caller gave none that scales
    (a scalar of the caller's that scales says itself how its values are
    stored)."""
    for scaling, columns in scaled.items():
        power = SCALINGS[scaling][0]
        free = np.isin(scalars[scaling], (0,) if power else (0, 1)).tolist()
        s = words[scaling].tolist()
        for name, given in columns.items():
            w = words[name].tolist()
            for k in range(len(w)):
                h = given[k][0] if isinstance(given[k], tuple) else given[k] * 100
                assert not free[k] or kept(w[k], s[k], power) * 100 == h, \
                    "trace {}: {} {} at {} {} is not {}".format(k, name, w[k], scaling, s[k], given[k])


@functools.lru_cache(maxsize=None)
def between(lo, hi):
    return st.integers(lo, hi)


@functools.lru_cache(maxsize=None)
def reals(lo, hi):
    return st.floats(lo, hi)


def field_value(draw, name, how):
    """A value of a field, not 0, as a caller may give it (an int, a NumPy
    one, a float): "whole" ones (its least and greatest among them), or
    "rounding" ones that also may be reals that round into the field (half to
    even); or "hundredths" for a field a scalar applies to: of a decimal or two
    (bins of 12.5 m, map coordinates with centimetres, 0.04 ms) and whole
    ones, all within the field at -100, now and then of more decimals, which
    round. (Two draws of whole numbers each: a table of every field is drawn
    in good time.)"""
    lo, hi = field_range(name)
    kind = draw(between(0, 7))
    # a real number also as a Decimal or a Fraction: rounded from its exact value, not a double's
    exact = draw(st.sampled_from([None, None, Decimal, Fraction]))
    if how == "hundredths":
        m = hi // 100
        if kind < 5:
            n = draw(between(1 - m * 100, m * 100 - 1)) or 7
            return n / 100 if exact is None else exact(n) / 100
        if kind < 7:
            return draw(between(-m, m)) or m
        v = draw(reals(-m, m)) or 0.005
        # (a Decimal of the text of a float, 2.675 and not the double below it)
        return v if exact is None else Decimal(repr(v)) if exact is Decimal else Fraction(repr(v))
    if how == "rounding" and kind >= 6:
        if exact is not None and kind == 7:
            # halves, and a hair above one, which a double takes for the half
            return draw(st.sampled_from([exact(2 * lo + 1) / 2, exact(2 * hi - 1) / 2, exact(-5) / 2, exact(7) / 2,
                                         Fraction(2 ** 60 + 1, 2 ** 61), Decimal("2.5000000000000000000001")]))
        return draw(st.sampled_from([lo + 0.5, hi - 0.5, -2.5, 3.5]) if kind == 7 else reals(lo + 0.5, hi - 0.5)) \
            or 1.5
    v = draw(between(lo, hi)) or hi
    return [v, v, np.int64(v), float(v), lo, hi, v, v if exact is None else exact(v)][kind]


# scalars of a caller's that scale (a scalar of 0 or 1 is none, and no power of ten of 0)
POWERS = st.sampled_from([-1, -2, 3, 1])
SCALING_SCALARS = st.sampled_from([-10, -100, 10, 100, -1000]) | st.integers(-2 ** 15, 2 ** 15 - 1)


@st.composite
def header_rows(draw, names, rows):
    """`rows` traces' values of the fields `names`, none 0: a field no scalar
    applies to any value that rounds into it; each scaling's fields of a trace
    either whole beside a scalar of the caller's that scales, or kept to the
    hundredth beside one that does not (0 or 1, a power of ten of 0) or none."""
    out = [{} for _ in range(rows)]
    for name in names:
        if name not in SCALING_OF and name not in SCALINGS:
            for row in out:
                row[name] = field_value(draw, name, "rounding")
    for scaling, (power, fields) in SCALINGS.items():
        mine = [name for name in fields if name in names]
        for row in out:
            if mine and draw(st.booleans()):
                for name in mine:
                    row[name] = field_value(draw, name, "hundredths")
                scalar = draw(st.sampled_from((0,) if power else (0, 1)))
            else:
                for name in mine:
                    row[name] = field_value(draw, name, "whole")
                scalar = draw(POWERS if power else SCALING_SCALARS)
            if scaling in names:
                row[scaling] = scalar
    return out


@st.composite
def segy_tables(draw):
    """(samples, dt, text, trace_headers): the arguments of writeSegy, of any
    field of the trace header, every value given not 0; now and then a file of
    a few MB, past the blocks of the writer and the reader; in two examples of
    five one argument spoilt, one check as likely as another."""
    spoil = evenly(draw, ["none"] * (3 * len(SEGY_SPOILS) // 2) + SEGY_SPOILS)
    event("spoilt: " + spoil)
    large = draw(st.integers(0, 7)) == 0
    ns, ntr = draw(block_sizes()) if large else (draw(st.integers(1, 8)), draw(st.integers(1, 6)))
    dtype = draw(st.sampled_from(["f4", "f8", "i4", "u2", "?", ">f4"]))
    if large:
        samples = filled(draw, dtype, (ns, ntr))
    else:
        elements = {"f4": st.floats(width=32), ">f4": st.floats(width=32),
                    "f8": st.floats(-1e30, 1e30) | st.sampled_from([np.nan, -np.inf])}
        samples = draw(hnp.arrays(dtype, (ns, ntr), elements=elements.get(dtype)))
    # in C or Fortran order, a view that runs backwards, or one whose steps are
    # no whole number of 4 bytes (a field of packed records)
    order = draw(st.sampled_from(["C", "F", "backwards", "packed"]))
    if order == "F":
        samples = np.asfortranarray(samples)
    elif order == "backwards":
        samples = samples[::-1, ::-1].copy()[::-1, ::-1]
    elif order == "packed":
        records = np.zeros(samples.shape, [("pad", "u1"), ("v", samples.dtype)])
        records["v"] = samples
        samples = records["v"]
    # (half microseconds among them, and numbers a double does not hold, which
    # round from what they are: 1000.50000000000000000001 to 1001)
    dt = draw(st.integers(1, 65535) | st.floats(0.6, 65535.4) | st.integers(1, 65535).map(np.int64) |
              st.integers(1, 65534).map(lambda us: us + 0.5) |
              st.integers(1, 65534).flatmap(lambda us: st.sampled_from([
                  Decimal(us) + Decimal("0.50000000000000000001"), Decimal(us) + Decimal("0.5"),
                  Fraction(2 * us + 1, 2) - Fraction(1, 10 ** 30), Fraction(2 * us + 1, 2),
                  np.longdouble(us) + np.longdouble(0.5) + np.longdouble(2) ** -50])))
    text = draw(st.text(PRINTABLE, max_size=100) | st.binary(max_size=100) |
                st.text(st.characters(max_codepoint=0xFF), max_size=50))
    # every field, or some; the scalars among them as often as not
    names = draw(st.just(GIVEN_FIELDS) | st.lists(st.sampled_from(GIVEN_FIELDS), max_size=8, unique=True) |
                 st.lists(st.sampled_from(sorted(SCALING_OF) + list(SCALARS)), min_size=1, max_size=6, unique=True))
    # a large table, or one of every field, repeats a few traces' values;
    # a large one has some fields counting up from a drawn start
    rows = draw(header_rows(names, draw(st.integers(1, 5 if len(names) <= 8 else 2)) if large else
                            ntr if len(names) <= 8 else min(ntr, 2)))
    headers = {}
    # (a masked array that masks nothing is its values)
    forms = [lambda v: dict(enumerate(v)), list, tuple, np.array, lambda v: np.ma.array(np.array(v, dtype=object))]
    form = draw(st.sampled_from(forms))
    for name in names:
        values = ([row[name] for row in rows] * (ntr // len(rows) + 1))[:ntr]
        if large and name not in SCALING_OF and name not in SCALARS and draw(st.booleans()):
            lo, hi = field_range(name)
            start = draw(st.integers(lo, hi - ntr))
            values = list(range(start, start + ntr))
        headers[name] = (draw(st.sampled_from(forms)) if len(names) <= 8 else form)(values)
    if spoil == "samples kind":
        samples = draw(odd_arrays(ndim=2, max_side=5) | hnp.arrays(st.sampled_from(["c8", "U2"]), (ns, ntr)))
    elif spoil == "samples range":
        samples = np.asarray(samples, ">f8")
        samples.flat[draw(st.integers(0, samples.size - 1))] = draw(st.sampled_from([3.5e38, -1e39, 1e300]))
    elif spoil == "samples masked":
        i, j = draw(st.integers(0, ns - 1)), draw(st.integers(0, ntr - 1))
        mask = np.zeros(samples.shape, bool)
        mask[i, j] = True
        # a masked array, a masked row of a list of rows, the masked constant in a list
        how = draw(st.sampled_from(["array", "row", "constant"]))
        if how == "array":
            samples = np.ma.array(samples, mask=mask)
        else:
            rows = [np.asarray(row) for row in np.asarray(samples)]
            rows[i] = np.ma.array(rows[i], mask=mask[i]) if how == "row" else \
                [np.ma.masked if k == j else v for k, v in enumerate(rows[i].tolist())]
            samples = rows
    elif spoil == "samples shape":
        samples = evenly(draw, [np.zeros((ns, 0), "f4"), np.zeros((0, ntr), "f4"), np.zeros(ns, "f4"),
                                np.zeros((65536, 1), "f4"), np.zeros((1, 1, 1), "f4")])
        if samples.size == 0:
            # (no field to give the count of traces away)
            headers = {}
    elif spoil.startswith("interval"):
        dt = draw(st.sampled_from({"interval rounds to 0": [0, 0.4, 0.5, np.float32(0.3)],
                                   "interval beyond 16 bits": [-1, 65535.6, 65535.5, 70000, 10 ** 400, -0.6,
                                                               Decimal("1E+400"), Fraction(2 ** 33 + 1, 2)],
                                   "interval no number": [math.nan, math.inf, "x", None, 1j, True,
                                                          Decimal("NaN"), np.ma.array(4000, mask=True),
                                                          np.ma.masked]}[spoil]) |
                  (odd_values() if spoil == "interval no number" else st.nothing()))
    elif spoil == "text too long":
        text = draw(st.sampled_from(["x" * 3201, b"y" * 3201, "\u00ff" * 3201]))
    elif spoil == "text beyond Latin-1":
        text = draw(st.sampled_from(["Str\u00f6m \u6f22\u5b57 \u20ac5", "\u00ff" * 3199 + "\u0100"]) |
                    st.text(CHARS, min_size=1, max_size=50).filter(lambda t: max(map(ord, t)) > 0xFF))
    elif spoil == "text kind":
        text = draw(st.sampled_from([None, 5, ["a"], 2.5, 1j, np.float64(2), ("a",), bytearray(b"a")]))
    elif spoil == "headers kind":
        headers = draw(st.sampled_from([None, [("cdpX", [1] * ntr)], "cdpX", 5]))
    elif spoil == "field name kind":
        headers[draw(st.sampled_from([5, b"cdpX", None, 2.5]))] = [1] * ntr
    elif spoil == "field unknown":
        headers[draw(st.sampled_from(["NoSuchField", "", "CDP_X", "UnassignedInt1", "cdpx"]))] = [1] * ntr
    elif spoil.startswith("field"):
        name = draw(st.sampled_from(GIVEN_FIELDS))
        lo, hi = field_range(name)
        values = [1] * ntr
        k = draw(st.integers(0, ntr - 1))
        if spoil == "field beyond its width":
            values[k] = evenly(draw, [hi + 1, lo - 1, hi + 0.6, lo - 0.6, 2 ** 63, 1e19, np.uint64(2 ** 64 - 1),
                                      Decimal(hi) + Decimal("0.5") if hi % 2 else Decimal(hi) + Decimal("0.6"),
                                      Fraction(2 * lo - 1, 2) if lo % 2 else Fraction(2 * lo - 1, 2) - Fraction(1, 10 ** 30),
                                      Decimal("1e400"), Fraction(2 ** 80, 3)])
        elif spoil == "field no number":
            values[k] = draw(st.sampled_from([math.nan, math.inf, None, 1j, Decimal("NaN"),
                                              Decimal("-Infinity")]) | odd_values())
        elif spoil == "field time value":
            # a date or time span of any unit is no number of a field's, though float() takes some
            values[k] = draw(st.sampled_from([
                np.timedelta64(5, "ns"), np.timedelta64(7), np.timedelta64(-2, "us"), np.timedelta64(5, "D"),
                np.datetime64(3, "ns"), np.datetime64(3, "s"), np.timedelta64("NaT", "ns")]))
        elif spoil == "field text value":
            values[k] = draw(st.sampled_from(["1", b"1", "1.5", np.str_("2"), " 3"]))
        if spoil == "field masked":
            # a column that masks one value, or a value masked itself (of no
            # dimensions): no trace header holds an absent one
            mask = np.zeros(ntr, bool)
            mask[k] = True
            if draw(st.booleans()):
                headers[name] = np.ma.array(values, mask=mask)
            else:
                values[k] = draw(st.sampled_from([np.ma.masked, np.ma.array(1, mask=True), np.ma.array([1], mask=[1])]))
                headers[name] = draw(st.sampled_from([values, dict(enumerate(values))]))
        elif spoil == "field too few":
            headers[name] = values[:-1]
        elif spoil == "field too many":
            headers[name] = values + draw(st.lists(st.just(1), min_size=1, max_size=2))
        elif spoil == "field key":
            table = dict(enumerate(values))
            table[draw(st.sampled_from([ntr, ntr + 5, -1, "0", 2 ** 70]))] = 1
            if draw(st.booleans()):
                del table[0]
            headers[name] = table
        elif spoil == "field text":
            headers[name] = draw(st.sampled_from(["1" * ntr, b"x", 5, None]))
        else:
            headers[name] = draw(st.sampled_from([values, dict(enumerate(values))]))
    elif spoil in ("ns", "dt field"):
        right = ns if spoil == "ns" else round(float(dt)) if isinstance(dt, (int, float, np.integer)) else 1
        headers[spoil if spoil == "ns" else "dt"] = draw(st.sampled_from([[right] * ntr, [right + 1] * ntr]))
    elif spoil in ("scalar given", "scaled beyond"):
        # a value with a fraction beside a scalar of the caller's that
        # scales, or one that its scalar would carry beyond its field
        # (a power of ten as often as a scalar)
        power = draw(st.booleans())
        scaling = draw(st.sampled_from([name for name in SCALARS if SCALINGS[name][0] == power]))
        fields = SCALINGS[scaling][1]
        name = draw(st.sampled_from(fields))
        lo, hi = field_range(name)
        k = draw(st.integers(0, ntr - 1))
        values = [1] * ntr
        if spoil == "scalar given":
            values[k] = draw(st.sampled_from([0.5, 12.25, -3.1]))
            # (a power of ten of 1 scales, where a scalar of 1 does not)
            headers[scaling] = [draw(st.sampled_from([1, 1, 2, -1] if power else [-1, 5, -10, 2]))] * ntr
        else:
            values[k] = draw(st.sampled_from([hi // 100 + 0.5, (lo // 100) - 0.25, hi // 10 + 0.1]))
            if draw(st.booleans()) and len(fields) > 1:
                # a whole value of the trace that the scalar carries beyond its field
                values[k] = 0.5
                headers[draw(st.sampled_from([f for f in fields if f != name]))] = [hi] * ntr
        headers[name] = values
    note("samples {!r} dt {!r} text {!r} headers {} spoilt {}".format(
        samples, dt, text, repr(headers) if ntr <= 8 else "of {} traces: {!r}".format(ntr, rows), spoil))
    return samples, dt, text, headers


# what segyio reads of the code page 037 bytes of "!", "[", "]", "^" and "|"
PEER_EBCDIC = bytes.maketrans("]\u00e2\u00e3\u00d8!".encode("latin-1"), b"![]^|")


def at_bounds(test):
    """Examples of every run, whatever the seed: every field of the trace
    header at its least, and at its greatest value (the sample count and the
    interval of a file of as many samples too), and each field and the
    interval one past either end."""
    for greatest in (False, True):
        ns = us = 65535 if greatest else 1
        headers = {name: [field_range(name)[greatest]] * 2 for name in GIVEN_FIELDS}
        headers.update(ns=[ns] * 2, dt=[us] * 2)
        test = example((np.ones((ns, 2), "f4"), us, "bounds", headers), False)(test)
    for name in TRACE_FIELDS:
        for v in (field_range(name)[0] - 1, field_range(name)[1] + 1):
            test = example((np.ones((1, 2), "f4"), 1, "", {name: [v, 1]}), False)(test)
    for us in (0, 65536):
        test = example((np.ones((1, 1), "f4"), us, "", {}), False)(test)
    return example((np.ones((65536, 1), "f4"), 1, "", {}), False)(test)


@writes("segypy.segypy.writeSegy")
@examples(400)
@given(segy_tables(), st.booleans())
@at_bounds
def test_writesegy_round_trip_or_refusal(table, earlier):
    samples, dt, text, headers = table
    want, faults = writesegy_expectation(samples, dt, text, headers)
    with tempfile.TemporaryDirectory() as folder:
        path = with_earlier(earlier, folder, "out.sgy", earlier_segy)
        got = round_trip_or_refusal(lambda: segypy.writeSegy(path, samples, dt, text, headers), lambda: path,
                                    folder, path, faults)
        event("refused" if got is REFUSED else "read back")
        if got is REFUSED:
            return
        ns, ntr = np.shape(samples)
        event(blocks_crossed(ns, ntr))
        if set(headers) >= set(GIVEN_FIELDS):
            event("every field given")
        # the file's bytes by the standard, and what the peer reads of them:
        # the whole binary header, every word of every trace header, every sample
        raw, binary, words, back = read_segy_file(path)
        assert raw.decode("cp037").encode("latin-1") == want["text"]
        assert binary == binary_header(ns, want["us"])
        check_peer(path, binary, words, back)
        check_words(words, want["words"])
        check_scaled_back(words, want["scaled"], want["scalars"])
        np.testing.assert_array_equal(back, want["samples"])
        # the peer's EBCDIC table differs from code page 037 on five characters,
        # and it reads no further than a NUL
        if all(32 <= c < 127 for c in want["text"]) and ns <= 32767:
            with segyio.open(path, ignore_geometry=True) as f:
                assert bytes(f.text[0]).translate(PEER_EBCDIC) == want["text"]
        # and the library's own reader
        read, _, th = segypy.readSegy(path, {"ns": {"pos": 114, "type": "uint16"}})
        np.testing.assert_array_equal(read, want["samples"])
        assert list(th["ns"]) == [ns] * ntr


# ------------------------------------------------------------------ pieseis

# the standard property of each axis, by its kind (the trace and frame axes' are header words)
STOCK = ["SAMPLE", "XLINE_NO", "ILINE_NO", "FRAME"]
VALUES = {"axis_units": "text", "axis_domains": "text", "axis_lstarts": "whole", "axis_lincs": "whole",
          "axis_pstarts": "real", "axis_pincs": "real"}
DEFAULTS = {"axis_units": "UNKNOWN", "axis_domains": "UNKNOWN", "axis_lstarts": 1, "axis_lincs": 1,
            "axis_pstarts": 0.0, "axis_pincs": 1.0}
# the bits of an integer header word of each format (the format's words are two's complement)
INT_BITS = {"SHORT": 16, "INTEGER": 32, "LONG": 64}
# the most the test writes of a dataset, in samples: larger ones are created and given up
WRITABLE = 1 << 24
# the names of a new dataset: its name file holds them, escaped as properties are
NAMES = ["out.js"] * 9 + [" lead=a:b#c!d\\e.js", "\tlead.js", "\flead.js", "line\nend\r\x0b\x85.js",
                          os.fsdecode(b"caf\xe9.js"), "\u00c5sgard \u00e9t\u00e9 \u4e95 \U0001f600.js"]
# bytes at UTF-8's edges, which a name's bytes are judged by: the first and
# last sequence of each lead byte's range, the overlong forms just below them
# (of E0 and F0 too), the lead bytes of no sequence (C0, C1, F5 and above),
# surrogates and what lies past U+10FFFF, lone continuation bytes, sequences
# cut short, and bad continuation bytes in second, third and fourth place
UTF8_EDGES = [b"\x7f", b"\xc2\x80", b"\xdf\xbf", b"\xc0\x80", b"\xc1\xbf", b"\xc0\xaf", b"\xe0\xa0\x80",
              b"\xe0\x9f\xbf", b"\xe0\x81\x81", b"\xe0\x80\x80", b"\xed\x9f\xbf", b"\xed\xa0\x80",
              b"\xed\xbf\xbf", b"\xee\x80\x80", b"\xef\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf0\x8f\xbf\xbf",
              b"\xf0\x80\x81\x81", b"\xf4\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80",
              b"\xf7\xbf\xbf\xbf", b"\xf8\x88\x80\x80\x80", b"\xfe", b"\xff", b"\x80", b"\xbf", b"\xe2\x82",
              b"\xf0\x9f\x98", b"\xc3", b"\xc3\x28", b"\xe2\x28\xa1", b"\xe2\x82\x28", b"\xe2\x82\xc3\xa9",
              b"\xf0\x28\x8c\xbc", b"\xf0\x9f\x28\x80", b"\xf0\x9f\x98\x28", b"\xf0\x9f\x98\xe2\x82\xac"]
# a name of such bytes, as os.fsdecode hands it over
UTF8_NAMES = st.lists(st.sampled_from(UTF8_EDGES) | st.sampled_from([b"a", b" ", b"=", b"\\", b"\xc3\xa9"]),
                      min_size=1, max_size=5).map(lambda parts: os.fsdecode(b"".join(parts) + b".js"))


def page_memory():
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGESIZE")


# the characters of XML 1.0 (its production Char)
XML_CHARS = [(0x9, 0x9), (0xA, 0xA), (0xD, 0xD), (0x20, 0xD7FF), (0xE000, 0xFFFD), (0x10000, 0x10FFFF)]


def is_text(v):
    """A text a description holds as it is: XML 1.0's characters, none of
    which a value list splits on or drops (a double quote, a line end or
    another control character)."""
    if not isinstance(v, str) or any(not any(a <= ord(c) <= b for a, b in XML_CHARS) for c in v):
        return False
    return not any(ord(c) < 0x20 or c == '"' for c in v)


def item_fault(kind, v, key):
    """The fault of one value of a per-axis keyword, or None."""
    if masked_within(v):
        return fault(key, ValueError)
    if kind == "text":
        if not isinstance(v, str):
            return fault(key, TypeError)
        return None if is_text(v) else fault(key, ValueError)
    if kind == "whole":
        # what int() takes without cutting anything off: digits as text or bytes too
        w = whole(v)
        if w is None:
            return fault(key, (TypeError, ValueError))
        return None if -2 ** 63 <= w < 2 ** 63 else fault(key, ValueError)
    try:
        if isinstance(v, (bool, np.bool_, complex, np.complexfloating)):
            raise TypeError
        f = float(v)
    except (TypeError, ValueError, OverflowError):
        return fault(key, (TypeError, ValueError))
    return None if math.isfinite(f) else fault(key, ValueError)


def as_items(v):
    if isinstance(v, (str, bytes, dict)):
        return None
    try:
        return list(v)
    except TypeError:
        return None


def word_faults(pd):
    """The faults of a header word's property definition (label, description,
    format, element count), else its (format, count, description)."""
    if not all(hasattr(pd, a) for a in ("label", "description", "format", "count")):
        return [fault("axis_propdefs", TypeError)]
    if not all(is_text(getattr(pd, a)) for a in ("label", "description", "format")):
        return [fault("axis_propdefs", (TypeError, ValueError))]
    if pd.format not in WORD_TYPES:
        return [fault("axis_propdefs", ValueError)]
    count = whole(pd.count)
    if count is None:
        return [fault("axis_propdefs", (TypeError, ValueError))]
    if not 1 <= count < 2 ** 31:
        return [fault("axis_propdefs", ValueError)]
    return []


def declared_words(propdefs):
    """{label: (format, count, description)} of the header words of a new
    dataset: the standard ones every new dataset carries, then its trace and
    frame axes' (a label already there keeps its word). A standard property
    is judged by the test's own table, any other one by what it says."""
    words = {label: standard_word(label) for label in NEW_DATASET_WORDS}
    for pd in list(propdefs)[1:]:
        if pd is stock_props.get(pd.label):
            words.setdefault(pd.label, standard_word(pd.label))
        else:
            words.setdefault(pd.label, (pd.format, int(pd.count), pd.description))
    return words


def pieseis_faults(kw):
    """(the description as it must read back, faults) of open(..., "w", **kw);
    the faults that may be refused or not (a dataset larger than the disk's
    room) are the third."""
    lengths = as_items(kw["axis_lengths"])
    if lengths is None:
        return None, [fault("axis_lengths", TypeError)], []
    n = len(lengths)
    if n < 2:
        return None, [fault("axis_lengths", ValueError)], []
    propdefs = kw["axis_propdefs"]
    if not isinstance(propdefs, dict):
        return None, [fault("axis_propdefs", TypeError)], []
    if len(propdefs) != n:
        return None, [fault("axis_propdefs", ValueError)], []
    faults, got = [], {}
    if "data_type" in kw:
        f = item_fault("text", kw["data_type"], "data_type")
        if f:
            faults.append(f)
    for key, kind in VALUES.items():
        items = kw.get(key)
        if items is None:
            got[key] = [DEFAULTS[key]] * n
            continue
        items = as_items(items)
        if items is None:
            faults.append(fault(key, TypeError))
            continue
        if len(items) != n:
            faults.append(fault(key, ValueError))
            continue
        more = [item_fault(kind, v, "{}[{}]".format(key, i)) for i, v in enumerate(items)]
        faults += [f for f in more if f]
        got[key] = items
    for i, (label, pd) in enumerate(propdefs.items()):
        if not is_text(label):
            faults.append(fault("axis_propdefs", (TypeError, ValueError)))
        w = whole(lengths[i]) if not isinstance(lengths[i], (str, bytes)) else whole(lengths[i])
        if w is None:
            faults.append(fault("axis_lengths[{}]".format(i), (TypeError, ValueError)))
        elif w < 1 or w >= 2 ** 63:
            faults.append(fault("axis_lengths[{}]".format(i), ValueError))
        if i > 0:
            faults += word_faults(pd)
    if faults:
        return None, faults, []
    lengths = [whole(v) for v in lengths]
    for i in range(n):
        for key in ("axis_lincs", "axis_pincs"):
            if lengths[i] > 1 and float(got[key][i]) == 0:
                faults.append(fault("{}[{}]".format(key, i), ValueError))
    if faults:
        return None, faults, []
    # a frame is held whole in memory, traces and header words; the dataset on disk
    words = declared_words(propdefs.values())
    header = -(-sum(np.dtype(WORD_TYPES[form]).itemsize * count for form, count, _ in words.values()) // 4) * 4
    if lengths[1] * (lengths[0] * 4 + header) > page_memory():
        return None, [fault("axis_lengths", ValueError)], []
    total = math.prod(lengths) * 4
    if total > 1 << 40:
        return None, [fault((), OSError)], []
    maybe = [fault((), OSError)] if total > 1 << 30 else []
    return {"lengths": lengths, "labels": list(propdefs), "data_type": kw.get("data_type", "CUSTOM"),
            "units": list(got["axis_units"]), "domains": list(got["axis_domains"]),
            "lstarts": [whole(v) for v in got["axis_lstarts"]], "lincs": [whole(v) for v in got["axis_lincs"]],
            "pstarts": [float(v) for v in got["axis_pstarts"]], "pincs": [float(v) for v in got["axis_pincs"]],
            "words": words}, [], maybe


PIESEIS_SPOILS = ["lengths kind", "length", "length huge", "lengths count", "propdefs kind", "propdefs count",
                  "label", "propdef", "list kind", "list count", "item", "zero step", "data_type", "outside xml",
                  "word", "trcs", "trcs range", "trcs shape", "fold", "header kind", "header label", "header value",
                  "header shape"]
# the spoils of a frame, drawn by definitions but made by frames_of
FRAME_SPOILS = PIESEIS_SPOILS[PIESEIS_SPOILS.index("trcs"):]
# texts of any character XML holds and a value list keeps, from all of Unicode
WORD = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters='"\ufffe\uffff' +
                             "".join(map(chr, range(32)))), max_size=8)


@st.composite
def axis_definitions(draw, i, word):
    """The property definition of axis i: a standard one of the library's, the
    one of its own kind mostly (its samples, traces, frames); or (for a trace
    or frame axis, a header word) one of the caller's own, of any format and
    a few elements."""
    if i == 0 or draw(st.booleans()):
        return stock_props[STOCK[i] if i < len(STOCK) and draw(st.booleans()) else
                           draw(st.sampled_from(sorted(STANDARD_WORDS)))]
    label = draw(st.sampled_from(sorted(STANDARD_WORDS)) | word)
    return type(stock_props["SEQNO"])(label, draw(word), draw(st.sampled_from(sorted(WORD_TYPES))),
                                      draw(st.integers(1, 3)))


@st.composite
def definitions(draw):
    """(open's keywords, the frames to write as a plan): three axes mostly,
    small, now and then frames of a few MiB read in pieces and chunks, in
    extents of a few frames; in about one example of three one keyword, item
    or frame spoilt, one check as likely as another."""
    spoil = draw(st.sampled_from(["none"] * (2 * len(PIESEIS_SPOILS)) + PIESEIS_SPOILS))
    n = draw(st.sampled_from([3, 3, 3, 2, 4]))
    size = draw(st.sampled_from(["small"] * 60 + ["pieces"] * 3 + ["chunks"]))
    if size == "pieces":
        # frames of 1 to 3 MiB: the pieces a frame is read in, a trace short of their end, at it and past it
        ns = draw(st.sampled_from([1024, 256, 1000]))
        pieces = draw(st.integers(1, 3))
        lengths = [ns, pieces * (1 << 20) // (4 * ns) + draw(st.integers(-1, 1))] + \
            [draw(st.integers(1, 2)) for _ in range(n - 2)]
    elif size == "chunks":
        # frames of 16 MiB and a little more: the threads' shares of a read just past the chunks it swaps
        lengths = [1024, 4096 + draw(st.sampled_from([0, 1, 256]))] + [1] * (n - 2)
    else:
        lengths = [draw(st.integers(1, 5)), draw(st.integers(1, 4))] + [draw(st.integers(1, 3)) for _ in range(n - 2)]
    word = WORD
    labels = draw(st.lists(st.sampled_from(["DEPTH", "XLINE_NO", "ILINE_NO", "TIME"]) | word, min_size=n, max_size=n,
                           unique=True))
    kw = {"axis_lengths": list(lengths),
          "axis_propdefs": {lab: draw(axis_definitions(i, word)) for i, lab in enumerate(labels)}}
    values = {"axis_units": word, "axis_domains": word,
              "axis_lstarts": st.integers(-2 ** 63, 2 ** 63 - 1) | st.integers(-2 ** 63, 2 ** 63 - 1).flatmap(
                  lambda n: st.sampled_from([Fraction(n), Decimal(n)])),
              "axis_lincs": st.sampled_from([-5, -4, -3, -2, -1, 1, 2, 3, 4, 5]),
              "axis_pstarts": st.floats(allow_nan=False, allow_infinity=False),
              "axis_pincs": st.floats(allow_nan=False, allow_infinity=False).filter(bool)}
    for key in draw(st.lists(st.sampled_from(sorted(values)), unique=True)):
        kw[key] = draw(st.sampled_from([list, tuple, list]))(draw(st.lists(values[key], min_size=n, max_size=n)))
    if draw(st.booleans()):
        kw["data_type"] = draw(word)
    i = draw(st.integers(0, n - 1))
    if spoil == "lengths kind":
        kw["axis_lengths"] = draw(st.sampled_from(["123", 5, None, {"a": 1}]))
    elif spoil == "length":
        # (no count of frames that a disk could hold and a test could not wait for)
        # (texts int() reads as a length, which a grid's text does not spell; a masked length)
        kw["axis_lengths"][i] = draw(st.sampled_from([0, -1, 2.5, "x", None, True, math.nan, 2 ** 70, "5.0", "0_5",
                                                      "\u0665", np.ma.array(5, mask=True)]) |
                                     odd_values().filter(lambda v: not 6 <= abs(cut(v)[0] or 0) < 2 ** 62))
    elif spoil == "length huge":
        # frames larger than the test writes, or than the machine holds, one
        # of them by the few bytes of a sample more than its memory
        other = kw["axis_lengths"][1 - i % 2]
        kw["axis_lengths"][i % 2] = draw(st.sampled_from([2 ** 20, 2 ** 31, 2 ** 32, 2 ** 34, 2 ** 40, 2 ** 62]) |
                                         st.just(page_memory() // (4 * other) + 1))
    elif spoil == "lengths count":
        kw["axis_lengths"] = draw(st.sampled_from([kw["axis_lengths"][:1], [], kw["axis_lengths"] + [1]]))
        if len(kw["axis_lengths"]) < 2 and draw(st.booleans()):
            # as many definitions: the count of axes alone is wrong
            kw["axis_propdefs"] = dict(list(kw["axis_propdefs"].items())[:len(kw["axis_lengths"])])
    elif spoil == "propdefs kind":
        kw["axis_propdefs"] = draw(st.sampled_from([list(kw["axis_propdefs"]), "DEPTH", None]))
    elif spoil == "propdefs count":
        kw["axis_propdefs"] = dict(list(kw["axis_propdefs"].items())[:-1])
    elif spoil == "label":
        label = draw(odd_texts() | hostile_texts() | odd_values().filter(lambda v: isinstance(v, Hashable)) |
                     st.sampled_from(['a"b', "a\nb", 5]))
        defs = list(kw["axis_propdefs"].values())
        kw["axis_propdefs"] = dict(zip([label] + labels[1:], defs))
    elif spoil == "propdef":
        defs = list(kw["axis_propdefs"].items())
        defs[max(i, 1)] = (defs[max(i, 1)][0], draw(st.sampled_from([None, 5, "XLINE_NO"]) | odd_values()))
        kw["axis_propdefs"] = dict(defs)
    elif spoil == "word":
        # a header word's definition of no format, no element count, or a text its description cannot hold
        defs = list(kw["axis_propdefs"].items())
        pd = dict(label="W", description="a word", format="INTEGER", count=1)
        key = draw(st.sampled_from(sorted(pd)))
        pd[key] = draw(st.sampled_from({"label": ['a"b', "x\ny", 5], "description": [None, "\x00"],
                                        "format": ["CHAR", "integer", "", None],
                                        "count": [0, -1, 2.5, "2", None, 2 ** 31, True]}[key]))
        defs[max(i, 1)] = (defs[max(i, 1)][0], SimpleNamespace(**pd))
        kw["axis_propdefs"] = dict(defs)
    elif spoil == "list kind":
        kw[draw(st.sampled_from(sorted(values)))] = draw(st.sampled_from(["abc", 5, {"a": 1}]))
    elif spoil == "list count":
        key = draw(st.sampled_from(sorted(values)))
        kw[key] = [DEFAULTS[key]] * draw(st.sampled_from([n - 1, n + 1, 0]))
    elif spoil == "item":
        key = draw(st.sampled_from(sorted(values)))
        items = list(kw.get(key) or [DEFAULTS[key]] * n)
        items[i] = draw(st.sampled_from({"text": ['a"b', "x\ny", "\ud800", 5, None, b"x"],
                                         "whole": [2.5, 2 ** 63, "x", None, math.nan, True,
                                                   Fraction(5 * 10 ** 17 + 1, 10 ** 17),
                                                   Decimal("2.5000000000000000000001"), Decimal(2 ** 63), "1_0",
                                                   "\u0661", "3.0", np.ma.masked],
                                         "real": [math.nan, math.inf, "x", None, 1j, 10 ** 400]}[VALUES[key]]) |
                        odd_values())
        kw[key] = items
    elif spoil == "zero step":
        key = draw(st.sampled_from(["axis_lincs", "axis_pincs"]))
        kw["axis_lengths"][i] = max(kw["axis_lengths"][i], 2)
        items = list(kw.get(key) or [DEFAULTS[key]] * n)
        items[i] = 0
        kw[key] = items
    elif spoil == "data_type":
        kw["data_type"] = draw(st.sampled_from([5, None, 'a"b', "a\tb", "\ud800"]))
    elif spoil == "outside xml":
        # a character that is text to Python, which no XML parser reads, in any text of the description
        bad = draw(st.text(st.sampled_from("ab\u00e9"), max_size=2)) + draw(st.sampled_from(["\ufffe", "\uffff"]))
        where = draw(st.sampled_from(["axis_units", "axis_domains", "data_type", "label", "word label",
                                      "word description"]))
        if where == "data_type":
            kw["data_type"] = bad
        elif where == "label":
            kw["axis_propdefs"] = dict(zip([bad] + labels[1:], kw["axis_propdefs"].values()))
        elif where.startswith("word"):
            defs = list(kw["axis_propdefs"].items())
            label, pd = defs[max(i, 1)]
            text = {"label": pd.label, "description": pd.description, where[5:]: bad}
            defs[max(i, 1)] = (label, type(pd)(text["label"], text["description"], pd.format, pd.count))
            kw["axis_propdefs"] = dict(defs)
        else:
            items = list(kw.get(where) or [DEFAULTS[where]] * n)
            items[i] = bad
            kw[where] = items
    # the frames, made once the dataset says how many and how large: the fold
    # of the first frames and how many traces past it each is given; which
    # header words get values (none, the line and its start, some or all);
    # the extents; read back as written, or as a big-endian dataset
    plan = {"seed": draw(st.integers(0, 2 ** 32 - 1)), "folds": draw(st.lists(st.floats(0, 1), max_size=3)),
            "dead": draw(st.lists(st.floats(0, 1), max_size=3)),
            "words": draw(st.sampled_from(["none", "lines", "lines", "some", "all"])),
            "extents": draw(EXTENT_PLANS), "name": draw(st.sampled_from(NAMES) | UTF8_NAMES),
            "big-endian": size == "chunks" or draw(st.sampled_from([False, False, False, True])),
            "spoil": spoil if spoil in FRAME_SPOILS else None}
    if plan["spoil"]:
        plan["value"] = draw({
            "trcs": odd_arrays(ndim=2, max_side=6) | hnp.arrays(st.sampled_from(["c8", "U2"]), (2, 2)),
            "trcs range": st.sampled_from([3.5e38, -1e39, 1e300]),
            "trcs shape": st.sampled_from(["more traces", "other samples", "one dimension"]),
            # (a fold the frame cannot have as often as one that is no fold at all)
            "fold": st.sampled_from([-1, "more", -7]) | st.sampled_from([2.5, None, "3", 2 ** 40,
                                                                        np.ma.array(1, mask=True)]) | odd_values(),
            "header kind": st.sampled_from([None, "LINE_NO", 5, [("LINE_NO", 1)]]),
            "header label": st.sampled_from(["NO_SUCH_HEADER", "line_no", ""]),
            # (real values of an integer word: one with a fraction has no word, a whole one is that word)
            "header value": st.sampled_from([2 ** 31, -2 ** 31 - 1, 1e39, "x", None, 1j, math.nan, 2 ** 64,
                                             np.array(["a", "b"]), 2.9999, -3.75, np.float32(2.5), 0.5, 7.0,
                                             np.float64(-12.0), 2.0 ** 31]) |
            # (numbers NumPy keeps as objects, a fraction among them, one a
            # double would take for a whole number; whole ones are their number)
            st.sampled_from([Fraction(5, 2), Decimal("-3.75"), np.array([1, 2.5], dtype=object),
                             Fraction(5 * 10 ** 17 + 1, 10 ** 17), Decimal("5.00000000000000000001"),
                             np.longdouble(5) + np.longdouble(2) ** -60, Fraction(10, 2), Decimal("-7"),
                             np.array([Fraction(4), Decimal(-3), 2 ** 20], dtype=object), np.longdouble(2 ** 31),
                             np.ma.array([1, 2], mask=[False, True]), np.ma.array([4]), [1, np.ma.masked],
                             np.ma.array(7, mask=True)]),
            "header shape": st.sampled_from(["wrong count", "two dimensions"])}[plan["spoil"]])
    note("keywords {!r} plan {!r}".format(kw, plan))
    return kw, plan


def header_fault(what, form, count, value, ntr):
    """What write_frame refuses of the value given to a header word of
    `form` and `count` elements in a frame of ntr traces given, or None."""
    if masked_faults(value, what):
        return fault(what, ValueError)
    v = np.asarray(value)
    if v.dtype.kind == "O" and form in INT_BITS:
        # numbers NumPy keeps as objects (a Fraction, a Decimal, an int past 64
        # bits): each whole as the number it is, within the word
        low, high = -2 ** (INT_BITS[form] - 1), 2 ** (INT_BITS[form] - 1) - 1
        for x in v.flat:
            r = exact_value(x)
            if r is None and isinstance(x, float) and math.isfinite(x):
                r = Fraction(x)
            if r is None:
                return fault(what, (TypeError, ValueError))
            if r.denominator != 1 or not low <= r <= high:
                return fault(what, ValueError)
        v = np.asarray([int(x) for x in v.flat], np.int64).reshape(v.shape)
    if v.dtype.kind not in "biuf":
        return fault(what, (TypeError, ValueError))
    if form == "FLOAT" and v.dtype.kind == "f" and v.size and \
            np.max(np.abs(v[np.isfinite(v)]), initial=0) > FLOAT32_MAX:
        return fault(what, ValueError)
    if form in INT_BITS:
        low, high = -2 ** (INT_BITS[form] - 1), 2 ** (INT_BITS[form] - 1) - 1
        if v.dtype.kind == "f" and not np.all(np.isfinite(v)) or v.size and not (low <= v.min() and v.max() <= high):
            return fault(what, ValueError)
        if v.dtype.kind == "f" and np.any(v != np.floor(v)):
            # an integer word holds no fraction: cut or rounded, it would be another number
            return fault(what, ValueError)
    # one value (of its elements), or one per trace
    shape = (v.shape[0], 1) if v.ndim == 1 and count == 1 else v.shape
    try:
        np.broadcast_to(np.empty(shape), (ntr, count))
    except ValueError:
        return fault(what, ValueError)
    return None


def frame_faults(fp, words, traces, headers, fold):
    """What write_frame refuses of a frame, by the dataset's definition and its header words."""
    ns, ntr = fp.axis_lengths[0], fp.axis_lengths[1]
    a, faults = float32_faults(traces, "trcs")
    if faults:
        return faults
    if a.ndim != 2 or a.shape[1] != ns or a.shape[0] > ntr:
        return [fault("trcs", ValueError)]
    # (an argument of the kit's integer type: refused naming the argument alone)
    if masked_within(fold):
        return [fault("fold", ValueError, target=False)]
    if not hasattr(type(fold), "__index__"):
        return [fault("fold", TypeError, target=False)]
    if not -2 ** 31 <= operator.index(fold) < 2 ** 31:
        return [fault("fold", ValueError, target=False)]
    if not 0 <= int(fold) <= a.shape[0]:
        return [fault("fold", ValueError)]
    if not isinstance(headers, dict):
        return [fault("headers", TypeError)]
    faults = []
    for label, value in headers.items():
        if str(label) not in words:
            faults.append(fault(str(label), KeyError, target=False))
            continue
        form, count, _ = words[str(label)]
        f = header_fault("trace header {}".format(label), form, count, value, a.shape[0])
        if f:
            faults.append(f)
    return faults


def word_value(rng, form, count, ntr):
    """Values of a header word of `form` that it holds, for ntr traces: one
    value (of `count` elements) or one per trace, across its whole range."""
    shape = [(), (ntr, count) if count > 1 else (ntr,), (count,)][rng.integers(3 if count > 1 else 2)]
    if form in INT_BITS:
        bits = INT_BITS[form]
        v = rng.integers(-2 ** (bits - 1), 2 ** (bits - 1) - 1, size=shape, dtype=np.int64, endpoint=True)
        # (a whole real now and then, where a double holds it)
        return v.astype(np.float64) if bits < 64 and rng.integers(4) == 0 else v
    v = rng.standard_normal(shape) * 10.0 ** rng.integers(-30, 30)
    return v.astype(np.float32) if form == "FLOAT" else v


def frames_of(fp, plan, words):
    """(frames to write as (traces, headers, fold), faults of them): random
    32-bit floats of any magnitude, some folds short of the frame and some
    frames given traces past their fold, values for none, some or all header
    words, and where the plan says so one frame spoilt."""
    rng = np.random.default_rng(plan["seed"])
    ns, ntr = fp.axis_lengths[0], fp.axis_lengths[1]
    frames = []
    for k in range(int(np.prod(fp.axis_lengths[2:]))):
        fold = ntr if k >= len(plan["folds"]) else int(plan["folds"][k] * ntr)
        given = fold if k >= len(plan["dead"]) else fold + int(plan["dead"][k] * (ntr - fold))
        traces = (rng.standard_normal((given, ns), np.float32) * np.float32(10.0) ** rng.integers(-30, 30)).astype("f4")
        headers = {}
        if plan["words"] == "lines":
            # (an integer word given as a real that is whole now and then)
            headers = {"LINE_NO": float(1000 + k) if plan["seed"] % 3 == 0 else 1000 + k,
                       "TFULL_S": np.float32(0.5 * k)}
        elif plan["words"] in ("some", "all"):
            headers = {label: word_value(rng, form, count, given) for label, (form, count, _) in words.items()
                       if plan["words"] == "all" or rng.integers(2)}
        frames.append((traces, headers, fold))
    spoil, value = plan["spoil"], plan.get("value")
    if spoil:
        k = plan["seed"] % len(frames)
        traces, headers, fold = frames[k]
        if spoil == "trcs":
            traces = value
        elif spoil == "trcs range":
            traces = np.asarray(traces, ">f8")
            if traces.size:
                traces.flat[0] = value
        elif spoil == "trcs shape":
            traces = {"more traces": np.zeros((ntr + 1, ns), "f4"), "other samples": np.zeros((fold, ns + 1), "f4"),
                      "one dimension": np.zeros(ns, "f4")}[value]
        elif spoil == "fold":
            fold = len(traces) + 1 if value == "more" else value
        elif spoil == "header kind":
            headers = value
        elif spoil == "header label":
            headers = {value: 1}
        elif spoil == "header value":
            headers = {"LINE_NO": value}
        elif spoil == "header shape":
            headers = {"LINE_NO": np.ones(len(traces) + 1, "i4") if value == "wrong count" else np.ones((2, 2), "i4")}
        frames[k] = (traces, headers, fold)
    faults = [f for traces, headers, fold in frames for f in frame_faults(fp, words, traces, headers, fold)]
    return frames, faults


def pieseis_write(path, kw, plan, words, written, faults):
    """open's dataset with every frame written, or given up after a failed one
    (discard), as its callers do. One too large for the test to write (the
    writer has accepted it) is given up unwritten: `written` then holds None."""
    jsd = JavaSeisDataset.open(path, "w", **kw)
    try:
        lengths = jsd.file_properties.axis_lengths
        if math.prod(lengths) > WRITABLE:
            written[:] = [None]
            jsd.discard()
            return
        frames, more = frames_of(jsd.file_properties, plan, words)
        faults += more
        written[:] = frames
        for k, (traces, headers, fold) in enumerate(frames, 1):
            jsd.write_frame(traces, headers, fold, k)
    except BaseException:
        jsd.discard()
        raise


def definition_frame_bytes(kw):
    """The bytes of a frame of samples of a definition (None for one of no whole lengths)."""
    lengths = as_items(kw["axis_lengths"])
    sizes = [whole(v) for v in (lengths or [])[:2]]
    return sizes[0] * sizes[1] * 4 if len(sizes) == 2 and None not in sizes and min(sizes) > 0 else None


def seam_example(lengths, folds, words, extents, big_endian):
    """A definition with frames drawn at a seam as the property draws them: the
    standard axes, frames of the lengths given, the folds of the first frames."""
    kw = {"axis_lengths": lengths, "axis_propdefs": {label: stock_props[label] for label in ("SAMPLE", "XLINE_NO",
                                                                                            "ILINE_NO")}}
    return kw, {"seed": sum(lengths), "folds": folds, "dead": [], "words": words, "extents": extents, "name": "out.js",
                "big-endian": big_endian, "spoil": None}


def small_example(**changes):
    """The arguments of an example of a small dataset of the standard axes,
    its plan changed as given."""
    kw, plan = seam_example([2, 2, 2], [], "none", None, False)
    return (kw, dict(plan, **changes)), False, "none", "secondary"


@writes("pieseis.io.jsfile.JavaSeisDataset.open")
@examples(1000)
@given(definitions(), st.booleans(), st.sampled_from(SECONDARIES[:-3] + ["a file"]), st.sampled_from(SECONDARY_NAMES))
# the seams of a read, each crossed whatever the draws: frames of 17 MiB and
# a little less, whose threads' shares of a read pass a chunk swapped, in
# extents of a frame each; frames read in pieces of 1 MiB, a live trace short
# of one (of samples that end within a piece), at it and past it, in extents
# of two frames and the bytes of all but one more
@example(seam_example([1024, 4352, 2], [1.0, 0.97], "all", (1, "none"), True), False, "none", "secondary")
@example(seam_example([1024, 513, 3], [0.25, 0.5, 1.0], "some", (2, "all but one"), False), False, "folder",
         "secondary")
@example(seam_example([1000, 263, 2], [1.0], "lines", None, True), False, "none", "secondary")
# whatever the draws: a name of every edge of UTF-8; values of an integer
# word that only their exact number, or their mask, tells from good ones
@example(*small_example(name=os.fsdecode(b"".join(UTF8_EDGES) + b".js")))
@example(*small_example(spoil="header value", value=Fraction(5 * 10 ** 17 + 1, 10 ** 17)))
@example(*small_example(spoil="header value", value=np.ma.array([1, 2], mask=[False, True])))
def test_pieseis_round_trip_or_refusal(definition, earlier, sec, sec_name):
    kw, plan = definition
    want, faults, maybe = pieseis_faults(kw)
    frames, frame_faults = [], []
    with tempfile.TemporaryDirectory() as folder, \
            extents_of(plan_target(plan["extents"], definition_frame_bytes(kw))) as target:
        path = with_earlier(earlier, folder, plan["name"], earlier_dataset)
        secondaries, more = secondaries_of(folder, sec, sec_name, path)
        if secondaries is not None:
            kw = dict(kw, secondaries=secondaries)
        before = snapshot(folder)
        try:
            pieseis_write(path, kw, plan, want and want["words"], frames, frame_faults)
        except Exception as e:
            all_faults = faults + more + frame_faults + maybe
            assert all_faults, "refused what is good: {}: {}".format(type(e).__name__, e)
            assert says_fault(e, path, all_faults), "{}: {!r} is not the refusal of any of {}".format(
                type(e).__name__, str(e), all_faults)
            assert snapshot(folder) == before, "refused, but the folder changed"
            event("refused")
            return
        assert not (faults + more + frame_faults), "written, but should have been refused: {}".format(
            faults + more + frame_faults)
        if frames == [None]:
            # accepted, too large for the test to write: given up, nothing left
            assert snapshot(folder) == before
            event("accepted, too large to write here")
            return
        event("read back")
        check_pieseis_back(path, want, frames, target, plan["big-endian"])


def check_pieseis_back(path, want, frames, target, big_endian):
    """The dataset, read by its own declarations (all it holds, every byte)
    and through pieseis, holds the definition and, of each frame, its fold,
    its traces and their header words as written; and so does it, read
    through pieseis, once rewritten as the big-endian dataset another
    program would write (`big_endian`)."""
    ds = check_dataset(path, want["words"], frames, target)
    assert ds.axes == {"AxisLabels": want["labels"], "AxisUnits": want["units"], "AxisDomains": want["domains"],
                       "AxisLengths": want["lengths"], "LogicalOrigins": want["lstarts"],
                       "LogicalDeltas": want["lincs"], "PhysicalOrigins": want["pstarts"],
                       "PhysicalDeltas": want["pincs"]}
    assert ds.data_type == want["data_type"]
    # (the seams crossed: more than one extent, a frame's live samples read in
    # pieces of 1 MiB, in chunks of 4 MiB a thread where swapped)
    live = max(fold for _, _, fold in frames) * ds.trace_bytes
    for crossed, said in [(ds.streams["TraceFile"]["count"] > 1, "several extents"),
                          (live > 1 << 20, "read in pieces"), (big_endian and live > 16 << 20, "read in chunks")]:
        if crossed:
            event(said)
    check_through_pieseis(path, want, frames)
    if big_endian:
        event("read back big-endian")
        to_big_endian(path)
        check_through_pieseis(path, want, frames)


def check_through_pieseis(path, want, frames):
    """The dataset through the library: the definition, the traces past a
    frame's fold zero, every header word of the live traces as given."""
    got = JavaSeisDataset.open(path)
    fp = got.file_properties
    assert fp.axis_lengths == want["lengths"] and fp.axis_labels == want["labels"]
    assert fp.logical_origins == want["lstarts"] and fp.physical_deltas == want["pincs"]
    for k, (traces, headers, fold) in enumerate(frames, 1):
        frame = np.zeros((fp.axis_lengths[1], fp.axis_lengths[0]), np.float32)
        frame[:fold] = np.asarray(traces, np.float32)[:fold]
        np.testing.assert_array_equal(got.read_frame_trcs(k), frame, err_msg="frame {}".format(k))
        words = got.read_frame_hdrs(k)
        for label, (form, count, _) in want["words"].items():
            given = stored(headers.get(label, 0), np.dtype(WORD_TYPES[form]), count, len(traces))[:fold]
            word = np.reshape(words[label], (-1, count))[:fold]
            if word.dtype != given.dtype or not np.array_equal(word, given, equal_nan=word.dtype.kind == "f"):
                np.testing.assert_array_equal(word, given, err_msg="frame {} word {}".format(k, label), strict=True)
