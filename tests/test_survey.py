"""Survey geometry object, its outline plot, persistence and the grid conversions."""
import logging
import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from plugins.gosurvey import survey as survey_mod
from plugins.gosurvey.survey import Survey
from tavra.utils import convert_grid
from tavra.utils.dbsqlite import DBSQLite
from tavra.utils.envars import COORDINATE_PROPERTY_NAMES, SURVEY_BOX_LABEL, SURVEY_BOX_LINE

BINNING_KEYS = ["x_origin", "y_origin", "azimuth_iline", "ilno_min", "ilno_max", "il_amnt",
                "il_dist", "azimuth_xline", "xlno_min", "xlno_max", "xl_amnt", "xl_dist",
                "x_filend", "y_filend", "x_fxlend", "y_fxlend", "x_lilend", "y_lilend"]
DERIVED = ("step", "azimuth", "thumb", "binning")


def corners():
    """Inlines 100..200 step north 25, crosslines 300..400 step east 25."""
    return {"P1_ILNO": 100, "P1_XLNO": 300, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
            "P2_ILNO": 100, "P2_XLNO": 400, "P2_CRSX": 3500.0, "P2_CRSY": 2000.0,
            "P3_ILNO": 200, "P3_XLNO": 300, "P3_CRSX": 1000.0, "P3_CRSY": 4500.0}


@pytest.fixture
def thumb_log(caplog):
    caplog.set_level(logging.INFO, logger="tavra")
    return lambda: [r.getMessage() for r in caplog.records if r.name == "tavra"]


@pytest.fixture
def ready():
    s = Survey("S1")
    s.set_geometry(corners())
    s.initialize()
    return s


def fake_step(monkeypatch, result):
    monkeypatch.setattr(survey_mod, "get_step", lambda g: result)


# ------------------------------------------------------------------ object

def test_new_survey_holds_name_type_and_nothing_else():
    s = Survey("survey_from_segy")
    assert s.name == "survey_from_segy"
    assert s.geometry_type == "Survey" and "geometry_type" in vars(s)
    assert s.db_sqlite is None
    for attr in ("geometry", "db_sqlite_file") + DERIVED:
        assert not hasattr(s, attr)
    s.name = 42
    assert s.name == 42 and Survey().name is None
    g = corners()
    s.set_geometry(g)
    assert s.geometry is g
    import gosurvey.survey as short
    from tavra.gosurvey.survey import Survey as host_survey
    assert host_survey is Survey and short.Survey("x").geometry_type == "Survey"


def test_initialize_derives_everything(thumb_log):
    s = Survey("S1")
    s.set_geometry(corners())
    s.initialize()
    assert s.step == {"iline": (0.0, 25.0), "xline": (25.0, 0.0)}
    assert s.azimuth == {"iline": 0.0, "xline": 90.0}
    assert s.thumb == "up"
    assert thumb_log() == ["Survey thumb = 625.0"]
    b = s.binning
    assert list(b) == BINNING_KEYS
    assert b == {"x_origin": 1000.0, "y_origin": 2000.0, "azimuth_iline": 0.0, "ilno_min": 100,
                 "ilno_max": 200, "il_amnt": 101.0, "il_dist": 25.0, "azimuth_xline": 90.0,
                 "xlno_min": 300, "xlno_max": 400, "xl_amnt": 101.0, "xl_dist": 25.0,
                 "x_filend": 3500.0, "y_filend": 2000.0, "x_fxlend": 1000.0, "y_fxlend": 4500.0,
                 "x_lilend": 3500.0, "y_lilend": 4500.0}
    assert type(b["il_amnt"]) is float and type(b["ilno_min"]) is int


@pytest.mark.parametrize("steps,azimuth,thumb,log", [
    ((0.0, 25.0, 25.0, 0.0), {"iline": 0.0, "xline": 90.0}, "up", "625.0"),
    ((0.0, -25.0, 25.0, 0.0), {"iline": 0.0, "xline": -90.0}, "down", "-625.0"),
    ((0.0, 25.0, -25.0, 0.0), {"iline": 180.0, "xline": 90.0}, "down", "-625.0"),
    ((3.0, 4.0, -4.0, 3.0), {"iline": math.degrees(math.atan2(3, -4)),
                             "xline": math.degrees(math.atan2(4, 3))}, "down", "-25.0"),
])
def test_azimuth_and_thumb_follow_the_steps(monkeypatch, thumb_log, steps, azimuth, thumb, log):
    fake_step(monkeypatch, steps)
    s = Survey("S")
    s.set_geometry(corners())
    s.initialize()
    assert s.step == {"iline": steps[:2], "xline": steps[2:]}
    assert s.azimuth == pytest.approx(azimuth)
    assert s.azimuth["iline"] == s.binning["azimuth_iline"]
    assert s.thumb == thumb
    assert s.binning["il_dist"] == s.binning["xl_dist"] == pytest.approx(math.hypot(*steps[:2]))
    assert thumb_log() == ["Survey thumb = " + log]


@pytest.mark.parametrize("ilno,amount", [((100, 200), 101.0), ((100, 100), 1.0), ((200, 100), -99.0)])
def test_amount_divides_the_span_by_one(monkeypatch, ilno, amount):
    fake_step(monkeypatch, (0.0, 25.0, 25.0, 0.0))  # a single inline has no step of its own
    g = corners()
    g["P1_ILNO"], g["P3_ILNO"] = ilno
    s = Survey()
    s.set_geometry(g)
    s.initialize()
    assert s.binning["il_amnt"] == amount and type(s.binning["il_amnt"]) is float


@pytest.mark.parametrize("case", ["parallel", "zero", "missing_key", "short_step", "long_step"])
def test_failed_initialize_changes_nothing(monkeypatch, thumb_log, ready, case):
    g = corners()
    if case == "missing_key":
        del g["P3_CRSY"]
        fake_step(monkeypatch, (0.0, -10.0, 10.0, 0.0))
        exc, msg = KeyError, "P3_CRSY"
    elif case in ("parallel", "zero"):
        fake_step(monkeypatch, (10.0, 10.0, 20.0, 20.0) if case == "parallel" else (0.0, 0.0, 1.0, 0.0))
        exc, msg = ValueError, "IL is parallel to XL."
    else:
        fake_step(monkeypatch, (1.0, 2.0, 3.0) if case == "short_step" else (1.0, 2.0, 3.0, 4.0, 5.0))
        exc, msg = ValueError, "values to unpack"

    fresh = Survey("fresh")
    fresh.set_geometry(g)
    with pytest.raises(exc, match=msg):
        fresh.initialize()
    assert not any(hasattr(fresh, a) for a in DERIVED)

    before = {a: getattr(ready, a) for a in DERIVED}
    ready.set_geometry(g)
    with pytest.raises(exc, match=msg):
        ready.initialize()
    assert all(getattr(ready, a) is before[a] for a in DERIVED)
    if case == "parallel":
        assert thumb_log()[-1] == "Survey thumb = 0.0"


@pytest.mark.parametrize("key", ["P1_CRSX", "P3_ILNO"])
def test_initialize_names_a_corner_beyond_a_float(ready, key):
    before = {a: getattr(ready, a) for a in DERIVED}
    ready.set_geometry(dict(corners(), **{key: 10 ** 400}))
    with pytest.raises(ValueError, match="^Survey 'S1': {} = 10+ is beyond the range of a float$".format(key)):
        ready.initialize()
    assert all(getattr(ready, a) is before[a] for a in DERIVED)


# A corner that is no real number fails the arithmetic that mixes it with
# floats: refused naming the survey and the key, as its save refuses it.
@pytest.mark.parametrize("key,value,kind", [("P1_ILNO", Decimal("100"), "Decimal"), ("P2_CRSX", "3500", "str"),
                                            ("P3_XLNO", None, "NoneType")])
def test_initialize_names_a_corner_that_is_no_real_number(ready, key, value, kind):
    before = {a: getattr(ready, a) for a in DERIVED}
    ready.set_geometry(dict(corners(), **{key: value}))
    with pytest.raises(TypeError, match="^Survey 'S1': {} must be a real number, not {}: ".format(key, kind)):
        ready.initialize()
    assert all(getattr(ready, a) is before[a] for a in DERIVED)


def test_initialize_without_geometry_raises():
    with pytest.raises(AttributeError):
        Survey().initialize()


def test_reinitialize_makes_new_objects(ready):
    old_binning, old_step = ready.binning, ready.step
    ready.geometry["P3_ILNO"] = 300  # the caller's dictionary, read at the next initialize
    assert ready.binning["ilno_max"] == 200
    ready.initialize()
    assert ready.binning is not old_binning and ready.step is not old_step
    assert old_binning["ilno_max"] == 200 and ready.binning["ilno_max"] == 300


def test_values_keep_the_types_they_came_with():
    # The SEG-Y reader hands NumPy integers for line numbers and coordinates.
    g = {k: np.int64(v) for k, v in corners().items()}
    s = Survey("survey_from_segy")
    s.set_geometry(g)
    s.initialize()
    assert s.thumb == "up" and s.binning["x_origin"] is g["P1_CRSX"]
    assert s.binning["il_amnt"] == 101.0 and s.binning["x_lilend"] == 3500


# ------------------------------------------------------------------ outline plot

def test_make_plot_hands_the_tables_to_the_makers(ready, monkeypatch):
    calls = []
    monkeypatch.setattr(survey_mod, "init_line", lambda *a: calls.append(("line",) + a) or "L")
    monkeypatch.setattr(survey_mod, "init_label", lambda *a: calls.append(("label",) + a) or "B")
    assert ready.make_plot() == ("L", "B")
    (k1, name1, outline), (k2, name2, labels) = calls
    assert (k1, name1, k2, name2) == ("line", SURVEY_BOX_LINE, "label", SURVEY_BOX_LABEL)
    assert list(outline.columns) == COORDINATE_PROPERTY_NAMES
    assert outline.to_numpy().tolist() == [[1000.0, 2000.0, 0.0], [3500.0, 2000.0, 0.0],
                                           [3500.0, 4500.0, 0.0], [1000.0, 4500.0, 0.0]]
    assert list(labels.columns) == COORDINATE_PROPERTY_NAMES + ["Label"]
    assert labels.to_numpy().tolist() == [
        ["2250.0", "2000.0", "0.0", "IL = 100"], ["2250.0", "4500.0", "0.0", "IL = 200"],
        ["1000.0", "3250.0", "0.0", "XL = 300"], ["3500.0", "3250.0", "0.0", "XL = 400"],
        ["1000.0", "2000.0", "0.0", "Origin"]]
    assert COORDINATE_PROPERTY_NAMES == ["X", "Y", "Z"]  # the host constant is left alone


def test_make_plot_with_the_host_makers(ready):
    line, label = ready.make_plot()
    assert line.name == SURVEY_BOX_LINE and label.name == SURVEY_BOX_LABEL
    assert line.vertexes["xyz"].shape == (4, 3)
    assert label.geometry_type == "Label" and label.vertexes["label"][-1] == "Origin"
    assert label.vertexes["xyz"][0].tolist() == [2250.0, 2000.0, 0.0]


def test_make_plot_needs_an_initialized_survey(monkeypatch):
    monkeypatch.setattr(survey_mod, "init_line", lambda *a: pytest.fail("maker called"))
    s = Survey()
    s.set_geometry(corners())
    with pytest.raises(AttributeError):
        s.make_plot()


# ------------------------------------------------------------------ persistence

def test_save_calls_the_database_in_order_and_commits_on_request(thumb_log, recording_db):
    s = Survey("S1")
    g = corners()
    s.set_geometry(g)
    db = recording_db()
    s.set_database(db, "project.db")
    assert s.db_sqlite is db and s.db_sqlite_file == "project.db"
    s.create_sqlite_tables()
    s.save_to_sqlite()
    assert db.calls == [("ct_geometry_type", (), {}), ("ct_survey_geometry", (), {}),
                        ("save_geom", ("S1", "Survey"), {}), ("save_sgmt", ("S1", g), {})]
    assert db.calls[-1][1][1] is g
    assert thumb_log() == ["Saving object: S1"]
    s.commit_sqlite()
    s.close_sqlite()
    assert db.calls[-2:] == [("commit",), ("close",)]


@pytest.mark.parametrize("save", [True, False])
def test_load_given_a_database_attaches_it_without_file(thumb_log, save, recording_db):
    g = corners()
    db = recording_db(load_sgmt=g)
    s = Survey("S1")
    s.set_database(recording_db(), "other.db")
    s.load_from_sqlite(db, save=save)
    assert s.db_sqlite is db and s.db_sqlite_file is None
    assert s.geometry is g and s.binning["il_amnt"] == 101.0
    assert db.calls == [("load_sgmt", ("S1",), {})]
    assert thumb_log() == ["Start load S1", "Survey thumb = 625.0", "Complete load S1"]


def test_load_without_argument_uses_the_attached_database(recording_db):
    db = recording_db(load_sgmt=corners())
    s = Survey("S1")
    s.set_database(db, "project.db")
    s.load_from_sqlite()
    assert s.db_sqlite is db and s.db_sqlite_file == "project.db" and s.thumb == "up"


@pytest.mark.parametrize("op", ["create_sqlite_tables", "save_to_sqlite", "load_from_sqlite",
                                "commit_sqlite", "close_sqlite"])
def test_detached_survey_raises_attribute_error(ready, op):
    with pytest.raises(AttributeError):
        getattr(ready, op)()


def test_save_and_load_through_a_database_file(tmp_path, ready):
    fn = str(tmp_path / "project.db")
    ready.geometry["P1_CRSX"] = 1000.123456789012  # stored exactly, not rounded
    ready.geometry["P2_CRSX"] = 3500.123456789012
    ready.initialize()
    db = DBSQLite(file=fn)
    ready.set_database(db, fn)
    ready.create_sqlite_tables()
    ready.save_to_sqlite()
    ready.commit_sqlite()
    ready.close_sqlite()

    again = Survey("S1")
    again.load_from_sqlite(DBSQLite(file=fn))
    assert again.db_sqlite_file is None
    assert again.geometry == ready.geometry
    assert [type(again.geometry[k]) for k in sorted(again.geometry)] == \
        [type(ready.geometry[k]) for k in sorted(ready.geometry)]
    for attr in DERIVED:
        assert getattr(again, attr) == getattr(ready, attr)
    assert list(again.binning) == BINNING_KEYS


# The database keeps a corner's X and Y as 64-bit floats: one that no such
# float holds exactly would load as another, so the save refuses it naming
# the survey and the key; one that a float holds is saved, however given.
@pytest.mark.parametrize("key,value,says", [
    ("P1_CRSX", 2 ** 60 + 1, "P1_CRSX = 1152921504606846977 is no 64-bit float, which the database keeps a "
                             "coordinate as: it would load as 1.152921504606847e+18"),
    ("P2_CRSY", np.longdouble(500000) + np.longdouble(2) ** -40, "P2_CRSY = 500000.0000000000009 is no 64-bit float"),
    ("P3_CRSX", Fraction(1, 3), "P3_CRSX = Fraction(1, 3) is no 64-bit float"),
    ("P1_ILNO", np.ma.array(100, mask=True), "P1_ILNO is masked: it holds no value"),
])
def test_save_refuses_a_corner_the_database_would_load_as_another(tmp_path, ready, key, value, says):
    fn = str(tmp_path / "project.db")
    ready.set_database(DBSQLite(file=fn), fn)
    ready.create_sqlite_tables()
    ready.geometry[key] = value
    with pytest.raises(ValueError) as e:
        ready.save_to_sqlite()
    assert str(e.value).startswith("Survey 'S1': " + says)
    ready.geometry.update(P1_CRSX=2 ** 60, P2_CRSY=np.longdouble(500000.5), P3_CRSX=Fraction(1, 4), P1_ILNO=100)
    ready.save_to_sqlite()
    ready.commit_sqlite()
    again = Survey("S1")
    again.load_from_sqlite(DBSQLite(file=fn))
    assert again.geometry == ready.geometry


def test_database_saves_numpy_values_and_refuses_fractional_line_numbers(tmp_path):
    db = DBSQLite(file=str(tmp_path / "p.db"))
    db.ct_survey_geometry()
    g = {k: (np.int64(v) if k.endswith("NO") else np.float64(v)) for k, v in corners().items()}
    db.save_sgmt("S1", g)
    g["P1_CRSX"] = np.float64(1.5)
    db.save_sgmt("S1", g)  # saving again replaces the record
    back = db.load_sgmt("S1")
    assert back == dict(corners(), P1_CRSX=1.5)
    assert type(back["P1_ILNO"]) is int and type(back["P1_CRSX"]) is float
    bad = dict(corners(), P3_ILNO=200.5)
    with pytest.raises(ValueError, match="P3_ILNO"):
        db.save_sgmt("S2", bad)
    with pytest.raises(KeyError):
        db.load_sgmt("S2")
    # a name is a value, never part of the statement
    db.save_sgmt("x'); DROP TABLE survey_geometry; --", corners())
    assert db.load_sgmt("x'); DROP TABLE survey_geometry; --") == corners()


def test_failed_load_leaves_geometry_and_derived_values(tmp_path, ready):
    db = DBSQLite(file=str(tmp_path / "p.db"))
    db.ct_survey_geometry()
    before = ready.geometry, ready.binning
    with pytest.raises(KeyError):
        ready.load_from_sqlite(db)
    assert (ready.geometry, ready.binning) == before


# ------------------------------------------------------------------ grid conversions

def rotated():
    """A survey turned by 30 degrees, with unequal bin sizes."""
    a = math.radians(30.0)
    il = np.array([math.cos(a), math.sin(a)]) * 12.5
    xl = np.array([math.sin(a), -math.cos(a)]) * 25.0
    p1 = np.array([500000.0, 6000000.0])
    p2, p3 = p1 + 80 * xl, p1 + 60 * il
    return {"P1_ILNO": 1000, "P1_XLNO": 20, "P1_CRSX": p1[0], "P1_CRSY": p1[1],
            "P2_ILNO": 1000, "P2_XLNO": 100, "P2_CRSX": p2[0], "P2_CRSY": p2[1],
            "P3_ILNO": 1060, "P3_XLNO": 20, "P3_CRSX": p3[0], "P3_CRSY": p3[1]}


def test_get_step_ln2xy_and_xy2ln_are_one_affine_map():
    g = rotated()
    s = Survey("rot")
    s.set_geometry(g)
    s.initialize()
    ildx, ildy, xldx, xldy = convert_grid.get_step(g)
    assert (ildx, ildy) == pytest.approx((12.5 * math.cos(math.radians(30)), 6.25))
    assert (xldx, xldy) == pytest.approx((12.5, -25 * math.cos(math.radians(30))))
    assert s.thumb == "up"
    ln = np.array([[1000, 20], [1000, 100], [1060, 20], [1060, 100], [1031, 57]])
    xy = convert_grid.ln2xy(ln, g, s.step)
    np.testing.assert_allclose(xy[:3], [[g["P1_CRSX"], g["P1_CRSY"]], [g["P2_CRSX"], g["P2_CRSY"]],
                                        [g["P3_CRSX"], g["P3_CRSY"]]], rtol=0, atol=1e-6)
    xyz = np.column_stack([xy, np.full(len(xy), -100.0)])
    back = convert_grid.xy2ln(xyz, survey=s)
    assert back.dtype == np.int64 and back.tolist() == ln.tolist()
    # a point a little off a trace still finds it
    nudged = xy + np.array([3.0, -2.0])
    assert convert_grid.xy2ln(nudged, survey=s).tolist() == ln.tolist()


@pytest.mark.parametrize("change,msg", [({"P3_ILNO": 100}, "inline"), ({"P2_XLNO": 300}, "crossline")])
def test_get_step_refuses_a_single_line(change, msg):
    with pytest.raises(ValueError, match=msg):
        convert_grid.get_step(dict(corners(), **change))


@pytest.mark.parametrize("xyz", [None, np.zeros(3), np.array([[np.nan, 0.0, 0.0]])])
def test_xy2ln_refuses_what_has_no_line_number(ready, xyz):
    with pytest.raises(ValueError):
        convert_grid.xy2ln(xyz, survey=ready)
