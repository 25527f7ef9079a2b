"""Round trip or refusal of the saves to the project database (tests/roundtrip.py):
points, lines, labels and surveys. Each example saves an earlier object and
commits, then saves an object of the same name built from generated parts over
it, and the host commits again, whatever happened. Either the save is refused,
with an error naming the part at fault, and the stored object is the earlier
one, row for row; or a fresh object loaded from the file holds what was saved:
- arrays (vertices, properties, connection flags): exactly, element type and
  bits (NumPy's own storage);
- styles, clips, gradients, texts, the current property: the values given,
  tuples and NumPy scalars kept (the host's JSON with type tags), NaN as NaN;
- a clip or gradient of None: the host's default, as at any add_property; no
  current property beside properties: the host's choice; a line without
  connection flags: one flag per vertex; the label's font: a new default font;
- survey corners: the line numbers as int and the coordinates as float, equal
  to the values given.
At most one part of an example is spoilt, so that most examples are good ones
and a refusal can be told apart from the part that caused it; a good example
must be saved.
"""
import copy
import math
import os
import tempfile

import numpy as np
from hypothesis import event, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from dbtools import saved, stored_rows
from plugins.golabel.label import Label
from plugins.goline.line import Line
from plugins.gopoint.point import Point
from plugins.gosurvey.survey import Survey
from roundtrip import examples, names_one_of, numpy_scalars, odd_arrays, odd_texts, odd_values, writes
from tavra.utils import plotting
from tavra.utils.dbsqlite import DBSQLite

NAME = "it's; --"
CORNERS = {"P1_ILNO": 100, "P1_XLNO": 300, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
           "P2_ILNO": 100, "P2_XLNO": 400, "P2_CRSX": 3500.0, "P2_CRSY": 2000.0,
           "P3_ILNO": 200, "P3_XLNO": 300, "P3_CRSX": 1000.0, "P3_CRSY": 4500.0}


# -- comparing what came back --------------------------------------------------

def same(a, b):
    """Equal values of equal types: arrays by element type, shape and bits,
    NaN equal to NaN, tuples apart from lists, NumPy scalars by their type."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.dtype == b.dtype and
                a.shape == b.shape and (a.dtype.hasobject and all(same(x, y) for x, y in zip(a.flat, b.flat)) or
                                        not a.dtype.hasobject and a.tobytes() == b.tobytes()))
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, (float, np.floating)) and math.isnan(a):
        return math.isnan(b)
    return bool(a == b)


# -- what a caller could hand in -------------------------------------------------

def spoilt(*parts):
    """Which part an example spoils: none in about half of the examples."""
    return st.sampled_from([None] * len(parts) + list(parts))


def good_xyz(n):
    dtypes = st.sampled_from([np.float64, np.float32, np.int32, np.int64, np.float16, np.uint8])
    elements = st.floats(-1e4, 1e4, width=16) | st.just(float("nan"))
    return dtypes.flatmap(lambda t: hnp.arrays(t, (n, 3), elements=elements if np.dtype(t).kind == "f"
                                                 else st.integers(0, 200)))


def good_values(n):
    """A property's data: one value per vertex, of any element type NumPy stores."""
    dtypes = (hnp.integer_dtypes() | hnp.unsigned_integer_dtypes() | hnp.floating_dtypes() |
              hnp.boolean_dtypes() | st.just(np.dtype("U4")))
    return dtypes.flatmap(lambda t: hnp.arrays(t, n))


# (a long double or a complex number has no stored form)
good_scalars = (st.integers(-2 ** 70, 2 ** 70) | st.floats(allow_nan=True) | st.booleans() | st.none() |
                odd_texts() | numpy_scalars(st.integers(-3, 300) | st.floats(-1e6, 1e6)).filter(
                    lambda v: not isinstance(v, (np.longdouble, np.complexfloating))))
# lists, tuples and dictionaries of them: what a style or a gradient holds
good_nested = st.recursive(good_scalars, lambda inner: st.lists(inner, max_size=3) |
                           st.lists(inner, max_size=3).map(tuple) |
                           st.dictionaries(st.text(max_size=3), inner, max_size=3), max_leaves=6)
# what no project database stores
unstorable = st.sampled_from([object(), {1, 2}, b"4", 1j, np.complex64(1j), bytearray(b"x"), range(3)])


def style_of(draw, default, odd):
    """The default style with some values of other kinds; when odd, one value no
    database stores."""
    style = dict(copy.deepcopy(default), **draw(st.dictionaries(st.sampled_from(sorted(default)), good_nested,
                                                                max_size=3)))
    if odd:
        style[draw(st.sampled_from(sorted(default)))] = draw(unstorable)
    return style


good_clip = st.none() | st.tuples(st.floats(-1e3, 1e3), st.floats(-1e3, 1e3)).flatmap(
    lambda c: st.sampled_from([list(c), tuple(c), [np.float32(c[0]), np.float64(c[1])]]))
good_gradient = st.none() | st.builds(
    lambda mode, ticks, kind: {"mode": mode, "ticks": kind(ticks)}, st.sampled_from(["rgb", "hsv"]),
    st.lists(st.tuples(st.floats(0, 1), st.tuples(*[st.integers(0, 255)] * 4)), min_size=2, max_size=3),
    st.sampled_from([list, tuple]))
prop_names = odd_texts() | st.sampled_from(["X", "Y", "depth", "name with blanks"])


def vertex_parts(draw, spoil, with_props=True):
    """(xyz, properties, current property, names): the vertices and properties
    of a point object, the part `spoil` spoilt, and the names its refusal may give."""
    n = draw(st.integers(0, 5))
    xyz = draw(odd_arrays(ndim=2, max_side=5) if spoil == "xyz" else good_xyz(n))
    props = {}
    for i in range(draw(st.integers(0, 3)) if with_props and spoil != "xyz" else 0):
        props[draw(prop_names)] = {"array1d": draw(good_values(n)), "clip": draw(good_clip),
                                   "gradient": draw(good_gradient)}
    names = ["xyz"]
    if spoil == "prop":
        props[draw(st.sampled_from([5, None, b"X", 2.5, ("X",)]))] = {"array1d": draw(good_values(n)),
                                                                     "clip": None, "gradient": None}
        names = ["a property is named by a text"]
    elif spoil in ("array", "clip"):
        name = draw(prop_names)
        record = {"array1d": draw(good_values(n)), "clip": None, "gradient": None}
        if spoil == "array":
            record["array1d"] = draw(odd_arrays(ndim=1, max_side=7) | st.lists(odd_values(), max_size=5))
        else:
            record[draw(st.sampled_from(["clip", "gradient"]))] = draw(unstorable)
        props[name] = record
        names = ["property {!r}".format(name), "prop"]
    cprop = draw(st.sampled_from([None] + sorted(props, key=repr)))
    if spoil == "cprop":
        cprop = draw(unstorable)
        names = ["current_property"]
    return xyz, props, cprop, names


def point_object(cls, xyz, props, cprop, atom_style):
    obj = cls(NAME)
    obj.vertexes["xyz"] = xyz           # as given, None included (set_vertexes would build one)
    for name, record in props.items():
        obj.prop[name] = dict(record)   # as the host's add_property leaves it, but for the colour map
    obj.current_property = cprop
    obj.set_atom_style(atom_style)
    return obj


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


def saved_or_refused(cls, earlier, obj, names, good):
    """Saves obj over the earlier object and commits. Refused: the error names
    one of names and the stored object is the earlier one; returns None.
    Saved: returns a fresh object loaded from the file."""
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, "project.db")
        saved(earlier, fn).close()
        before = stored_rows(fn, NAME)
        db = DBSQLite(file=fn)
        obj.set_database(db, fn)
        try:
            obj.save_to_sqlite()
        except (ValueError, TypeError, OSError) as e:
            db.commit()                         # the host's next commit
            db.close()
            assert not good, "a good object was refused: {}: {}".format(type(e).__name__, e)
            assert names_one_of(e, names), "{}: {!r} names none of {!r}".format(type(e).__name__, str(e), names)
            assert stored_rows(fn, NAME) == before, "refused ({}), but the stored object changed".format(e)
            event("refused")
            return None
        db.commit()
        db.close()
        event("saved")
        back = cls(NAME)
        loading = DBSQLite(file=fn)
        back.load_from_sqlite(loading, save=False)
        loading.close()
        return back


def check_vertices(back, obj):
    assert same(back.vertexes["xyz"], np.asarray(obj.vertexes["xyz"]))


def check_properties(back, obj):
    assert list(back.prop) == list(obj.prop)
    for name, record in obj.prop.items():
        got = back.prop[name]
        assert same(got["array1d"], np.asarray(record["array1d"])), name
        for key in ("clip", "gradient"):
            if record[key] is not None:
                assert same(got[key], record[key]), (name, key)
    # None: the host chooses when loading, as it does at every set_current_property without a name
    if obj.current_property is not None or not obj.prop:
        assert same(back.current_property, obj.current_property)
    assert same(back.atom_style, obj.atom_style)


@writes("gopoint.point.Point.save_to_sqlite")
@examples(80)
@given(data=st.data())
def test_point_save_round_trip_or_refusal(data):
    spoil = data.draw(spoilt("xyz", "prop", "array", "clip", "cprop", "atom_style"))
    xyz, props, cprop, names = vertex_parts(data.draw, spoil)
    if spoil == "atom_style":
        names = ["atom_style"]
    obj = point_object(Point, xyz, props, cprop, style_of(data.draw, plotting.ATOM_STYLE, spoil == "atom_style"))
    back = saved_or_refused(Point, earlier_point(Point), obj, names, spoil is None)
    if back is not None:
        check_vertices(back, obj)
        check_properties(back, obj)


@writes("goline.line.Line.save_to_sqlite")
@examples(60)
@given(data=st.data())
def test_line_save_round_trip_or_refusal(data):
    spoil = data.draw(spoilt("xyz", "array", "clip", "line_style", "connect"))
    xyz, props, cprop, names = vertex_parts(data.draw, spoil)
    if spoil in ("line_style", "connect"):
        names = [spoil]
    obj = point_object(Line, xyz, props, cprop, plotting.ATOM_STYLE)
    obj.set_line_style(style_of(data.draw, plotting.LINE_STYLE, spoil == "line_style"))
    n = len(xyz) if spoil != "xyz" else 0
    if spoil == "connect":
        flags = data.draw(st.sampled_from([[object()], "11", [1, None], np.array([object()] * n)]))
    else:
        flags = data.draw(st.none() | hnp.arrays(st.sampled_from([np.float64, np.int32, np.bool_]), n,
                                                 elements=st.integers(0, 1)))
    if flags is not None:
        obj.set_connect(flags)
    back = saved_or_refused(Line, earlier_point(Line), obj, names, spoil is None)
    if back is not None:
        check_vertices(back, obj)
        check_properties(back, obj)
        assert same(back.line_style, obj.line_style)
        # no flags: one per vertex, as set_connect gives them to a line with vertices
        want = np.ones(len(obj.vertexes["xyz"])) if flags is None else flags
        assert same(back.vertexes["connect"], want)


def label_texts(draw, n, odd):
    """One text per vertex in a list, tuple or object array, texts with line
    ends, NULs and blanks included, or None; when odd, texts that do not fit."""
    texts = draw(st.lists(odd_texts() | st.text(max_size=4), min_size=n, max_size=n))
    if odd:
        return draw(st.sampled_from([texts + ["one more"], texts[:-1] if texts else ["none"],
                                     "".join(texts) or "x", 5, texts[:-1] + [object()] if texts else [b"x"],
                                     set(texts) or {1}]))
    form = draw(st.sampled_from(["list", "tuple", "array", "none"]))
    if form == "tuple":
        return tuple(texts)
    if form == "array":
        return np.array(texts + [None], dtype=object)[:-1]
    return texts if form == "list" else None


@writes("golabel.label.Label.save_to_sqlite")
@examples(60)
@given(data=st.data())
def test_label_save_round_trip_or_refusal(qapp, data):
    spoil = data.draw(spoilt("xyz", "label", "text_style"))
    xyz, _, _, names = vertex_parts(data.draw, spoil, with_props=False)
    if spoil in ("label", "text_style"):
        names = [spoil]
    obj = Label(NAME)
    obj.vertexes["xyz"] = xyz
    obj.set_labels(None if spoil == "xyz" else label_texts(data.draw, len(xyz), spoil == "label"))
    obj.set_text_style(style_of(data.draw, plotting.TEXT_STYLE, spoil == "text_style"))
    back = saved_or_refused(Label, earlier_point(Label), obj, names, spoil is None)
    if back is not None:
        check_vertices(back, obj)
        want = obj.vertexes["label"]
        got = back.vertexes["label"]
        assert (got is None) if want is None else same(list(got), list(want))
        style_back = dict(back.text_style)
        style_back.pop("QFont")                  # a new default font at every load
        assert same(style_back, {k: v for k, v in obj.text_style.items() if k != "QFont"})
        assert back.prop == {} and back.current_property is None


line_numbers = (st.integers(-2 ** 40, 2 ** 40) | st.integers(-2 ** 31, 2 ** 31 - 1).map(np.int32) |
                st.integers(-1000, 1000).map(float) | st.integers(0, 1000).map(np.int16))
coordinates = (st.floats(-1e7, 1e7) | st.integers(-10 ** 7, 10 ** 7) | st.floats(-1e7, 1e7).map(np.float32) |
               st.floats(-1e7, 1e7).map(np.float64))


@st.composite
def corners(draw):
    """(geometry, spoilt keys): the corner dictionary with values of other kinds,
    a few of them odd: fractions, bools, texts, NaN, 2**63, None, ..."""
    geometry = dict(CORNERS)
    for key in draw(st.lists(st.sampled_from(sorted(CORNERS)), max_size=3, unique=True)):
        geometry[key] = draw(line_numbers if key.endswith("NO") else coordinates)
    odd = []
    if draw(st.booleans()):
        key = draw(st.sampled_from(sorted(CORNERS)))
        geometry[key] = draw(odd_values() | st.sampled_from([2 ** 63, -2 ** 63 - 1, 0.5, float("nan")]))
        odd.append(key)
    return geometry, odd


def loadable(geometry):
    """Whether a survey's load takes these corners: each axis spans more than
    one line, and the inline step (P1 to P3) is not parallel to the crossline
    step (P1 to P2), their cross product neither 0 nor NaN. Corners of values
    that are no numbers count as loadable."""
    try:
        g = {k: float(v) for k, v in geometry.items()}
        il_span, xl_span = g["P3_ILNO"] - g["P1_ILNO"], g["P2_XLNO"] - g["P1_XLNO"]
        if il_span == 0 or xl_span == 0:
            return False
        il = ((g["P3_CRSX"] - g["P1_CRSX"]) / il_span, (g["P3_CRSY"] - g["P1_CRSY"]) / il_span)
        xl = ((g["P2_CRSX"] - g["P1_CRSX"]) / xl_span, (g["P2_CRSY"] - g["P1_CRSY"]) / xl_span)
        cross = xl[0] * il[1] - xl[1] * il[0]
        return cross > 0 or cross < 0  # not NaN either
    except (TypeError, ValueError, OverflowError):
        return True


@writes("gosurvey.survey.Survey.save_to_sqlite")
@examples(80)
@given(case=corners())
def test_survey_save_round_trip_or_refusal(case):
    geometry, odd = case
    earlier = Survey(NAME)
    earlier.set_geometry(dict(CORNERS, P1_CRSX=-1.0))
    obj = Survey(NAME)
    obj.set_geometry(geometry)
    # an odd value may still be a good one (a whole float, an int in range): only a refusal must name it;
    # corners the load refuses are refused naming the survey
    good = loadable(geometry)
    back = saved_or_refused(Survey, earlier, obj, odd + ([] if good else [NAME]), good=good and not odd)
    if back is not None:
        for key, value in geometry.items():
            got = back.geometry[key]
            if key.endswith("NO"):
                assert type(got) is int and got == value, key
            else:
                assert type(got) is float and got == float(value), key
