"""The Line object: its style, connection flags, segments and closing, the point
object's edits on a line, and its persistence (calls and real round trips)."""
import logging

import numpy as np
import pytest

import gopoint.point
import plugins.goline.line as lm
from plugins.goline.line import Line
from tavra.utils import envars, plotting
from tavra.utils.dbsqlite import DBSQLite

DELTA = envars.LMT_LST_DELTA
SQUARE = [(-0.5, -0.5), (3.5, -0.5), (3.5, 0.5), (-0.5, 0.5)]


def make_line(xyz, name="L", closed=False, extra=None):
    """A line with the coordinate properties (and ``extra`` ones) and its vertices set."""
    line = Line(name)
    line.line_style["closed"] = closed
    xyz = np.asarray(xyz, dtype=np.float64)
    line.init_property(["X", "Y", "Z"], xyz)
    for prop_name, values in (extra or {}).items():
        line.add_property(prop_name, array=np.asarray(values))
    line.set_vertexes(xyz.copy())
    line.set_xyz_range()
    return line


def along_x(n):
    return np.column_stack([np.arange(n), np.zeros(n), -np.ones(n)]).astype(np.float64)


def zigzag(n):
    return np.column_stack([np.arange(n), np.arange(n) % 2, -np.ones(n)]).astype(np.float64)


# ------------------------------------------------------------------ the object


def test_new_line_is_a_point_with_its_own_style():
    line = Line("a")
    assert isinstance(line, gopoint.point.Point) and Line.__bases__ == (gopoint.point.Point,)
    assert (line.geometry_type, line.NAME, line.prop_array_key) == ("Line", "Point", "array1d")
    assert Line.__doc__ is None
    assert line.line_style == plotting.LINE_STYLE and line.line_style is not plotting.LINE_STYLE
    line.line_style["color"][0] = 99                 # a deep copy: the default stays
    assert plotting.LINE_STYLE["color"][0] != 99 and Line("b").line_style == plotting.LINE_STYLE
    assert set(line.vertexes) == {"xyz", "xyzLST", "xyzLMT"} and line.vertexes["xyz"] is None
    assert line.name == "a" and line.vs2d == {} and line.atom_style is not None


def test_constructor_and_setters_store_and_stamp():
    flags = np.array([1.0, 0.0, 1.0])
    line = Line("a", connect=flags)
    v = line.vertexes
    assert v["connect"] is flags and v["conLMT"] - v["conLST"] == DELTA and "segment" not in v
    line.set_connect(flags, save=False)
    assert v["conLST"] - v["conLMT"] == DELTA
    seg = np.array([[0, 2]])
    line.set_segment(seg, save=False)
    assert v["segment"] is seg and v["segLST"] - v["segLMT"] == DELTA
    line.set_segment(None)
    assert v["segment"].tolist() == [[0, 1]] and v["segLMT"] - v["segLST"] == DELTA


def test_set_connect_none_joins_every_vertex_once_there_are_vertices():
    line = Line("a")
    line.set_connect(None)                           # no vertices yet: the two-flag default
    assert line.vertexes["connect"].tolist() == [1.0, 1.0]
    line.set_vertexes(along_x(5))
    line.set_connect(None)
    assert line.vertexes["connect"].tolist() == [1.0] * 5
    seg = line.make_segment()
    assert seg.dtype == np.int32 and seg.tolist() == [[0, 1], [1, 2], [2, 3], [3, 4]]


@pytest.mark.parametrize("flags, n, pairs", [
    ([1, 0, 1, 1], 4, [[0, 1], [2, 3]]),
    ([1, 0, 1, 0], 4, [[0, 1], [2, 3]]),             # the last flag is never read
    ([0, 0, 0], 3, []),
    ([1.0, np.nan, 0.0], 3, [[0, 1], [1, 2]]),       # NaN is not zero
    ([1], 1, []),
    ([True, False, True, True, True], 5, [[0, 1], [2, 3], [3, 4]]),
])
def test_make_segment_pairs_joined_neighbours(flags, n, pairs):
    line = Line("a", connect=np.array(flags))
    line.set_vertexes(along_x(n))
    seg = line.make_segment()
    assert seg.dtype == np.int32 and seg.tolist() == pairs
    assert seg.shape == ((len(pairs), 2) if pairs else (0,))
    assert "segment" not in line.vertexes


def test_make_segment_errors():
    line = Line("a")
    line.set_vertexes(along_x(4))
    with pytest.raises(KeyError):
        line.make_segment()                          # no connection at all
    line.set_connect(np.array([1.0, 1.0]))           # two flags for four vertices
    with pytest.raises(IndexError):
        line.make_segment()
    with pytest.raises(AttributeError):
        Line("b", connect=np.ones(3)).make_segment()  # no vertices


def test_make_connect_closes_once_and_marks_the_vertices_to_be_saved():
    line = make_line(zigzag(4), closed=True,
                     extra={"V": np.array([5, 6, 7, 8], dtype=np.int16)})
    line.set_vertexes(line.vertexes["xyz"], save=False)   # as if just loaded
    lmt = line.vertexes["xyzLMT"]
    flags = line.make_connect()
    assert flags.dtype.kind == "f" and flags.tolist() == [1.0] * 5
    xyz = line.vertexes["xyz"]
    assert len(xyz) == 5 and xyz[4].tolist() == xyz[0].tolist()
    assert line.prop["V"]["array1d"].tolist() == [5, 6, 7, 8, 5]
    assert line.prop["V"]["array1d"].dtype == np.int16
    assert all(len(r["array1d"]) == 5 for r in line.prop.values())
    assert line.vertexes["xyzLMT"] == lmt and line.vertexes["xyzLST"] == lmt - DELTA
    assert line.make_connect().tolist() == [1.0] * 5 and len(line.vertexes["xyz"]) == 5


@pytest.mark.parametrize("xyz, closed", [
    (along_x(5), False),
    (along_x(2), True),                               # two vertices never close
    (np.vstack([along_x(3), along_x(1)]), True),      # already closed
])
def test_make_connect_leaves_the_line_alone(xyz, closed):
    line = make_line(xyz, closed=closed)
    before, stamps = line.vertexes["xyz"], dict(line.vertexes)
    assert line.make_connect().tolist() == [1.0] * len(xyz)
    assert line.vertexes == stamps and line.vertexes["xyz"] is before
    assert len(line.prop["X"]["array1d"]) == len(xyz)


def test_make_connect_with_nan_in_the_first_vertex_closes_only_once():
    xyz = along_x(4)
    xyz[0, 1] = np.nan
    line = make_line(xyz, closed=True)
    assert len(line.make_connect()) == 5
    assert len(line.make_connect()) == 5 and len(line.vertexes["xyz"]) == 5
    assert len(line.prop["Y"]["array1d"]) == 5


def test_make_connect_needs_vertices():
    line = Line("a")
    line.line_style["closed"] = True
    with pytest.raises(AttributeError):
        line.make_connect()
    assert line.vertexes["xyz"] is None


def test_style_tuple_and_restyle():
    style = dict(plotting.LINE_STYLE, colorRGB=(0, 255, 0), opacity=200, width=3)
    assert Line.get_tuple_line(style) == (3, 0, 255, 0, 200)
    with pytest.raises(ValueError):
        Line.get_tuple_line(dict(style, colorRGB=(0, 255)))
    line, calls = Line("a"), []
    line.update_style_vs = lambda: calls.append("restyle")
    line.set_line_style(style)
    assert line.line_style is style and calls == []
    line.set_line_style(update_plots=True)
    assert line.line_style == plotting.LINE_STYLE and calls == ["restyle"]


# ------------------------------------------------------------------ point edits on a line


def edit_line(flags):
    xyz = along_x(6)
    line = make_line(xyz, extra={"A": np.array([10, 20, 90, 40, 50, 60])})
    line.set_connect(np.array(flags, dtype=np.float64))
    line.set_segment(line.make_segment())
    return line


@pytest.mark.parametrize("edit, kept, flags, pairs", [
    # vertices 4 and 5 lie outside the square: the segment 3-4 goes
    (lambda l: l.fencekeep(SQUARE), [0, 1, 2, 3], [1, 1, 1, 0], [[0, 1], [1, 2], [2, 3]]),
    # vertex 2 dropped: 1 and 3 were never joined
    (lambda l: l.valuetrim("A", 15, 45), [1, 3], [0, 0], []),
    (lambda l: l.valuetrim("A", None, 35), [0, 1], [1, 0], [[0, 1]]),
    (lambda l: l.valuetrim("A", 55, None), [2, 5], [0, 1], []),   # 5 is the last vertex
])
def test_crop_and_clip_trim_connection_and_segments(edit, kept, flags, pairs):
    line = edit_line([1, 1, 1, 1, 1, 1])
    edit(line)
    v = line.vertexes
    assert v["xyz"][:, 0].tolist() == kept
    assert v["connect"].tolist() == flags and v["segment"].tolist() == pairs
    assert v["segment"].dtype == np.int32
    assert v["segment"].tolist() == line.make_segment().tolist()
    assert v["conLMT"] - v["conLST"] == DELTA and v["segLMT"] - v["segLST"] == DELTA


def test_crop_keeps_gaps_and_drops_stale_pairs():
    line = edit_line([1, 0, 1, 1, 0, 1])
    line.set_segment(np.array([[0, 1], [2, 3], [3, 4], [5, 9]], dtype=np.int32))  # 9: no vertex
    line.valuetrim("A", 20, 90)                      # keeps 1..5
    assert line.vertexes["connect"].tolist() == [0, 1, 1, 0, 1]
    assert line.vertexes["segment"].tolist() == [[1, 2], [2, 3]]


def test_failed_crop_changes_no_line_component():
    line = edit_line([1, 1, 1, 1, 1, 1])
    line.prop["A"]["array1d"] = np.arange(3)         # does not match the vertices
    before = dict(line.vertexes)
    with pytest.raises(IndexError):
        line.valuetrim("X", 1, 3)
    assert line.vertexes == before


def test_crop_of_a_line_without_connection():
    line = make_line(along_x(6))
    line.fencekeep(SQUARE)
    assert len(line.vertexes["xyz"]) == 4 and "connect" not in line.vertexes


# ------------------------------------------------------------------ persistence: the calls

TABLES = ["ct_atom_style", "ct_geometry_type", "ct_current_property", "ct_point_vertexes",
          "ct_property_arrays", "ct_properties", "ct_color_gradient_ticks",
          "ct_line_style", "ct_line_connection"]


def test_create_tables_in_order(recording_db):
    line, db = Line("L"), recording_db()
    line.set_database(db)
    line.create_sqlite_tables()
    assert db.calls == [(t, (), {}) for t in TABLES]


@pytest.mark.parametrize("given, flags", [(False, {}), (True, {"to_project": False, "to_object": True})])
def test_save_calls_in_order(recording_db, caplog, given, flags):
    line = make_line(along_x(3), name="L1")
    line.set_connect(line.make_connect())
    own, other = recording_db(), recording_db()
    line.set_database(own, "own.db")
    with caplog.at_level(logging.INFO, logger="tavra"):
        line.save_to_sqlite(other if given else None, **flags)
    target = other if given else own
    assert (own if given else other).calls == [] and line.db_sqlite is own
    kw = {"to_project": flags.get("to_project", True), "to_object": flags.get("to_object", False)}
    assert target.calls == [
        ("save_atom", ("L1", line.atom_style), {}), ("save_geom", ("L1", "Line"), {}),
        ("save_cprop", ("L1", "X"), {}), ("save_vtx", ("L1", line.vertexes), kw),
        ("save_props", ("L1", line.prop, "array1d"), kw),
        ("save_lsty", ("L1", line.line_style), {}), ("save_lcon", ("L1", line.vertexes), kw)]
    assert target.calls[6][1][1] is line.vertexes and target.calls[5][1][1] is line.line_style
    assert caplog.messages == ["Start save object: L1", "Done save object: L1"]


@pytest.mark.parametrize("save", [False, True])
def test_load_calls_order_stamps_and_defaults(recording_db, caplog, save):
    xyz = along_x(4)
    db = recording_db(load_vtx=xyz, load_props=[("V", np.arange(4), None, None)],
                      load_atom=None, load_cprop="V", load_lsty=None, load_lcon=None)
    line = Line("L1")
    line.set_database("old", "old.db")
    with caplog.at_level(logging.INFO, logger="tavra"):
        line.load_from_sqlite(db, save=save)
    assert caplog.messages == ["Start load L1", "Complete load L1"]
    assert [c[0] for c in db.calls] == ["load_vtx", "load_props", "load_atom", "load_cprop",
                                        "load_lsty", "load_lcon"]
    assert all(c[1:] == (("L1",), {}) for c in db.calls)
    assert line.db_sqlite is db and line.db_sqlite_file is None
    v = line.vertexes
    assert v["xyz"] is xyz and "segment" not in v
    # no stored connection: every vertex joined in order, so the line can be drawn
    assert v["connect"].tolist() == [1.0] * 4 and line.make_segment().shape == (3, 2)
    sign = -1 if save else 1
    assert v["conLST"] - v["conLMT"] == sign * DELTA and v["xyzLST"] - v["xyzLMT"] == sign * DELTA
    assert line.line_style == plotting.LINE_STYLE and line.line_style is not plotting.LINE_STYLE
    assert line.current_property == "V"


def test_load_without_database_keeps_the_link_and_the_segment(recording_db):
    style, flags = dict(plotting.LINE_STYLE, width=7), np.array([1.0, 0.0, 1.0])
    db = recording_db(load_vtx=along_x(3), load_props=[], load_lsty=style, load_lcon=flags)
    line = Line("L")
    line.set_database(db, "f.db")
    line.set_segment(np.array([[0, 1]]))
    seg = line.vertexes["segment"]
    line.load_from_sqlite()
    assert line.db_sqlite is db and line.db_sqlite_file == "f.db"
    assert line.line_style is style and line.vertexes["connect"] is flags
    assert line.vertexes["segment"] is seg


def test_failing_reader_stops_the_load(recording_db, caplog):
    class Broken(recording_db):
        def load_lsty(self, name):
            raise RuntimeError("no table")
    db = Broken(load_vtx=along_x(2), load_props=[])
    line = Line("L")
    with caplog.at_level(logging.INFO, logger="tavra"):
        with pytest.raises(RuntimeError, match="no table"):
            line.load_from_sqlite(db)
    assert caplog.messages == ["Start load L"] and "connect" not in line.vertexes


# ------------------------------------------------------------------ persistence: real database


def save_to_file(line, fn, **flags):
    db = DBSQLite(file=fn)
    line.set_database(db, fn)
    line.create_sqlite_tables()
    line.save_to_sqlite(**flags)
    line.commit_sqlite()
    line.close_sqlite()


def load_from_file(name, fn, save=False):
    back = Line(name)
    back.load_from_sqlite(DBSQLite(file=fn), save=save)
    return back


def test_round_trip_through_a_database_file(tmp_path):
    line = make_line(along_x(5), name="it's; DROP TABLE line_style", extra={"V": np.arange(5.0)})
    line.set_connect(np.array([1.0, 1, 0, 1, 1]))
    line.set_segment(line.make_segment())
    line.set_line_style(dict(plotting.LINE_STYLE, width=5, color=(255, 51, 0), closed=True))
    line.set_atom_style(dict(plotting.ATOM_STYLE, size=3))
    line.set_current_property(prop_name="V")
    fn = str(tmp_path / "project.db")
    save_to_file(line, fn)
    back = load_from_file(line.name, fn)
    assert np.array_equal(back.vertexes["xyz"], line.vertexes["xyz"])
    assert back.vertexes["connect"].tolist() == [1, 1, 0, 1, 1]
    assert "segment" not in back.vertexes
    assert back.make_segment().tolist() == line.vertexes["segment"].tolist()
    assert back.line_style == line.line_style and back.line_style["color"] == (255, 51, 0)
    assert back.atom_style == line.atom_style and back.current_property == "V"
    assert list(back.prop) == ["X", "Y", "Z", "V"]
    assert back.prop["V"]["array1d"].tolist() == [0, 1, 2, 3, 4]


def test_closing_a_loaded_line_is_saved_whole(tmp_path):
    fn = str(tmp_path / "project.db")
    save_to_file(make_line(zigzag(4), name="ring"), fn)
    line = load_from_file("ring", fn, save=False)    # as stored in the project
    line.line_style["closed"] = True
    line.set_connect(line.make_connect())
    db = DBSQLite(file=fn)
    line.save_to_sqlite(db)                          # a project save
    db.commit()
    back = load_from_file("ring", fn)
    assert back.n_vertexes == 5 and back.vertexes["connect"].tolist() == [1.0] * 5
    assert all(len(r["array1d"]) == 5 for r in back.prop.values())


def test_a_line_without_connection_saves_and_loads(tmp_path):
    fn = str(tmp_path / "project.db")
    save_to_file(make_line(along_x(3), name="bare"), fn)
    back = load_from_file("bare", fn)
    assert back.vertexes["connect"].tolist() == [1.0] * 3


def test_the_same_line_class_under_both_import_names():
    import goline.line
    assert goline.line.Line.__bases__ == lm.Line.__bases__ == (gopoint.point.Point,)


# ------------------------------------------------------------------ new positions (set_pg3d_lines)


class Visual:
    def __init__(self):
        self.calls = []

    def easy_update(self, **kw):
        self.calls.append(kw)


def with_visuals(line):
    line.vs2d["viewer"], line.vs3d["viewer"] = Visual(), Visual()
    return line.vs2d["viewer"], line.vs3d["viewer"]


def test_new_positions_of_a_closed_line_only_redraw():
    line = make_line(zigzag(3), closed=True)
    line.set_connect(line.make_connect())
    line.set_segment(line.make_segment())
    before = dict(line.vertexes)
    v2, v3 = with_visuals(line)
    line.set_pg3d_lines(pos=zigzag(3))
    assert line.vertexes == before and line.vertexes["xyz"] is before["xyz"]
    assert len(v2.calls) == 1 and v2.calls[0]["data"].shape == (4, 2)
    assert v3.calls[0]["data"] is line.vertexes["xyz"]


def test_new_positions_replace_vertices_properties_and_joins():
    line = make_line(zigzag(3))
    line.set_connect(np.array([1.0, 0.0, 1.0]))
    line.set_segment(line.make_segment())
    v2, v3 = with_visuals(line)
    pos = zigzag(5) * 10
    line.set_pg3d_lines(pos=pos)
    xyz = line.vertexes["xyz"]
    assert xyz.tolist() == pos.tolist() and xyz is not pos
    pos[0, 0] = 99                                     # the caller's array stays the caller's
    assert xyz[0, 0] == 0
    assert line.prop["Y"]["array1d"].tolist() == [0, 10, 0, 10, 0]
    assert line.xyz_range.tolist() == [[0, 0, -10], [40, 10, -10]]
    assert line.vertexes["connect"].tolist() == [1.0] * 5
    assert line.vertexes["segment"].tolist() == [[0, 1], [1, 2], [2, 3], [3, 4]]
    assert line.vertexes["xyzLST"] < line.vertexes["xyzLMT"]
    assert v2.calls[-1]["data"].shape == (5, 2) and v3.calls[-1]["data"] is xyz
    # the same number of vertices elsewhere keeps the joins
    flags = line.vertexes["connect"]
    line.set_pg3d_lines(pos=zigzag(5))
    assert line.vertexes["connect"] is flags and line.vertexes["xyz"].tolist() == zigzag(5).tolist()
