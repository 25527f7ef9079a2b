"""A data object's save to the project database is one unit: refused, it
leaves the stored object as it was, also after the host's next commit; saved,
it waits for the host's commit like every other write. Each case runs through
the host's database on a real SQLite file."""
import re
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from dbtools import saved, stored_rows as stored
from plugins.golabel.label import Label
from plugins.goline.line import Line
from plugins.gopoint.point import Point
from plugins.gosurvey.survey import Survey
from tavra.utils.dbsqlite import DBSQLite

CORNERS = {"P1_ILNO": 100, "P1_XLNO": 300, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
           "P2_ILNO": 100, "P2_XLNO": 400, "P2_CRSX": 3500.0, "P2_CRSY": 2000.0,
           "P3_ILNO": 200, "P3_XLNO": 300, "P3_CRSX": 1000.0, "P3_CRSY": 4500.0}


def with_vertices(obj, n):
    xyz = np.arange(3.0 * n).reshape(n, 3)
    obj.set_vertexes(xyz)
    if not isinstance(obj, Label):
        obj.add_property("X", array=xyz[:, 0].copy())
    return obj


def point(name):
    return with_vertices(Point(name), 5)


def line(name):
    obj = with_vertices(Line(name), 5)
    obj.set_connect(obj.make_connect())
    return obj


def label(name):
    obj = with_vertices(Label(name), 5)
    obj.set_labels(["a", "b", "c", "d", "e"])
    obj.set_text_style()
    return obj


def survey(name):
    obj = Survey(name)
    obj.set_geometry(dict(CORNERS))
    return obj


def fewer_vertices(obj):
    """Three vertices, each component in step with them."""
    with_vertices(obj, 3)
    if isinstance(obj, Line):
        obj.set_connect(obj.make_connect())
    if isinstance(obj, Label):
        obj.set_labels(["x", "y", "z"])


# Each case: the object, and what makes its save fail once the writers before
# the last one have written (the host refusing a value it cannot store).
def refused_clip(obj):
    fewer_vertices(obj)
    # a clip its colour map takes, but no number the database stores
    obj.prop["X"]["clip"] = [np.longdouble(0), np.longdouble(1)]


def refused_connection(obj):
    fewer_vertices(obj)
    obj.set_connect(np.array([object()] * 3))


def refused_style(obj):
    fewer_vertices(obj)
    obj.text_style["angle"] = object()


def refused_corners(obj):
    obj.geometry_type = "changed"
    obj.geometry = dict(CORNERS, P1_CRSX=1.5)


class CornersLost(DBSQLite):
    """A database whose survey writer fails once it has written (a full disk)."""

    def save_sgmt(self, name, dict_sgmt):
        super().save_sgmt(name, dict_sgmt)
        raise OSError(28, "No space left on device")


CASES = {
    "point": (Point, point, refused_clip, DBSQLite, TypeError, "Point 'it': prop not saved"),
    "line": (Line, line, refused_connection, DBSQLite, ValueError, "Line 'it': connect not saved"),
    "label": (Label, label, refused_style, DBSQLite, TypeError, "Label 'it': text_style not saved"),
    "survey": (Survey, survey, refused_corners, CornersLost, OSError, "No space left"),
}


@pytest.mark.parametrize("kind", sorted(CASES))
def test_a_refused_save_leaves_the_stored_object_after_the_next_commit(qapp, tmp_path, kind):
    cls, make, spoil, db_class, error, message = CASES[kind]
    fn = str(tmp_path / "project.db")
    obj = make("it")
    saved(obj, fn)
    earlier = stored(fn, "it")
    assert any(earlier.values())
    obj.set_database(db_class(file=fn), fn)
    spoil(obj)
    with pytest.raises(error, match=message):
        obj.save_to_sqlite()
    obj.commit_sqlite()
    assert stored(fn, "it") == earlier
    back = cls("it")
    back.load_from_sqlite(DBSQLite(file=fn))
    if kind == "survey":
        assert back.geometry == CORNERS
    else:
        assert back.vertexes["xyz"].shape == (5, 3)
        assert all(len(r["array1d"]) == 5 for r in back.prop.values())


def test_the_faulty_point_of_the_report(tmp_path):
    # three vertices, a five-value property and a clip the host cannot store
    fn = str(tmp_path / "project.db")
    p = point("P")
    saved(p, fn)
    earlier = stored(fn, "P")
    p.set_vertexes(np.zeros((3, 3)))
    p.prop["X"]["clip"] = object()
    with pytest.raises(ValueError, match="Point 'P': property 'X' holds 5 values for 3 vertices"):
        p.save_to_sqlite()
    p.commit_sqlite()
    assert stored(fn, "P") == earlier
    q = Point("P")
    q.load_from_sqlite(DBSQLite(file=fn))
    assert q.vertexes["xyz"].shape == (5, 3) and q.prop["X"]["array1d"].tolist() == [0, 3, 6, 9, 12]


def test_the_hosts_own_writes_stay_pending_and_a_save_commits_nothing(tmp_path):
    fn = str(tmp_path / "project.db")
    db = DBSQLite(file=fn)
    a, b = point("A"), point("B")
    for obj in (a, b):
        obj.set_database(db, fn)
    a.create_sqlite_tables()
    db.commit()
    a.save_to_sqlite()                      # the host's, not committed yet
    refused_clip(b)
    with pytest.raises(TypeError):
        b.save_to_sqlite()
    assert db.connect.in_transaction        # a's writes wait for the host
    assert stored(fn, "A")["point_vertexes"] == []
    db.commit()
    assert len(stored(fn, "A")["point_vertexes"]) == 1 and stored(fn, "B")["point_vertexes"] == []
    # a save that was not refused is not committed either: closed unsaved, it is gone
    c = point("C")
    c.set_database(db, fn)
    c.save_to_sqlite()
    assert db.connect.in_transaction
    c.close_sqlite()
    assert stored(fn, "C")["point_vertexes"] == []


def test_a_connection_without_transactions_keeps_each_save_whole(tmp_path):
    # isolation_level None: every statement is its own transaction, so the
    # savepoint makes the whole save one
    fn = str(tmp_path / "project.db")
    db = DBSQLite(file=fn)
    db.connect.isolation_level = None
    p = point("P")
    p.set_database(db, fn)
    p.create_sqlite_tables()
    p.save_to_sqlite()
    assert not db.connect.in_transaction
    earlier = stored(fn, "P")
    assert len(earlier["point_vertexes"]) == 1
    refused_clip(p)
    with pytest.raises(TypeError):
        p.save_to_sqlite()
    assert not db.connect.in_transaction and stored(fn, "P") == earlier


@pytest.mark.parametrize("change, error, message", [
    (lambda o: o.vertexes.update(xyz=None), ValueError, "no vertices to save"),
    (lambda o: o.set_vertexes(np.zeros((5, 2))), ValueError, r"xyz must be an \(n, 3\) array"),
    (lambda o: o.set_vertexes(np.zeros((5, 3), complex)), TypeError, "xyz must hold real numbers"),
    (lambda o: o.set_vertexes(np.array([["a", "b", "c"]] * 5)), TypeError, "xyz must hold real numbers"),
    (lambda o: o.prop["X"].update(array1d=np.zeros((5, 1))), ValueError, "property 'X' must hold one value"),
    (lambda o: o.prop["X"].update(array1d=np.zeros(4)), ValueError, "property 'X' holds 4 values for 5"),
    (lambda o: o.prop.update({7: dict(o.prop["X"])}), TypeError, "a property is named by a text, not int"),
    (lambda o: o.prop.update({"a\udcffb": dict(o.prop["X"])}), UnicodeEncodeError,
     r"surrogates not allowed \(in Point 'it': property 'a\\udcffb'\)$"),
    # refused by the host's writer, which names the property
    (lambda o: o.prop["X"].update(array1d=np.array([object()] * 5)), ValueError,
     "^Point 'it': prop not saved: property 'X': Object arrays cannot be saved"),
    (lambda o: o.vertexes.update(label="abcde"), TypeError, "label must be a list or array"),
    (lambda o: o.vertexes.update(label=["a"] * 4), ValueError, "label holds 4 texts for 5 vertices"),
    (lambda o: o.vertexes.update(label=np.array([["a"]] * 5)), ValueError, "label must be a one-dimensional"),
    # the rows of an object are keyed by its name, a text
    (lambda o: setattr(o, "name", ("a", 1)), TypeError,
     r"^Point \('a', 1\): a data object is named by a text, not tuple$"),
], ids=["no-xyz", "xy-only", "complex-xyz", "text-xyz", "2d-property", "short-property", "unnamed-property",
        "surrogate-in-property-name", "object-property", "text-as-labels", "too-few-labels", "2d-labels", "tuple-name"])
def test_what_would_not_load_back_is_refused_before_anything_is_written(qapp, tmp_path, change, error, message):
    kind = Label if "label" in message else Point
    obj = label("it") if kind is Label else point("it")
    fn = str(tmp_path / "project.db")
    db = saved(obj, fn)
    earlier = stored(fn, "it")
    change(obj)
    with pytest.raises(error, match=message):
        obj.save_to_sqlite()
    assert not db.connect.in_transaction
    db.commit()
    assert stored(fn, "it") == earlier



# a structured NumPy scalar: stored as the list of its fields, which no load
# makes a scalar of again
STRUCTURED = np.zeros(1, "i4,f8")[0]


@pytest.mark.parametrize("make, part, where, change", [
    (point, "atom_style", r"\['size'\]", lambda o: o.atom_style.update(size=STRUCTURED)),
    (line, "line_style", r"\['width'\]\[1\]", lambda o: o.line_style.update(width=[1, STRUCTURED])),
    (label, "text_style", r"\['angle'\]", lambda o: o.text_style.update(angle=STRUCTURED)),
    (label, "label", r"\[2\]", lambda o: o.set_labels(["a", "b", STRUCTURED, "d", "e"])),
], ids=["point-style", "line-style", "label-style", "label-texts"])
def test_a_value_its_load_would_not_give_back_is_refused_and_the_stored_object_loads(
        qapp, tmp_path, make, part, where, change):
    fn = str(tmp_path / "project.db")
    obj = make("it")
    db = saved(obj, fn)
    earlier = stored(fn, "it")
    change(obj)
    with pytest.raises(TypeError, match=r"^{} 'it': {} not saved: \(0, 0\.\) \(void of dtype .*\) at {} would not "
                                        "load back".format(type(obj).__name__, part, where)):
        obj.save_to_sqlite()
    assert not db.connect.in_transaction
    db.commit()
    assert stored(fn, "it") == earlier
    back = type(obj)("it")
    back.load_from_sqlite(DBSQLite(file=fn))
    assert back.vertexes["xyz"].shape == (5, 3)


# values JSON holds no form of, each refused naming where it lies in what was
# saved, as a value that would not load back is
UNKEPT = {
    "float128": (lambda: np.longdouble(1), r"1\.0 \(float128 of dtype float128\)"),
    "complex": (lambda: 1j, r"1j \(complex\)"),
    "numpy-complex": (lambda: np.complex64(2), r"\(2\+0j\) \(complex64 of dtype complex64\)"),
    "bytes": (lambda: b"x", r"b'x' \(bytes\)"),
    "pandas-NA": (lambda: pd.NA, r"<NA> \(NAType\)"),
    "pandas-Timestamp": (lambda: pd.Timestamp("2020-01-02"), r"Timestamp\('2020-01-02 00:00:00'\) \(Timestamp\)"),
    "pandas-Series": (lambda: pd.Series([1, 2]), r".* \(Series of dtype int64\)"),
}
PLACES = {
    "point-style": (point, "atom_style", r"\['size'\]\[1\]", lambda o, v: o.atom_style.update(size=[1, v])),
    "line-style": (line, "line_style", r"\['width'\]", lambda o, v: o.line_style.update(width=v)),
    "label-style": (label, "text_style", r"\['angle'\]\['k'\]\[0\]",
                    lambda o, v: o.text_style.update(angle={"k": (v,)})),
    "label-texts": (label, "label", r"\[2\]", lambda o, v: o.set_labels(["a", "b", v, "d", "e"])),
    "dictionary-key": (point, "atom_style", r"\['size'\]\[.*\]", lambda o, v: o.atom_style.update(size={v: 1})),
}


@pytest.mark.parametrize("place, value", [(p, v) for p in sorted(PLACES) for v in sorted(UNKEPT)
                                          if not (p == "dictionary-key" and v == "pandas-Series")])   # no key
def test_a_value_the_database_holds_no_form_of_is_refused_naming_where(qapp, tmp_path, place, value):
    make, part, where, change = PLACES[place]
    made, shown = UNKEPT[value]
    fn = str(tmp_path / "project.db")
    obj = make("it")
    db = saved(obj, fn)
    earlier = stored(fn, "it")
    change(obj, made())
    with pytest.raises(TypeError) as e:
        obj.save_to_sqlite()
    assert re.match(r"^{} 'it': {} not saved: {} at {} cannot be stored: ".format(
        type(obj).__name__, part, shown, where), str(e.value), re.S), str(e.value)
    assert not db.connect.in_transaction
    db.commit()
    assert stored(fn, "it") == earlier


@pytest.mark.parametrize("make", [point, line, label, survey], ids=["point", "line", "label", "survey"])
def test_an_object_named_with_a_lone_surrogate_is_refused_naming_it(qapp, tmp_path, make):
    fn = str(tmp_path / "project.db")
    db = saved(make("it"), fn)
    before = stored(fn, "it")
    obj = make("a\udcffb")
    obj.set_database(db, fn)
    with pytest.raises(UnicodeEncodeError, match=r"surrogates not allowed \(in {} 'a\\udcffb'\)$".format(
            type(obj).__name__)):
        obj.save_to_sqlite()
    assert not db.connect.in_transaction
    db.commit()
    assert stored(fn, "it") == before
    tables = [t for (t,) in db.connect.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    assert not [t for t in tables if db.connect.execute("SELECT name FROM {} WHERE name != 'it'".format(t)).fetchall()]

@pytest.mark.parametrize("key, value, error, message", [
    ("P1_ILNO", 100.5, ValueError, "P1_ILNO = 100.5 is not a whole number"),
    ("P3_ILNO", 2 ** 63, ValueError, "P3_ILNO = 9223372036854775808 does not fit"),
    ("P1_XLNO", True, TypeError, "P1_XLNO must be a whole number, not bool"),
    ("P3_XLNO", np.bool_(True), TypeError, "P3_XLNO must be a whole number, not bool"),
    ("P2_XLNO", "400", TypeError, "P2_XLNO must be a whole number, not str"),
    ("P1_CRSX", float("nan"), ValueError, "P1_CRSX = nan is not a finite number"),
    ("P2_CRSY", float("inf"), ValueError, "P2_CRSY = inf is not a finite number"),
    ("P3_CRSX", "1000.0", TypeError, "P3_CRSX must be a real number, not str"),
    ("P3_CRSY", np.bool_(True), TypeError, "P3_CRSY must be a real number, not bool"),
    pytest.param("P1_CRSX", 10 ** 400, ValueError, "^Survey 'S': P1_CRSX = 10+ is beyond the range of a float$",
                 id="P1_CRSX-10**400"),
    # a negative zero, which SQLite keeps as 0.0; a line number as the number it is
    ("P2_CRSY", -0.0, ValueError, "^Survey 'S': P2_CRSY = -0.0 is a negative zero, which the database keeps as 0.0"),
    ("P3_CRSX", np.float32(-0.0), ValueError, "P3_CRSX = -0.0 is a negative zero"),
    pytest.param("P2_XLNO", Fraction(4 * 10 ** 18 + 1, 10 ** 16), ValueError,
                 r"^Survey 'S': P2_XLNO = Fraction\(4000000000000000001, 10000000000000000\) is not a whole number$",
                 id="P2_XLNO-fraction"),
    # corners the survey's own load refuses
    ("P2_CRSX", 1000.0, ValueError, r"^Survey 'S': IL is parallel to XL\.$"),
    ("P3_ILNO", 100, ValueError, "^Survey 'S': P1 and P3 have the same inline number"),
])
def test_survey_corners_that_would_not_come_back_are_refused(tmp_path, key, value, error, message):
    fn = str(tmp_path / "project.db")
    s = survey("S")
    db = saved(s, fn)
    earlier = stored(fn, "S")
    s.geometry[key] = value
    with pytest.raises(error, match=message):
        s.save_to_sqlite()
    assert not db.connect.in_transaction and stored(fn, "S") == earlier


def test_survey_corners_as_numpy_values_and_whole_floats_are_saved(tmp_path):
    fn = str(tmp_path / "project.db")
    s = survey("S")
    s.geometry.update(P1_ILNO=np.int16(100), P3_ILNO=200.0, P1_CRSX=np.float32(1000.5), P2_CRSX=3500)
    saved(s, fn)
    back = Survey("S")
    back.load_from_sqlite(DBSQLite(file=fn))
    assert back.geometry == dict(CORNERS, P1_CRSX=1000.5)


class CommitsItself(DBSQLite):
    """A database whose kind writer (one of the first) and survey writer (the
    last of a survey) commit what was written so far."""

    def save_geom(self, name, geometry_type):
        super().save_geom(name, geometry_type)
        self.connect.commit()

    def save_sgmt(self, name, dict_sgmt):
        super().save_sgmt(name, dict_sgmt)
        self.connect.commit()


@pytest.mark.parametrize("make", [point, survey], ids=["then-more", "last"])
def test_a_writer_that_commits_ends_the_unit_without_an_error(tmp_path, make):
    fn = str(tmp_path / "project.db")
    obj = make("it")
    saved(obj, fn, CommitsItself).close()
    assert all(stored(fn, "it")[t] for t in ("geometry_type", "point_vertexes" if make is point else "survey_geometry"))
