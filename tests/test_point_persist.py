"""Point persistence: the calls made on the project database, and real
round trips through the host's SQLite database."""
import logging
import sqlite3

import numpy as np
import pytest

import plugins.gopoint.point as pm
from plugins.gopoint.point import Point
from tavra.utils import envars
from tavra.utils.dbsqlite import DBSQLite

DELTA = envars.LMT_LST_DELTA
GRAD = {"ticks": [(0, (0, 0, 0, 255)), (1, (9, 9, 9, 255))]}
TABLES = ["ct_atom_style", "ct_geometry_type", "ct_current_property", "ct_point_vertexes",
          "ct_property_arrays", "ct_properties", "ct_color_gradient_ticks"]


def test_create_tables_commit_and_close_call_what_they_name(recording_db):
    p, db = Point("P"), recording_db()
    p.set_database(db, "f.db")
    assert (p.db_sqlite, p.db_sqlite_file) == (db, "f.db")
    p.create_sqlite_tables()
    p.commit_sqlite()
    p.close_sqlite()
    assert [c[0] for c in db.calls] == TABLES + ["commit", "close"]
    assert all(c[1:] == ((), {}) for c in db.calls[:7])
    assert p.db_sqlite is db


@pytest.mark.parametrize("flags", [{}, {"to_object": True}, {"to_project": False}])
def test_save_writes_five_components_in_order(caplog, flags, recording_db):
    p, own, given = Point("P1"), recording_db(), recording_db()
    p.set_vertexes(np.zeros((2, 3)))
    p.set_database(own, "f")
    with caplog.at_level(logging.INFO, logger="tavra"):
        p.save_to_sqlite(given, **flags) if flags else p.save_to_sqlite()
    target = given if flags else own
    other = own if flags else given
    assert other.calls == [] and p.db_sqlite is own
    assert caplog.messages == ["Start save object: P1", "Done save object: P1"]
    kw = {"to_project": flags.get("to_project", True), "to_object": flags.get("to_object", False)}
    assert target.calls == [
        ("save_atom", ("P1", p.atom_style), {}), ("save_geom", ("P1", "Point"), {}),
        ("save_cprop", ("P1", None), {}), ("save_vtx", ("P1", p.vertexes), kw),
        ("save_props", ("P1", p.prop, "array1d"), kw)]
    assert target.calls[3][1][1] is p.vertexes and target.calls[4][1][1] is p.prop
    assert target.calls[0][1][1] is p.atom_style


def test_save_without_database_fails_after_the_start_line(caplog):
    with caplog.at_level(logging.INFO, logger="tavra"):
        with pytest.raises(AttributeError):
            Point("P").save_to_sqlite()
    assert caplog.messages == ["Start save object: P"]


@pytest.mark.parametrize("save", [False, True])
def test_load_order_stamps_and_database_link(caplog, save, recording_db):
    order = []
    xyz = np.array([[1.0, 2, -3], [4, 5, -6]])
    style = dict(pm.ATOM_STYLE, size=9)
    db = recording_db(load_vtx=xyz, load_props=[("A", np.ones(2), [0, 1], GRAD),
                                          ["B", np.zeros(2), None, None]],
                load_atom=style, load_cprop="B")

    class Spy(Point):
        def add_property(self, prop_name, **kw):
            order.append(("add_property", prop_name, kw["save"]))
            Point.add_property(self, prop_name, **kw)

        def set_current_property(self, **kw):
            order.append(("set_current_property", kw))
            Point.set_current_property(self, **kw)

    p = Spy("P1")
    p.set_database("old", "file.db")
    with caplog.at_level(logging.INFO, logger="tavra"):
        p.load_from_sqlite(db, save=save)
    assert caplog.messages == ["Start load object: P1", "Complete load object: P1"]
    assert p.db_sqlite is db and p.db_sqlite_file is None
    assert [c[0] for c in db.calls] == ["load_vtx", "load_props", "load_atom", "load_cprop"]
    assert all(c[1] == ("P1",) for c in db.calls)
    assert p.vertexes["xyz"] is xyz and p.xyz_range.tolist() == [[1, 2, -6], [4, 5, -3]]
    stamps = p.vertexes["xyzLMT"] - p.vertexes["xyzLST"]
    assert stamps == (DELTA if save else -DELTA)
    assert order == [("add_property", "A", save), ("add_property", "B", save),
                     ("set_current_property", {"prop_name": "B"})]
    assert p.prop["A"]["clip"] == [0, 1] and p.prop["A"]["gradient"] is GRAD
    assert p.atom_style is style and p.current_property == "B"


def test_load_keeps_own_database_and_defaults(recording_db):
    db = recording_db(load_vtx=np.zeros((1, 3)), load_props=[], load_atom=None, load_cprop=None)
    p = Point("P")
    p.set_database(db, "F")
    p.load_from_sqlite()
    assert p.db_sqlite is db and p.db_sqlite_file == "F"
    assert p.prop == {} and p.current_property is None and p.atom_style == pm.ATOM_STYLE


def test_load_stops_at_a_bad_property_item(caplog, recording_db):
    db = recording_db(load_vtx=np.zeros((1, 3)),
                load_props=[("A", np.ones(1), None, None), ("B", np.ones(1), None)])
    p = Point("P")
    p.set_database(db)
    before = {k: (v.copy() if isinstance(v, dict) else v) for k, v in vars(p).items()}
    with caplog.at_level(logging.INFO, logger="tavra"):
        with pytest.raises(ValueError, match="not enough values to unpack"):
            p.load_from_sqlite()
    # not half filled: the object is as it was before the load
    assert p.prop == {} and p.vertexes["xyz"] is None and p.xyz_range is None
    assert vars(p).keys() == before.keys()
    assert all(vars(p)[k] == v if not isinstance(v, np.ndarray) else vars(p)[k] is v for k, v in before.items())
    assert caplog.messages == ["Start load object: P"]
    with pytest.raises(AttributeError):
        Point("Q").load_from_sqlite()


# ------------------------------------------------------------------ real database


def make_point(name="P1"):
    p = Point(name)
    rng = np.random.default_rng(1)
    p.init_property(["X", "Y", "Z"], rng.random((5, 3)) * [100, 100, -10])
    p.add_property("I", array=np.arange(5, dtype=np.int16), clip=(1, 3),
                   gradient={"ticks": ((0, (0, 0, 0, 255)), (1.0, [255, 255, 255, 255])),
                             "mode": "rgb", "extra": np.float32(0.5)})
    p.set_axes()
    p.set_vertexes()
    p.set_current_property(prop_name="Y")
    p.set_atom_style(dict(pm.ATOM_STYLE, face_color=(1, 2, 3, 4), size=np.float32(2.5)))
    return p


def saved_file(tmp_path, p):
    fn = str(tmp_path / "project.db")
    db = DBSQLite(file=fn)
    p.set_database(db, fn)
    p.create_sqlite_tables()
    p.save_to_sqlite()
    p.commit_sqlite()
    p.close_sqlite()
    return fn


@pytest.mark.parametrize("save", [False, True])
def test_round_trip_through_a_database_file(tmp_path, save):
    p = make_point("a'); DROP TABLE point_vertexes; --")
    fn = saved_file(tmp_path, p)
    q = Point(p.name)
    q.load_from_sqlite(DBSQLite(file=fn), save=save)
    xyz = q.vertexes["xyz"]
    assert xyz.dtype == np.float32 and np.array_equal(xyz, p.vertexes["xyz"])
    assert (q.vertexes["xyzLMT"] - q.vertexes["xyzLST"]) == (DELTA if save else -DELTA)
    assert list(q.prop) == list(p.prop)
    for name, rec in p.prop.items():
        got = q.prop[name]
        assert got["array1d"].dtype == rec["array1d"].dtype
        np.testing.assert_array_equal(got["array1d"], rec["array1d"])
        assert got["clip"] == rec["clip"] and type(got["clip"]) is type(rec["clip"])
        assert got["gradient"] == rec["gradient"] and got["save"] is save
    grad = q.prop["I"]["gradient"]
    assert list(grad) == ["ticks", "mode", "extra"] and isinstance(grad["ticks"], tuple)
    assert grad["ticks"][1][1] == [255, 255, 255, 255] and grad["extra"].dtype == np.float32
    assert q.atom_style == p.atom_style and q.atom_style["face_color"] == (1, 2, 3, 4)
    assert q.atom_style["size"].dtype == np.float32
    assert q.current_property == "Y"


def test_a_point_cropped_to_no_vertices_loads_back(tmp_path):
    p = make_point()
    p.fencekeep([(-5, -5), (-4, -5), (-4, -4)])  # no vertex inside
    fn = saved_file(tmp_path, p)
    q = Point(p.name)
    q.load_from_sqlite(DBSQLite(file=fn))
    assert q.vertexes["xyz"].shape == (0, 3) and q.xyz_range is None  # no extent
    assert list(q.prop) == ["X", "Y", "Z", "I"]
    assert all(rec["array1d"].shape == (0,) for rec in q.prop.values())
    assert q.current_property == "Y"


def test_a_failed_load_leaves_the_object_as_it_was(tmp_path):
    fn = saved_file(tmp_path, make_point())
    # a property record that the host cannot take fails the load half-way
    con = sqlite3.connect(fn)
    con.execute("UPDATE properties SET clip = '[1]' WHERE prop_name = 'Z'")
    con.commit()
    con.close()
    q = make_point()
    q.add_property("own", array=np.arange(5.0))
    db, prop, vertexes, xyz = q.db_sqlite, q.prop, q.vertexes, q.vertexes["xyz"]
    before = {name: dict(rec) for name, rec in q.prop.items()}
    stamps = dict(q.vertexes)
    with pytest.raises(IndexError):
        q.load_from_sqlite(DBSQLite(file=fn), save=False)
    assert q.db_sqlite is db and q.prop is prop and q.vertexes is vertexes and q.vertexes["xyz"] is xyz
    assert q.vertexes == stamps and list(q.prop) == list(before)
    assert all(q.prop[name] == rec for name, rec in before.items())


def test_loading_a_name_the_database_does_not_hold(tmp_path):
    fn = saved_file(tmp_path, make_point())
    q = Point("nowhere")
    with pytest.raises(KeyError, match="holds no object named 'nowhere'") as err:
        q.load_from_sqlite(DBSQLite(file=fn))
    assert fn in str(err.value)
    assert q.vertexes["xyz"] is None and q.prop == {} and q.db_sqlite is None


def point_tables():
    db = DBSQLite()
    db.ct_point_vertexes()
    db.ct_properties()
    db.ct_property_arrays()
    db.ct_color_gradient_ticks()
    return db


@pytest.mark.parametrize("arr", [
    np.arange(6, dtype=">i4").reshape(2, 3), np.zeros((0, 3), np.float32), np.array([True, False]),
    np.array(["ab", "c"]), np.asfortranarray(np.eye(3)),
], ids=["big-endian", "empty", "bool", "text", "fortran-order"])
def test_stored_arrays_keep_shape_and_dtype(arr):
    db = point_tables()
    db.save_vtx("v", {"xyz": np.ones((4, 3))})  # saved over an earlier record
    db.save_vtx("v", {"xyz": arr})
    back = db.load_vtx("v")
    assert back.dtype == arr.dtype and back.shape == arr.shape
    np.testing.assert_array_equal(back, arr)


def test_missing_or_unnamed_vertex_records():
    db = point_tables()
    assert db.load_vtx("missing") is None and db.load_props("missing") == []
    with pytest.raises(ValueError):
        db.save_vtx(None, {"xyz": np.zeros((1, 3))})


def test_save_props_replaces_the_stored_set_and_targets():
    db = DBSQLite()
    for maker in TABLES:
        getattr(db, maker)()
    rec = {"array1d": np.ones(2), "clip": None, "gradient": None}
    db.save_props("P", {"A": rec, "B": rec}, "array1d")
    db.save_props("P", {"B": rec}, "array1d")
    db.save_props("Q", {"C": rec}, "array1d")
    assert [r[0] for r in db.load_props("P")] == ["B"]
    db.save_props("P", {"D": rec}, "array1d", to_project=False)
    db.save_vtx("P", {"xyz": np.ones((1, 3))}, to_project=False)
    assert [r[0] for r in db.load_props("P")] == ["B"] and db.load_vtx("P") is None
    db.save_props("P", {"D": rec}, "array1d", to_project=False, to_object=True)
    assert [r[0] for r in db.load_props("P")] == ["D"]
    # a record that cannot be stored leaves the stored set alone
    with pytest.raises(ValueError):
        db.save_props("P", {"E": rec, "F": {"array1d": np.array([object()])}}, "array1d")
    assert [r[0] for r in db.load_props("P")] == ["D"]
    assert [r[0] for r in db.load_props("Q")] == ["C"]


@pytest.mark.parametrize("op", ["rename", "remove"])
def test_property_delete_survives_reopen(tmp_path, op):
    p = make_point()
    fn = saved_file(tmp_path, p)
    own = p.db_sqlite
    if op == "rename":
        p.rename_property("X", "I")
        assert list(p.prop) == ["Y", "Z", "I"] and p.current_property == "Y"
    else:
        p.remove_property("X")
        assert list(p.prop) == ["Y", "Z", "I"]
    assert p.db_sqlite is not own and p.db_sqlite.file == fn
    with pytest.raises(sqlite3.ProgrammingError, match="closed"):
        p.db_sqlite.connect.execute("SELECT 1")      # left closed
    stored = [r[0] for r in DBSQLite(file=fn).load_props(p.name)]
    assert stored == ["Y", "Z", "I"]


def test_rename_of_current_property_moves_it_without_the_host(monkeypatch):
    p = make_point()
    p.set_database(DBSQLite(), None)
    p.create_sqlite_tables()
    monkeypatch.setattr(pm, "set_current_property", None)   # must not be called
    p.rename_property("Y", "W")
    assert p.current_property == "W" and list(p.prop)[-1] == "W"
    with pytest.raises(KeyError):
        p.rename_property("missing", "V")
    assert list(p.prop) == ["X", "Z", "I", "W"]


def test_remove_current_property_never_leaves_a_dangling_name(monkeypatch):
    p = make_point()
    db = DBSQLite()
    p.set_database(db)                          # no file: delete goes through db
    p.create_sqlite_tables()
    p.save_to_sqlite()
    db.commit()
    seen = []

    def stubborn(dob, prop_name=None):
        seen.append(("Y" in dob.prop))
        dob.current_property = prop_name or "Y"   # keeps choosing the removed one
    monkeypatch.setattr(pm, "set_current_property", stubborn)
    p.remove_property("Y")
    assert seen == [True, False] and p.current_property is None
    assert [r[0] for r in db.load_props("P1")] == ["X", "Z", "I"]
    # as with a file: the object is left holding a new database object, closed
    assert p.db_sqlite is not db and isinstance(p.db_sqlite, DBSQLite)
    with pytest.raises(sqlite3.ProgrammingError, match="closed"):
        p.db_sqlite.connect.execute("SELECT 1")


def test_remove_without_file_joins_pending_writes():
    p = make_point()
    db = DBSQLite()
    p.set_database(db)
    p.create_sqlite_tables()
    p.save_to_sqlite()                          # not committed by anyone yet
    p.remove_property("Z")
    assert db.connect.in_transaction            # the host's writes stay the host's to commit
    assert [r[0] for r in db.load_props("P1")] == ["X", "Y", "I"]


def test_rename_and_remove_without_database_link():
    p = make_point()
    with pytest.raises(AttributeError):
        p.rename_property("X", "N")
    assert list(p.prop)[-1] == "N" and p.db_sqlite is None
    with pytest.raises(AttributeError):
        p.remove_property("Y")
    assert "Y" in p.prop


def test_open_sqlite_makes_a_new_database_over_the_file(tmp_path):
    p = Point("P")
    with pytest.raises(AttributeError):
        p.open_sqlite()
    fn = str(tmp_path / "x.db")
    d = DBSQLite(file=fn)
    p.set_database(d, fn)
    p.open_sqlite()
    assert p.db_sqlite is not d and isinstance(p.db_sqlite, DBSQLite) and p.db_sqlite.file == fn


@pytest.mark.parametrize("value", [
    np.float64(1.5), np.str_("ab"), np.int8(-3), (1, [2, (3,)]), {1: "a", (2, 3): None},
    {"__tuple__": [1]}, {"a": np.arange(3.0)}, None, True, "naïve",
])
def test_stored_values_come_back_with_their_types(value):
    back = DBSQLite.from_json(DBSQLite.to_json(value))
    assert repr(back) == repr(value) and type(back) is type(value)
    if isinstance(value, dict):
        assert [type(v) for v in back.values()] == [type(v) for v in value.values()]


# NumPy dates and time spans of every unit, NaT of a unit among them
TIMES = [np.datetime64("2020-01-02T03:04:05.123456789", "ns"), np.datetime64(5, "ps"), np.datetime64(-7, "fs"),
         np.datetime64(9, "as"), np.datetime64("2020-01-02"), np.datetime64(7, "10s"), np.datetime64("NaT"),
         np.datetime64("NaT", "ns"), np.timedelta64(5, "ns"), np.timedelta64(-3), np.timedelta64(5, "D"),
         np.timedelta64(2, "us"), np.timedelta64("NaT", "ps")]


def same_time(a, b):
    """The same kind, unit and count (NaT of its unit included)."""
    return type(a) is type(b) and a.dtype == b.dtype and a.view("i8") == b.view("i8")


@pytest.mark.parametrize("value", TIMES, ids=["{} {}".format(v.dtype, v) for v in TIMES])
def test_dates_and_time_spans_come_back_with_their_unit(value):
    back = DBSQLite.from_json(DBSQLite.to_json(value))
    assert same_time(back, value)


# What databases stored before still loads as it did; a date below the
# microsecond, stored as its bare count, did not load and does now.
@pytest.mark.parametrize("stored, value", [
    ('{"__npscalar__": ["<m8[ns]", 5]}', np.timedelta64(5)),
    ('{"__npscalar__": ["<M8[ns]", null]}', np.datetime64("NaT")),
    ('{"__npscalar__": ["<m8", 3]}', np.timedelta64(3)),
    ('{"__npscalar__": ["<M8[ns]", 1577934245123456789]}', np.datetime64("2020-01-02T03:04:05.123456789", "ns")),
    ('{"__npscalar__": ["<f4", 1.5]}', np.float32(1.5)),
])
def test_values_stored_earlier_load_as_they_did(stored, value):
    assert same_time(DBSQLite.from_json(stored), value) if value.dtype.kind in "mM" else \
        repr(DBSQLite.from_json(stored)) == repr(value)


def same_masked(a, b):
    """The same masked array: its class, data, mask, fill value and hardness."""
    return (type(a) is type(b) and a.dtype == b.dtype and np.array_equal(a.data, b.data) and
            (np.ma.getmask(a) is np.ma.nomask) == (np.ma.getmask(b) is np.ma.nomask) and
            np.array_equal(np.ma.getmaskarray(a), np.ma.getmaskarray(b)) and a.fill_value == b.fill_value and
            a.hardmask == b.hardmask)


# A masked array comes back masked: the value under its mask is no value of it
@pytest.mark.parametrize("value", [
    np.ma.array([1.0, 2.0], mask=[False, True]), np.ma.array([3, 4], fill_value=-9, hard_mask=True),
    np.ma.array(["a", "bc"], mask=[True, False]), np.ma.array(np.arange(4.0).reshape(2, 2), mask=np.eye(2)),
], ids=["floats", "no-mask", "texts", "2-d"])
def test_a_masked_array_keeps_its_mask(value):
    back = DBSQLite.from_json(DBSQLite.to_json({"x": value}))["x"]
    assert same_masked(back, value)
    assert same_masked(DBSQLite.blob_to_array(DBSQLite.array_to_blob(value)), value)
    assert DBSQLite.from_json(DBSQLite.to_json([1, np.ma.masked])) == [1, np.ma.masked]
    assert DBSQLite.from_json(DBSQLite.to_json(np.ma.masked)) is np.ma.masked


def test_masked_data_clips_and_labels_are_saved_and_loaded_back(qapp, tmp_path):
    from plugins.golabel.label import Label
    p = make_point()
    p.add_property("M", array=np.ma.array(np.arange(5.0), mask=[0, 1, 0, 0, 1]),
                   clip=np.ma.array([0.0, 4.0], mask=[False, False]))
    p.atom_style["size"] = [2, np.ma.masked]
    q = Point(p.name)
    q.load_from_sqlite(DBSQLite(file=saved_file(tmp_path, p)))
    assert same_masked(q.prop["M"]["array1d"], p.prop["M"]["array1d"])
    assert same_masked(q.prop["M"]["clip"], p.prop["M"]["clip"]) and q.atom_style["size"] == [2, np.ma.masked]
    label = Label("L")
    label.set_vertexes(np.zeros((3, 3)))
    label.set_labels(np.ma.array(["a", "b", "c"], mask=[False, True, False]))
    label.set_text_style()
    (tmp_path / "labels").mkdir()
    back = Label("L")
    back.load_from_sqlite(DBSQLite(file=saved_file(tmp_path / "labels", label)))
    assert back.vertexes["label"] == ["a", np.ma.masked, "c"]


# An array of a class whose load would make another is refused, where it
# would come back as a plain array; a memory map is the array it maps
def test_an_array_of_another_class_is_refused_naming_it(tmp_path):
    for value, shown in [(np.matrix([[1, 2]]), "matrix"), (np.rec.array([(1, 2.0)]), "recarray")]:
        with pytest.raises(TypeError, match=r"\({} of dtype .*\) at \['x'\] would not load back as given: it would "
                                            r"come back as .* \(ndarray of dtype".format(shown)):
            DBSQLite.to_json({"x": value})
    mapped = np.memmap(str(tmp_path / "m"), np.float32, "w+", shape=3)
    mapped[:] = [1, 2, 3]
    back = DBSQLite.blob_to_array(DBSQLite.array_to_blob(mapped))
    assert type(back) is np.ndarray and back.tolist() == [1, 2, 3]


def test_a_clip_of_dates_is_saved_and_loaded_back(tmp_path):
    p = make_point()
    days = np.array(["2020-01-01", "2020-01-02", "2020-01-05", "2020-02-01", "2021-01-01"], "M8[D]")
    p.add_property("when", array=days, clip=[days[0], np.datetime64("2021-01-01T00:00:00.000000001", "ns")])
    p.add_property("late", array=np.arange(5.0), clip=(np.timedelta64(1, "ps"), np.timedelta64("NaT", "as")))
    q = Point(p.name)
    q.load_from_sqlite(DBSQLite(file=saved_file(tmp_path, p)))
    for name in ("when", "late"):
        got, want = q.prop[name]["clip"], p.prop[name]["clip"]
        assert type(got) is type(want) and all(same_time(a, b) for a, b in zip(got, want))
    assert q.prop["when"]["array1d"].dtype == days.dtype

