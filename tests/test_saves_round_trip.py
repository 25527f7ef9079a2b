"""Round trip or refusal of the saves to the project database (tests/roundtrip.py):
points, lines, labels and surveys. Each example saves an earlier object and
commits, then saves an object of the same name built from generated parts over
it, to the database the object is attached to or to a second one given to the
call, and the host commits again, whatever happened.

What an object holds is judged here by what its load takes back (the
*_faults functions): vertices an (n, 3) array of real numbers; properties
named by texts that a database stores, of one value per vertex; label texts
one per vertex in a list, tuple or one-dimensional array; survey corners whole
line numbers within 64 bits and finite coordinates, of a survey that its load
can make (a step on each axis, the two not parallel); every value of a
style, clip, gradient, text, flag or current property one the host keeps as
given (kept, below: judged here, not by the host's codec); a label's colours
and fonts ones the style keeps; a name a database stores (no lone surrogate).
An object with a fault must be refused, naming the object and the part at
fault, and every database keeps every row it had; one without must be saved,
and a fresh object loaded from the database holds it all:
- arrays (vertices, properties, connection flags): exactly, element type and bits;
- styles, clips, gradients, texts, the current property: the values given,
  of their types (tuples, NumPy scalars of their dtype: a date or a time span
  of any unit with its unit, NaT of a unit too), NaN as NaN, Qt colours as
  colours, a font of a size with a fraction as such;
- a label's font: every attribute its description holds, at the style's size;
- a clip or gradient of None: the host's default, as at any add_property; no
  current property beside properties: the host's choice; a line without
  connection flags: one flag per vertex;
- label texts: as many as were given, each as given;
- survey corners: all twelve, line numbers as int, coordinates as float, also
  as the database holds them in the columns named after them;
- the stamps of a load from the project: each component as stored.
The database given to the call is the one written; the attached one keeps
its rows.
"""
import collections
import copy
import enum
import math
import operator
import os
import sqlite3
import tempfile
import warnings
from fractions import Fraction

import numbers
import numpy as np
import pandas as pd
import pytest
from hypothesis import event, given, note
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from dbtools import saved, stored_rows
from plugins.golabel.label import Label
from plugins.goline.line import Line
from plugins.gopoint.point import Point
from plugins.gosurvey.survey import Survey
from roundtrip import (exact_value, examples, fault, hostile_texts, masked_within, numpy_scalars, odd_arrays,
                       odd_scalars, odd_texts, odd_values, says_fault, writes)
from tavra.utils import plotting
from tavra.utils.dbsqlite import DBSQLite

NAME = "it's; --"
CORNERS = {"P1_ILNO": 100, "P1_XLNO": 300, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
           "P2_ILNO": 100, "P2_XLNO": 400, "P2_CRSX": 3500.0, "P2_CRSY": 2000.0,
           "P3_ILNO": 200, "P3_XLNO": 300, "P3_CRSX": 1000.0, "P3_CRSY": 4500.0}
STORE_ERRORS = (TypeError, ValueError)


def target(cls, name=NAME):
    """How a refusal names the object: its class and its name."""
    return "{} {!r}".format(cls.__name__, name)


# an object's name no database stores (a lone surrogate), or no text, now and then
odd_names = st.sampled_from([None] * 11 + ["a\ud800b", ("a", "b"), 5, b"P"])


def renamed(obj, name, faults):
    """obj given the odd name drawn, if any: then the save is refused naming it."""
    if name is None:
        return faults
    obj.name = name
    return faults + [fault((), UnicodeEncodeError if isinstance(name, str) else TypeError)]


# -- comparing what came back --------------------------------------------------

def same(a, b):
    """Equal values of equal types: arrays of one class (a memory map as an
    array) by element type, shape and bits, a masked array with its mask, fill
    value and hardness, the masked constant as itself; NaN (and NaT) equal to
    itself, -0.0 apart from 0.0, tuples apart from lists, NumPy scalars by
    their type and dtype (a date or a time span by its unit too), Qt colours
    and fonts by Qt's equality."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        kind = np.ndarray if type(a) is np.memmap else type(a)
        if type(b) is not kind:
            return False
        if a is np.ma.masked or b is np.ma.masked:
            return a is b
        if isinstance(a, np.ma.MaskedArray):
            return ((np.ma.getmask(a) is np.ma.nomask) == (np.ma.getmask(b) is np.ma.nomask) and
                    same(np.ma.getdata(a), np.ma.getdata(b)) and same(np.asarray(np.ma.getmask(a)),
                                                                      np.asarray(np.ma.getmask(b))) and
                    same(np.asarray(a.fill_value), np.asarray(b.fill_value)) and a.hardmask == b.hardmask)
        return (a.dtype == b.dtype and a.shape == b.shape and
                (a.dtype.hasobject and all(same(x, y) for x, y in zip(a.flat, b.flat)) or
                 not a.dtype.hasobject and a.tobytes() == b.tobytes()))
    if type(a) is not type(b):
        return False
    if isinstance(a, (float, np.floating)) and a == 0 and b == 0:
        return bool(np.signbit(a) == np.signbit(b))
    # a NumPy scalar of the same value in another unit or width is another value
    if isinstance(a, np.generic) and a.dtype != b.dtype:
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, (float, np.floating)) and math.isnan(a):
        return math.isnan(b)
    if isinstance(a, (np.datetime64, np.timedelta64)) and np.isnat(a):
        return bool(np.isnat(b)) and a.dtype == b.dtype
    return bool(a == b)


# -- what the load takes back ------------------------------------------------------

def kept(value):
    """Whether the host keeps the value as given, so that its load gives it
    back of its type: None, booleans, whole numbers of any size, floats (NaN
    and the infinities too) and texts of any character; tuples, lists and
    dictionaries of them (keys too); NumPy booleans, integers, floats of up to
    64 bits, texts, dates and time spans of any unit; NumPy arrays of no Python
    objects, masked ones with their masks, a memory map as the array it maps.
    Nothing else: no subclass of these (a named tuple, an ordered dictionary,
    an enumeration, a NumPy matrix or record array), no complex number, no
    bytes, no structured or raw NumPy value, no wider float."""
    if isinstance(value, np.ndarray):
        if value is np.ma.masked:
            return True
        if type(value) not in (np.ndarray, np.memmap, np.ma.MaskedArray):
            return False
        return not value.dtype.hasobject and type(np.ma.getdata(value)) is np.ndarray
    if isinstance(value, np.generic):
        return value.dtype.kind in "biuUMm" or value.dtype.kind == "f" and value.dtype.itemsize <= 8
    if type(value) in (type(None), bool, int, float, str):
        return True
    if type(value) in (list, tuple):
        return all(kept(v) for v in value)
    if type(value) is dict:
        return all(kept(k) and kept(v) for k, v in value.items())
    return False


def real_array(value):
    try:
        return np.asarray(value), None
    except (ValueError, TypeError) as e:
        return None, type(e)


def vertex_faults(xyz):
    """(n, faults) of the vertices."""
    if xyz is None:
        return 0, [fault("xyz", ValueError)]
    a, error = real_array(xyz)
    if error:
        return 0, [fault("xyz", error)]
    if a.dtype.kind not in "iuf":
        return 0, [fault("xyz", TypeError)]
    if a.ndim != 2 or a.shape[1] != 3:
        return 0, [fault("xyz", ValueError)]
    return len(a), []


def property_faults(props, n):
    """The faults of the properties: their names, their data, and what the host stores of them."""
    faults = []
    for name, record in props.items():
        if not isinstance(name, str):
            faults.append(fault(repr(name), TypeError))
            continue
        what = "property {!r}".format(name)
        try:
            name.encode("utf-8")
        except UnicodeError:
            faults.append(fault(what, UnicodeEncodeError))
            continue
        a, error = real_array(record["array1d"])
        if error:
            faults.append(fault(what, error))
        elif a.ndim != 1 or len(a) != n:
            faults.append(fault(what, ValueError))
    if faults:
        return faults
    for name, record in props.items():
        a = np.asanyarray(record["array1d"])
        if not kept(a) or not kept(record["clip"]) or not kept(record["gradient"]) or \
                any(record[key] is bad for key in ("clip", "gradient") for bad in NO_COLOUR_MAP[key]):
            faults.append(fault("property {!r}".format(name), STORE_ERRORS))
    return faults


def label_faults(texts, n):
    if texts is None:
        return []
    if isinstance(texts, (str, bytes)) or not isinstance(texts, (list, tuple, np.ndarray)):
        return [fault("label", TypeError)]
    if isinstance(texts, np.ndarray) and texts.ndim != 1:
        return [fault("label", ValueError)]
    if len(texts) != n:
        return [fault("label", ValueError)]
    if not kept(list(texts)):
        return [fault("label", STORE_ERRORS)]
    return []


def style_faults(style, key, qt_kept=()):
    """A style's fault: a value not kept, or a Qt object of its own (a label's)
    other than those qt_kept."""
    from qtpy.QtGui import QColor, QFont
    plain = {k: None if isinstance(v, (QColor, QFont)) and any(v is q for q in qt_kept) else v
             for k, v in style.items()}
    return [] if kept(plain) else [fault(key, STORE_ERRORS)]


def corner_faults(geometry):
    """(the corners as stored, faults): nothing masked, line numbers whole
    within 64 bits, X and Y finite real numbers that a 64-bit float holds
    exactly (the database keeps them as such: 2**60 + 1 would load as
    2**60); then what the survey's load makes of them."""
    faults, stored = [], {}
    for key in CORNERS:
        v = geometry[key]
        line = key.endswith("NO")
        if masked_within(v):
            faults.append(fault(key, ValueError))
            continue
        if line and not isinstance(v, (bool, np.bool_)) and hasattr(type(v), "__index__"):
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    n = operator.index(v)
            except TypeError:
                n = None
            if n is not None:
                if not -2 ** 63 <= n < 2 ** 63:
                    faults.append(fault(key, ValueError))
                stored[key] = n
                continue
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
            faults.append(fault(key, TypeError))
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                d = float(v)
        except TypeError:
            faults.append(fault(key, TypeError))
            continue
        except (OverflowError, ValueError):
            faults.append(fault(key, ValueError))
            continue
        # whole as the number it is (a Fraction), not as its double; no
        # negative zero, which the database keeps as 0.0
        exact = Fraction(v) if isinstance(v, Fraction) else None
        if not math.isfinite(d) or line and (d != math.floor(d) or abs(d) >= 2.0 ** 63 or
                                             exact is not None and exact.denominator != 1) or \
                not line and d == 0 and math.copysign(1, d) < 0:
            faults.append(fault(key, ValueError))
            continue
        if not line and exact_value(v) is not None and exact_value(v) != Fraction(d):
            faults.append(fault(key, ValueError))
            continue
        stored[key] = int(d) if line else d
    if faults:
        return None, faults
    # a step along each axis, and the two not parallel (Survey.initialize)
    il_span = stored["P3_ILNO"] - stored["P1_ILNO"]
    xl_span = stored["P2_XLNO"] - stored["P1_XLNO"]
    if il_span == 0 or xl_span == 0:
        return None, [fault((), ValueError)]
    with np.errstate(all="ignore"):
        ildx = (stored["P3_CRSX"] - stored["P1_CRSX"]) / il_span
        ildy = (stored["P3_CRSY"] - stored["P1_CRSY"]) / il_span
        xldx = (stored["P2_CRSX"] - stored["P1_CRSX"]) / xl_span
        xldy = (stored["P2_CRSY"] - stored["P1_CRSY"]) / xl_span
        cross = xldx * ildy - xldy * ildx
    if not (cross > 0 or cross < 0):
        return None, [fault((), ValueError)]
    return stored, []


# -- what a caller could hand in -------------------------------------------------

def spoilt(*parts):
    """Which part an example spoils: none in about half of the examples."""
    return st.sampled_from(["none"] * len(parts) + list(parts))


def good_xyz(n):
    dtypes = st.sampled_from([np.float64, np.float32, np.int32, np.int64, np.float16, np.uint8, ">f8", "<i2"])
    return dtypes.flatmap(lambda t: hnp.arrays(t, (n, 3)))


@st.composite
def masked(draw, arrays):
    """An array of `arrays` masked: some of its values, none, or all; a fill
    value and a hard mask now and then."""
    a = draw(arrays)
    mask = draw(st.sampled_from([np.ma.nomask, False, True]) | hnp.arrays(np.bool_, a.shape))
    out = np.ma.array(a, mask=mask, hard_mask=draw(st.booleans()))
    if a.dtype.kind in "iuf" and draw(st.booleans()):
        out.fill_value = draw(st.sampled_from([0, 1, 7]))
    return out


def good_values(n):
    """A property's data: one value per vertex, of any element type NumPy
    stores, in a masked array too."""
    dtypes = (hnp.integer_dtypes() | hnp.unsigned_integer_dtypes() | hnp.floating_dtypes() |
              hnp.boolean_dtypes() | hnp.complex_number_dtypes() |
              st.sampled_from([np.dtype("U4"), np.dtype("M8[s]"), np.dtype("m8[D]"), np.dtype("S3")]))
    arrays = dtypes.flatmap(lambda t: hnp.arrays(t, n))
    return arrays | st.lists(st.floats(), min_size=n, max_size=n) | masked(arrays)


# every unit of a NumPy date or time span, and none (generic)
TIME_UNITS = ["Y", "M", "W", "D", "h", "m", "s", "ms", "us", "ns", "ps", "fs", "as"]


@st.composite
def times(draw):
    """A NumPy date or time span of any unit (counts near 0, large, at the
    ends of 64 bits), generic ones, and NaT of a unit."""
    kind = draw(st.sampled_from([np.datetime64, np.timedelta64]))
    unit = draw(st.sampled_from(TIME_UNITS + ["generic"]))
    if draw(st.integers(0, 5)) == 0:
        return kind("NaT") if unit == "generic" else kind("NaT", unit)
    if unit == "generic":
        # a date has no generic value but NaT
        return np.timedelta64(draw(st.integers(-10 ** 6, 10 ** 6)))
    count = draw(st.integers(-10 ** 6, 10 ** 6) | st.integers(-2 ** 63 + 1, 2 ** 63 - 1) |
                 st.sampled_from([0, 1, -1, 2 ** 63 - 1, -2 ** 63 + 1, 1_600_000_000_123_456_789]))
    return kind(count, unit)


# keys a codec could take for its own marks, the label's Qt objects' too
TAG_LIKE = ["__tuple__", "__items__", "__ndarray__", "__npscalar__", "__dict__", "__qfont__", "__qcolor__",
            "__qplain__"]
# what a host's style holds, of every kind it stores: numbers of any size and
# NumPy type, texts of any character, dates and time spans of any unit,
# tuples, lists and dictionaries of them
good_scalars = (st.integers(-2 ** 70, 2 ** 70) | st.floats(allow_nan=True) | st.booleans() | st.none() |
                hostile_texts() | numpy_scalars().filter(lambda v: not isinstance(v, (np.longdouble, np.clongdouble))) |
                st.sampled_from([np.str_("abc"), np.datetime64("NaT"), np.timedelta64(3), np.ma.masked]) | times() |
                masked(hnp.arrays(st.sampled_from([np.float64, np.int16, np.dtype("U2")]), st.integers(0, 3))))
good_nested = st.recursive(good_scalars, lambda inner: st.lists(inner, max_size=3) |
                           st.lists(inner, max_size=3).map(tuple) |
                           st.dictionaries(st.text(max_size=3) | st.integers() | st.sampled_from(TAG_LIKE), inner,
                                           max_size=3), max_leaves=6)
# a structured NumPy scalar: its fields would come back as a list
STRUCTURED = np.zeros(1, "i4,f8")[0]
Pair = collections.namedtuple("Pair", "a b")
Level = enum.IntEnum("Level", "LOW HIGH")


class Text(str):
    pass


class Real(float):
    pass


# what no project database keeps as given: values it cannot hold, values it
# would give back as another type (the subclasses of what it holds), and
# values it would store but could not load (structured NumPy values)
unstorable = (st.sampled_from([object(), {1, 2}, b"4", 1j, np.complex64(1j), bytearray(b"x"), range(3),
                               np.bytes_(b"x"), np.longdouble(1), np.array([None, 1], dtype=object),
                               np.zeros(1, "V3")[0], Pair(1, 2.5), collections.OrderedDict(a=1), Level.HIGH, Text("t"),
                               Real(1.5), collections.defaultdict(list), {Text("k"): 1}, pd.NA,
                               pd.Timestamp("2020-01-02"), pd.Series([1, 2])]) |
              # arrays of a class the load would not make again, or of objects
              st.sampled_from([np.matrix([[1, 2]]), np.rec.array([(1, 2.0)]), np.ma.array(np.matrix([[1.0]])),
                               np.ma.array([None, 1], dtype=object)]) |
              st.sampled_from([STRUCTURED, np.zeros(1, [("t", "M8[s]"), ("n", "U2")])[0]]) |
              st.lists(st.just(object()), min_size=1, max_size=2))


def style_of(draw, default, odd):
    """The default style with some values of other kinds, a dictionary of one
    key shaped like a codec's mark among them now and then; when odd, one value
    no database stores (somewhere inside it)."""
    style = dict(copy.deepcopy(default), **draw(st.dictionaries(st.sampled_from(sorted(default)), good_nested,
                                                                max_size=3)))
    if draw(st.integers(0, 4)) == 0:
        style[draw(st.sampled_from(sorted(default)))] = {draw(st.sampled_from(TAG_LIKE)): draw(good_nested)}
    if odd:
        bad = draw(unstorable)
        style[draw(st.sampled_from(sorted(default)))] = draw(st.sampled_from([bad, [1, bad], {"k": (bad,)}]))
    return style


good_clip = st.none() | st.tuples(st.floats(-1e3, 1e3), st.floats(-1e3, 1e3)).flatmap(
    lambda c: st.sampled_from([list(c), tuple(c), [np.float32(c[0]), np.float64(c[1])]])) | \
    st.tuples(times(), times())
# a gradient as the host's colour map reads it: a mode and its ticks
good_gradient = st.none() | st.builds(
    lambda mode, ticks, kind, more: dict({"mode": mode, "ticks": kind(ticks)}, **more), st.sampled_from(["rgb", "hsv"]),
    st.lists(st.tuples(st.floats(0, 1) | st.floats(0, 1).map(np.float32),
                       st.tuples(*[st.integers(0, 255) | st.integers(0, 255).map(np.uint8)] * 4)),
             min_size=2, max_size=3),
    st.sampled_from([list, tuple]), st.dictionaries(st.sampled_from(["name", "extra"]), good_nested, max_size=1))
prop_names = st.sampled_from(["X", "Y", "depth", "name with blanks", "\u00e9\u6f22", ""]) | odd_texts()

# stored as given, but no colour map of the host's is made of them, so the
# object they were saved with would not load again
NO_COLOUR_MAP = {
    "clip": ["ab", 5, [1], [], [None, 1.0], {"lo": 0, "hi": 1}],
    "gradient": [7, {"mode": "rgb"}, {"mode": "rgb", "ticks": 5}, {"mode": "rgb", "ticks": [("x", (0, 0, 0, 255))]},
                 {"mode": "rgb", "ticks": [(0.0, "red"), (1.0, (0, 0, 0, 255))]}]}


def vertex_parts(draw, spoil, with_props=True):
    """(xyz, properties, current property): the vertices and properties of a
    point object, the part `spoil` spoilt."""
    n = draw(st.integers(0, 5))
    xyz = draw(good_xyz(n))
    if spoil == "xyz":
        # none, no array, of no real numbers, of another shape, anything: each as likely
        xyz = draw(st.sampled_from([
            st.none(), st.sampled_from([[[1, 2, 3]] * n + [[1, 2]], [[1, 2, 3], [4, 5]], [[object()]]]),
            hnp.arrays(st.sampled_from(["c16", "?", "U2", "M8[D]"]), (n, 3)),
            hnp.arrays(np.float64, st.sampled_from([(n, 2), (n, 4), (n, 2), (3,), (1, 3, 1), ()])),
            odd_arrays(ndim=2, max_side=5)]).flatmap(lambda s: s))
    props = {}
    for _ in range(draw(st.integers(0, 3)) if with_props else 0):
        props[draw(prop_names)] = {"array1d": draw(good_values(n)), "clip": draw(good_clip),
                                   "gradient": draw(good_gradient)}
    if spoil == "prop name":
        # a key that is no text, or a text no database stores (as often as the rest)
        props[draw(st.sampled_from([5, None, b"X", 2.5, ("X",)]) | st.sampled_from(["\ud800", "a\udfffb", "\udc80x"]))] = {
            "array1d": draw(good_values(n)), "clip": None, "gradient": None}
    elif spoil in ("array", "record"):
        record = {"array1d": draw(good_values(n)), "clip": None, "gradient": None}
        if spoil == "array":
            record["array1d"] = draw(odd_arrays(ndim=1, max_side=7) | st.lists(odd_values(), max_size=5) |
                                     hnp.arrays(np.float64, st.sampled_from([(n + 1,), (n, 1), ()])))
        else:
            key = draw(st.sampled_from(["clip", "gradient"]))
            record[key] = draw(unstorable | st.sampled_from(NO_COLOUR_MAP[key]))
        props[draw(prop_names)] = record
    cprop = draw(st.sampled_from([None] + sorted(props, key=repr)))
    if spoil == "cprop":
        cprop = draw(unstorable)
    return xyz, props, cprop


def point_object(cls, xyz, props, cprop, atom_style):
    obj = cls(NAME)
    obj.vertexes["xyz"] = xyz           # as given, None included (set_vertexes would build one)
    for name, record in props.items():
        obj.prop[name] = dict(record)   # as the host's add_property leaves it, but for the colour map
    obj.current_property = cprop
    obj.set_atom_style(atom_style)
    return obj


def point_faults(obj, with_props=True):
    n, faults = vertex_faults(obj.vertexes["xyz"])
    if faults:
        return n, faults
    faults = property_faults(obj.prop, n) if with_props else []
    for key in ("atom_style", "current_property") if with_props else ():
        if not kept(getattr(obj, key)):
            faults.append(fault(key, STORE_ERRORS))
    return n, faults


# -- the property ------------------------------------------------------------------

def earlier_point(cls):
    obj = cls(NAME)
    obj.set_vertexes(np.arange(12.0).reshape(4, 3))
    obj.add_property("earlier", array=np.arange(4))
    if cls is Label:
        obj.set_labels(list("abcd"))
        obj.set_text_style()
    if cls is Line:
        obj.set_connect(obj.make_connect())
    return obj


def saved_or_refused(cls, earlier, obj, faults, via, to_object=False, pending=False, inspect=None):
    """Saves obj over the earlier object (to the database it is attached to,
    or to a second one given to the call) and commits. pending: the host has
    saved another object there first, not committed yet. Refused: the error
    must be the refusal of one of faults and every database keeps its rows,
    the other object's pending ones committed with the host's commit; returns
    None. Saved: must have no fault; the database attached keeps its rows
    when another was given; returns a fresh object loaded from the one
    written (inspect, when given, is called with its file first)."""
    with tempfile.TemporaryDirectory() as folder:
        fn, other = os.path.join(folder, "project.db"), os.path.join(folder, "other.db")
        saved(earlier, fn).close()
        saved(earlier, other).close()
        before = stored_rows(fn, NAME), stored_rows(other, NAME)
        db = DBSQLite(file=fn)
        obj.set_database(db, fn)
        given_db = DBSQLite(file=other) if via == "given" else None
        if pending:
            neighbour = copy.copy(earlier)
            neighbour.name = "neighbour"
            neighbour.set_database(given_db or db)
            neighbour.save_to_sqlite()
            assert (given_db or db).connect.in_transaction
        try:
            if cls is Survey:
                obj.save_to_sqlite()
            else:
                obj.save_to_sqlite(given_db, to_object=to_object)
        except Exception as e:
            for d in (db, given_db):
                if d is not None:
                    d.commit()                  # the host's next commit
                    d.close()
            assert faults, "refused what is good: {}: {}".format(type(e).__name__, e)
            assert says_fault(e, target(cls, obj.name), faults), "{}: {!r} is not the refusal of any of {}".format(
                type(e).__name__, str(e), faults)
            assert (stored_rows(fn, NAME), stored_rows(other, NAME)) == before, \
                "refused ({}), but the stored object changed".format(e)
            if pending:
                assert any(stored_rows(other if via == "given" else fn, "neighbour").values()), \
                    "refused, and the host's pending writes went with it"
            event("refused")
            return None
        for d in (db, given_db):
            if d is not None:
                d.commit()
                d.close()
        assert not faults, "saved, but should have been refused: {}".format(faults)
        assert obj.db_sqlite is db
        if via == "given":
            assert stored_rows(fn, NAME) == before[0], "saved to the database given, but the attached one changed"
        event("saved to the database given" if via == "given" else "saved")
        if inspect:
            inspect(other if via == "given" else fn)
        back = cls(NAME)
        loading = DBSQLite(file=other if via == "given" else fn)
        back.load_from_sqlite(loading, save=False)
        loading.close()
        return back


def check_vertices(back, obj):
    assert same(back.vertexes["xyz"], np.asarray(obj.vertexes["xyz"]))
    # loaded from the project: as stored
    assert back.vertexes["xyzLST"] > back.vertexes["xyzLMT"]


def check_properties(back, obj):
    assert list(back.prop) == list(obj.prop)
    for name, record in obj.prop.items():
        got = back.prop[name]
        assert same(got["array1d"], np.asanyarray(record["array1d"])), name
        for key in ("clip", "gradient"):
            if record[key] is not None:
                assert same(got[key], record[key]), (name, key)
    # None: the host chooses when loading, as it does at every set_current_property without a name
    if obj.current_property is not None or not obj.prop:
        assert same(back.current_property, obj.current_property)
    assert same(back.atom_style, obj.atom_style)


@writes("gopoint.point.Point.save_to_sqlite")
@examples(600)
@given(data=st.data())
def test_point_save_round_trip_or_refusal(data):
    spoil = data.draw(spoilt("xyz", "prop name", "array", "record", "cprop", "atom_style"))
    xyz, props, cprop = vertex_parts(data.draw, spoil)
    obj = point_object(Point, xyz, props, cprop, style_of(data.draw, plotting.ATOM_STYLE, spoil == "atom_style"))
    _, faults = point_faults(obj)
    faults = renamed(obj, data.draw(odd_names), faults)
    back = saved_or_refused(Point, earlier_point(Point), obj, faults, data.draw(st.sampled_from(["attached", "given"])),
                            data.draw(st.booleans()), data.draw(st.booleans()))
    if back is not None:
        check_vertices(back, obj)
        check_properties(back, obj)


@writes("goline.line.Line.save_to_sqlite")
@examples(300)
@given(data=st.data())
def test_line_save_round_trip_or_refusal(data):
    spoil = data.draw(spoilt("xyz", "prop name", "array", "record", "line_style", "connect"))
    xyz, props, cprop = vertex_parts(data.draw, spoil)
    obj = point_object(Line, xyz, props, cprop, plotting.ATOM_STYLE)
    obj.set_line_style(style_of(data.draw, plotting.LINE_STYLE, spoil == "line_style"))
    n, faults = point_faults(obj)
    if spoil == "connect":
        flags = data.draw(st.sampled_from([np.array([object()] * max(n, 1)), [object()], [1, None],
                                           [1.0] * (n - 1) + [STRUCTURED]]))
    else:
        flags = data.draw(st.none() | hnp.arrays(st.sampled_from([np.float64, np.int32, np.bool_]), n,
                                                 elements=st.integers(0, 1)))
    if flags is not None:
        obj.set_connect(flags)
        if not kept(flags):
            faults = faults + [fault("connect", STORE_ERRORS)]
    faults = renamed(obj, data.draw(odd_names), faults + style_faults(obj.line_style, "line_style"))
    back = saved_or_refused(Line, earlier_point(Line), obj, faults, data.draw(st.sampled_from(["attached", "given"])),
                            pending=data.draw(st.booleans()))
    if back is not None:
        check_vertices(back, obj)
        check_properties(back, obj)
        assert same(back.line_style, obj.line_style)
        # no flags: one per vertex, as set_connect gives them to a line with vertices
        want = np.ones(len(obj.vertexes["xyz"])) if flags is None else flags
        assert same(back.vertexes["connect"], want)


def label_texts(draw, n, odd):
    """One text per vertex in a list, tuple or object array, texts with line
    ends, NULs, blanks and lone surrogates included, dates and time spans among
    them, or an array of dates or time spans of one unit or of any other
    element type (numbers of any width, texts, bytes), or None; when odd,
    texts that do not fit."""
    if not odd and n and draw(st.integers(0, 5)) == 0:
        kind, unit = draw(st.sampled_from(["M8", "m8"])), draw(st.sampled_from(TIME_UNITS))
        return np.array(draw(st.lists(st.integers(-2 ** 63, 2 ** 63 - 1), min_size=n, max_size=n)),
                        dtype="i8").view("{}[{}]".format(kind, unit))
    if not odd and n and draw(st.integers(0, 4)) == 0:
        dtypes = (hnp.scalar_dtypes() | hnp.unicode_string_dtypes() | hnp.byte_string_dtypes() |
                  st.sampled_from([np.dtype(np.longdouble), np.dtype(">f4"), np.dtype("<u8")]))
        arrays = dtypes.flatmap(lambda t: hnp.arrays(t, n))
        # a masked array's texts: its elements, the masked ones as the masked constant
        return draw(arrays | masked(hnp.arrays(st.sampled_from([np.dtype("U3"), np.dtype(np.float32)]), n)))
    texts = draw(st.lists(hostile_texts() | st.text(max_size=4) | times(), min_size=n, max_size=n))
    if odd:
        if texts and draw(st.integers(0, 3)) == 0:
            return np.array([[t] for t in texts], dtype=object)     # one per vertex, but not in one dimension
        return draw(st.sampled_from([texts + ["one more"], texts[:-1] if texts else ["none"],
                                     tuple(texts + ["x", "y"]), np.array(texts + ["z"], dtype=object),
                                     "".join(t for t in texts if isinstance(t, str)) or "x", b"ab", 5,
                                     set(texts) or {1},
                                     np.array([[t] for t in texts] or [["x"]], dtype=object),
                                     texts[:-1] + [object()] if texts else [object()],
                                     texts[:-1] + [STRUCTURED] if texts else [STRUCTURED]]))
    form = draw(st.sampled_from(["list", "tuple", "array", "none"]))
    if form == "tuple":
        return tuple(texts)
    if form == "array":
        return np.array(texts + [None], dtype=object)[:-1]
    return texts if form == "list" else None


FONT_FAMILIES = ["Serif", "DejaVu Sans Mono", "Sans Serif", "\u00e9\u6f22"]
# what Qt's description of a font does not hold: set, the font is not kept
UNDESCRIBED = {"stretch": lambda f: f.setStretch(150), "overline": lambda f: f.setOverline(True),
               "letter spacing": lambda f: f.setLetterSpacing(f.AbsoluteSpacing, 1.5),
               "spacing in percent": lambda f: f.setLetterSpacing(f.PercentageSpacing, 120.0),
               "word spacing": lambda f: f.setWordSpacing(2.0),
               "capitals": lambda f: f.setCapitalization(f.SmallCaps), "kerning": lambda f: f.setKerning(False),
               "strategy": lambda f: f.setStyleStrategy(f.PreferBitmap),
               "hinting": lambda f: f.setHintingPreference(f.PreferNoHinting),
               "families": lambda f: f.setFamilies([f.family(), "Mono"])}


def font_attributes(font):
    return (font.family(), font.pointSizeF(), font.pixelSize(), font.styleHint(), font.weight(), font.style(),
            font.underline(), font.strikeOut(), font.fixedPitch(), font.styleName())


@st.composite
def fonts(draw, odd=False):
    """(a font, its attributes as font_attributes gives them, whether the style
    keeps it): drawn by what Qt's description of a font holds (family, point or
    pixel size, style hint, weight, style, underline, strike-out, fixed pitch,
    style name); when odd, one no description holds as given: a family holding
    a comma (the description's separator), a point size of more than six
    significant digits (the description's), or an attribute it does not hold
    at all."""
    from qtpy.QtGui import QFont
    family = draw(st.sampled_from(FONT_FAMILIES))
    points = draw(st.sampled_from([9.0, 9.5, 10.25, 0.5, 72.125, 14.0, None]))      # None: sized in pixels
    pixels = draw(st.integers(1, 60))
    hint = draw(st.sampled_from([QFont.AnyStyle, QFont.SansSerif, QFont.Serif, QFont.TypeWriter, QFont.Monospace]))
    weight = draw(st.sampled_from([QFont.Thin, QFont.Light, QFont.Normal, QFont.DemiBold, QFont.Bold, QFont.Black,
                                   1, 99]))
    style = draw(st.sampled_from([QFont.StyleNormal, QFont.StyleItalic, QFont.StyleOblique]))
    underline, strike_out, fixed_pitch = draw(st.booleans()), draw(st.booleans()), draw(st.booleans())
    style_name = draw(st.sampled_from(["", "Bold", "Oblique", "Condensed Light"]))
    odd = draw(st.sampled_from(["family", "size"] + sorted(UNDESCRIBED))) if odd else None
    if odd == "family":
        family = "Serif,Bold"
    elif odd == "size":
        points = 9.123456789
    font = QFont()
    font.setFamily(family)
    if points is None:
        font.setPixelSize(pixels)
    else:
        font.setPointSizeF(points)
    font.setStyleHint(hint)
    font.setWeight(weight)
    font.setStyle(style)
    font.setUnderline(underline)
    font.setStrikeOut(strike_out)
    font.setFixedPitch(fixed_pitch)
    if style_name:
        font.setStyleName(style_name)
    if odd in UNDESCRIBED:
        UNDESCRIBED[odd](font)
    attributes = (family, -1.0 if points is None else points, pixels if points is None else -1, hint, weight, style,
                  underline, strike_out, fixed_pitch, style_name)
    return font, attributes, odd is None


def colours(odd=False):
    """(a colour, whether the style keeps it: one of RGBA, eight bits a
    channel); when odd, now and then one of sixteen bits a channel all the same."""
    from qtpy.QtGui import QColor
    sixteen = st.tuples(*[st.integers(0, 255).map(lambda v: v * 257) | st.integers(0, 65535)] * 4)
    if not odd:
        return st.tuples(*[st.integers(0, 255)] * 4).map(lambda c: (QColor(*c), True))
    return st.one_of(
        sixteen.map(lambda c: (QColor.fromRgba64(*c), all(v % 257 == 0 for v in c))),
        st.tuples(st.integers(0, 359), st.integers(0, 255), st.integers(0, 255)).map(
            lambda c: (QColor.fromHsv(*c), False)),
        st.builds(lambda: (QColor(), False)))


@writes("golabel.label.Label.save_to_sqlite")
@examples(250)
@given(data=st.data())
def test_label_save_round_trip_or_refusal(qapp, data):
    from qtpy.QtGui import QColor, QFont
    spoil = data.draw(spoilt("xyz", "label", "text_style", "QFont", "QColor"))
    xyz, _, _ = vertex_parts(data.draw, spoil, with_props=False)
    obj = Label(NAME)
    obj.vertexes["xyz"] = xyz
    n, faults = point_faults(obj, with_props=False)
    obj.set_labels(label_texts(data.draw, n, spoil == "label"))
    style = style_of(data.draw, plotting.TEXT_STYLE, spoil == "text_style")
    if data.draw(st.booleans()):
        # a size in points with a fraction, of any kind of real number
        style["font_size"] = data.draw(st.sampled_from([9.5, 10.25, 0.5, 72.125, 1e-3]).flatmap(
            lambda v: st.sampled_from([v, np.float32(v), np.float64(v), np.float16(v)])) | st.floats(0.1, 200))
    # the style page's Qt objects
    qt = data.draw(st.fixed_dictionaries({}, optional={"QFont": fonts(), "QColor": colours()}))
    if spoil in ("QFont", "QColor"):
        qt[spoil] = data.draw(fonts(odd=True) if spoil == "QFont" else colours(odd=True))
    style.update((key, drawn[0]) for key, drawn in qt.items())
    obj.set_text_style(style)
    if not faults:
        faults = label_faults(obj.vertexes["label"], n) + style_faults(
            style, "text_style", [drawn[0] for drawn in qt.values() if drawn[-1]])
    faults = renamed(obj, data.draw(odd_names), faults)
    back = saved_or_refused(Label, earlier_point(Label), obj, faults, data.draw(st.sampled_from(["attached", "given"])),
                            pending=data.draw(st.booleans()))
    if back is not None:
        check_vertices(back, obj)
        want = obj.vertexes["label"]
        got = back.vertexes["label"]
        if want is None:
            assert got is None
        else:
            # each element as it was: a date or a time span of an array of them with its unit
            want = list(want)
            assert len(got) == len(want) == n and same(list(got), want)
            assert back.vertexes["labelLST"] > back.vertexes["labelLMT"]
        # the whole style: the values given, the font one of the stored
        # font's family and the style's size
        assert list(back.text_style) == list(style) + ([] if "QFont" in style else ["QFont"])
        for key, value in style.items():
            if key == "QFont":
                continue
            if isinstance(value, QColor):
                assert isinstance(back.text_style[key], QColor) and back.text_style[key] == value, key
            else:
                assert same(back.text_style[key], value), key
        size, points = style.get("font_size"), 0.0
        if size is not None and not isinstance(size, (str, bytes, bool, np.bool_, list, tuple, dict)):
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    points = float(size)
            except (TypeError, ValueError, OverflowError):
                pass
        assert isinstance(back.text_style["QFont"], QFont)
        if "QFont" in qt:
            # every attribute drawn, at the style's size where it has one
            want = list(qt["QFont"][1])
            if points > 0:
                want[1:3] = points, -1
            assert font_attributes(back.text_style["QFont"]) == tuple(want)
        else:
            # a font read from the text stored in its place, at the style's size
            font, stored = QFont(), style.get("QFont")
            if isinstance(stored, str) and stored:
                font.fromString(stored)
            if points > 0:
                font.setPointSizeF(points)
            assert back.text_style["QFont"] == font
        assert back.prop == {} and back.current_property is None


line_numbers = (st.integers(-2 ** 40, 2 ** 40) | st.integers(-2 ** 31, 2 ** 31 - 1).map(np.int32) |
                st.integers(-2 ** 40, 2 ** 40).map(Fraction) |
                st.integers(-1000, 1000).map(float) | st.integers(0, 1000).map(np.int16) |
                st.integers(-2 ** 63, 2 ** 63 - 1).map(np.int64) | st.integers(0, 2 ** 63 - 1).map(np.uint64))
coordinates = (st.floats(-1e7, 1e7) | st.integers(-10 ** 7, 10 ** 7) | st.floats(-1e7, 1e7).map(np.float32) |
               st.floats(-1e7, 1e7).map(np.float64) | st.floats(-1e300, 1e300) | st.integers(-2 ** 80, 2 ** 80) |
               st.floats(-1e4, 1e4).map(np.float16))
# what one corner is given when spoilt, one list per check
CORNER_SPOILS = [[0.5, 100.25, np.float32(1.5)], [True, np.bool_(False)], ["400", np.str_("1"), b"4", None, [1]],
                 [math.nan, math.inf, -math.inf, np.float32("nan")], [2 ** 63, -2 ** 63 - 1, np.uint64(2 ** 64 - 1)],
                 [1e19, -1e19, 2.0 ** 63], [10 ** 400, -10 ** 400], [1j, np.complex128(1)],
                 [np.timedelta64(5, "D"), np.datetime64("2020-01-02"), np.timedelta64(3)],
                 [-0.0, np.float32(-0.0), np.float64(-0.0)], [Fraction(5 * 10 ** 17 + 1, 10 ** 17), Fraction(401, 2)],
                 # map X and Y that no 64-bit float holds; masked values
                 [2 ** 60 + 1, np.longdouble(500000) + np.longdouble(2) ** -40, Fraction(1, 3), -(2 ** 53) - 1],
                 [np.ma.masked, np.ma.array(100, mask=True)]]


@st.composite
def corners(draw):
    """A corner dictionary with values of other kinds; in about half of the
    examples one value spoilt (one check of the save's as likely as another),
    one axis of a single line, or the axes parallel."""
    geometry = dict(CORNERS)
    for key in draw(st.lists(st.sampled_from(sorted(CORNERS)), max_size=4, unique=True)):
        geometry[key] = draw(line_numbers if key.endswith("NO") else coordinates)
    spoil = draw(st.sampled_from(["none"] * 4 + ["value"] * 6 + ["one line", "parallel"]))
    if spoil == "value":
        key = draw(st.sampled_from(sorted(CORNERS)))
        spoils = draw(st.sampled_from(CORNER_SPOILS + [None]))
        geometry[key] = draw(odd_values() | odd_scalars() if spoils is None else st.sampled_from(spoils))
    elif spoil == "one line":
        a, b = draw(st.sampled_from([("P3_ILNO", "P1_ILNO"), ("P2_XLNO", "P1_XLNO")]))
        geometry[a] = geometry[b]
    elif spoil == "parallel":
        # P2 on the inline direction of P1 to P3
        k = draw(st.sampled_from([1.0, -2.0, 0.5]))
        x1, y1 = float(geometry["P1_CRSX"]), float(geometry["P1_CRSY"])
        geometry["P2_CRSX"] = x1 + k * (float(geometry["P3_CRSX"]) - x1)
        geometry["P2_CRSY"] = y1 + k * (float(geometry["P3_CRSY"]) - y1)
    note("corners {!r}".format(geometry))
    return geometry


@writes("gosurvey.survey.Survey.save_to_sqlite")
@examples(300)
@given(geometry=corners(), pending=st.booleans(), name=odd_names)
def test_survey_save_round_trip_or_refusal(geometry, pending, name):
    earlier = Survey(NAME)
    earlier.set_geometry(dict(CORNERS, P1_CRSX=-1.0))
    obj = Survey(NAME)
    obj.set_geometry(geometry)
    stored, faults = corner_faults(geometry)
    faults = renamed(obj, name, faults)

    def columns(fn):
        # the database read by its own column names: each corner under its key
        con = sqlite3.connect(fn)
        try:
            row = con.execute("SELECT {} FROM survey_geometry WHERE name = ?".format(", ".join(CORNERS)),
                              (obj.name,)).fetchone()
        finally:
            con.close()
        assert [(type(v), v) for v in row] == [(type(stored[key]), stored[key]) for key in CORNERS]
    back = saved_or_refused(Survey, earlier, obj, faults, "attached", pending=pending, inspect=columns)
    if back is not None:
        assert list(back.geometry) == list(CORNERS)
        for key, value in stored.items():
            assert same(back.geometry[key], value), key
        assert back.thumb in ("up", "down")


@examples(10)
@given(value=st.sampled_from([{"__qfont__": "Serif,9"}, {"__qcolor__": [1, 2, 3, 4]},
                              {"__qplain__": {"__qfont__": "Serif,9"}}, {"__qplain__": 1}]))
def test_a_style_value_shaped_like_a_qt_mark_comes_back_as_given(qapp, value):
    obj = Label(NAME)
    obj.set_vertexes(np.zeros((1, 3)))
    obj.set_labels(["t"])
    obj.set_text_style(dict(plotting.TEXT_STYLE, color=value))
    back = saved_or_refused(Label, earlier_point(Label), obj, [], "attached")
    assert same(back.text_style["color"], value)
