"""Label object: texts and their stamps, the text style, the Text visuals and
what the point edits do to them, and persistence."""
import copy
import logging

import numpy as np
import pandas as pd
import pytest
from qtpy.QtGui import QColor, QFont
from vispy.scene.visuals import Text

from dbtools import saved
import gopoint.point as gpm
import plugins.golabel.label as lm
from plugins.golabel.label import Label
from tavra.utils import envars, plotting
from tavra.utils.dbsqlite import DBSQLite

DELTA = envars.LMT_LST_DELTA
XYZ = np.array([[0.0, 0, -1], [1, 1, -2], [2, 2, -3], [3, 3, -4], [4, 4, -5]])
TEXTS = ["a", "b", "c", "d", "e"]


@pytest.fixture
def log(qapp):
    """Five labels on a diagonal, default style and font."""
    lab = Label("L")
    lab.set_vertexes(XYZ.copy())
    lab.set_labels(list(TEXTS))
    lab.set_text_style()
    lab.set_font()
    return lab


def style(**changes):
    return dict(copy.deepcopy(plotting.TEXT_STYLE), **changes)


# ------------------------------------------------------------------ object

def test_new_label():
    lab = Label("a")
    v = lab.vertexes
    assert isinstance(lab, gpm.Point) and lab.name == "a"
    assert v["xyz"] is None and v["label"] is None and v["labelLST"] <= v["labelLMT"]
    assert list(v) == ["xyz", "xyzLST", "xyzLMT", "label", "labelLST", "labelLMT"]
    assert lab.text_style is None and lab.vs2d == {} and lab.vs3d == {}
    assert (lab.geometry_type, lab.NAME, lab.prop_array_key) == ("Label", "Point", "array1d")
    assert lab.atom_style == gpm.ATOM_STYLE and lab.prop == {}


def test_default_style_is_a_fresh_deep_copy_and_a_given_one_is_kept():
    lab = Label("a")
    lab.set_text_style()
    first = lab.text_style
    lab.set_text_style()
    second = lab.text_style
    assert first == second == plotting.TEXT_STYLE and first is not second
    first["color"][0] = 99
    first["anchor"][1] = 0.0
    assert second["color"][0] == 0 and plotting.TEXT_STYLE["color"][0] == 0
    assert plotting.TEXT_STYLE["anchor"] == [0.5, 0.5]   # two fractions, not words
    given = style()
    lab.set_text_style(given)
    given["angle"] = 30.0
    assert lab.text_style is given and lab.prepare_text_style()[2] == 30.0


@pytest.mark.parametrize("save, offset", [(True, -DELTA), (False, DELTA)])
def test_set_labels_keeps_the_sequence_and_stamps_it(save, offset):
    lab = Label("a")
    texts = np.array(["x", "y"])
    lab.set_labels(texts, save=save)
    v = lab.vertexes
    assert v["label"] is texts and v["labelLST"] - v["labelLMT"] == offset
    assert v["xyz"] is None   # no length check against the vertices


@pytest.mark.parametrize("anchor, words", [
    ((0.25, 0.75), ("center", "center")), ((0.0, 0.5), ("left", "center")),
    ((1.0, 0.5), ("right", "center")), ((0.2499, 0.5), ("left", "center")),
    ((0.7501, 0.1), ("right", "bottom")), ((0.5, 0.9), ("center", "top")),
    (np.array([0.1, 0.5], np.float32), ("left", "center")),
])
def test_anchor_words(anchor, words):
    lab = Label("a")
    lab.set_text_style(style(anchor=anchor))
    assert lab.prepare_text_style()[3:] == words


@pytest.mark.parametrize("color, drawn", [
    ((255, 51, 0), [1.0, 0.2, 0.0]), ((255, 0, 0, 255), [1.0, 0.0, 0.0, 1.0]),
    ([0, 0, 255, 128], [0.0, 0.0, 1.0, 128 / 255.0]),
])
def test_prepared_colour_size_and_angle(color, drawn):
    lab = Label("a")
    lab.set_text_style(style(color=color, opacity=7, font_size=20, angle=45))
    assert lab.prepare_text_style() == (drawn, 20, 45, "center", "center")


def test_style_that_cannot_be_prepared():
    lab = Label("a")
    with pytest.raises(ValueError, match="no text style"):
        lab.prepare_text_style()
    with pytest.raises(ValueError, match="no text style"):
        lab.set_font()
    broken = style()
    del broken["anchor"]
    lab.set_text_style(broken)
    with pytest.raises(KeyError, match="anchor"):
        lab.prepare_text_style()


def test_set_font_stores_a_given_font_and_leaves_the_rest(qapp):
    lab = Label("a")
    lab.set_text_style()
    before = {k: v for k, v in lab.text_style.items() if k != "QFont"}
    font = QFont("Serif", 30)
    lab.set_font(font)
    assert lab.text_style["QFont"] is font
    lab.set_font()
    new = lab.text_style["QFont"]
    assert new is not font and isinstance(new, QFont)
    assert {k: v for k, v in lab.text_style.items() if k != "QFont"} == before


@pytest.mark.parametrize("stored, size, family, points", [
    ("DejaVu Serif,9", 17, "DejaVu Serif", 17),        # the style's size wins
    ("DejaVu Serif,9", 0, "DejaVu Serif", 9),          # no usable size: the stored one
    ("DejaVu Serif,9", np.datetime64("NaT"), "DejaVu Serif", 9),  # no number: a stored style still loads
    (None, 15, None, 15),
])
def test_default_font_is_built_from_stored_family_and_size(qapp, stored, size, family, points):
    lab = Label("a")
    lab.set_text_style(style(QFont=stored, font_size=size))
    lab.set_font()
    font = lab.text_style["QFont"]
    assert font.pointSize() == points
    if family:
        assert font.family() == family


def test_a_pixel_sized_font_gets_the_style_size_back(qapp):
    # a font sized in pixels reports no point size (-1): the texts would vanish
    pixel = QFont("DejaVu Sans")
    pixel.setPixelSize(20)
    assert pixel.pointSize() == -1
    lab = Label("a")
    lab.set_text_style(style(QFont=pixel, font_size=14))
    lab.set_font()
    assert lab.text_style["QFont"].pointSize() == 14
    assert lab.text_style["QFont"].family() == "DejaVu Sans"


# ------------------------------------------------------------------ visuals

def test_visuals_2d_and_3d(log):
    log.set_text_style(style(color=(255, 0, 0, 255), font_size=20, angle=30, anchor=(0.1, 0.5)))
    log.make_vs3d()
    log.make_vs2d("map")
    v3, v2 = log.vs3d["viewer"], log.vs2d["map"]
    assert list(log.vs3d) == ["viewer"] and list(log.vs2d) == ["map"]
    for vis in (v3, v2):
        assert isinstance(vis, Text) and vis.host_dob is log and vis.interactive is True
        assert not hasattr(vis, "queryable_in_3d") and not hasattr(vis, "easy_update")
        assert vis.text == TEXTS and vis.anchors == ("left", "center")
        assert vis.font_size == 20 and vis.rotation == pytest.approx(30)
        assert vis.color.rgba.tolist() == [[1.0, 0.0, 0.0, 1.0]]
    np.testing.assert_allclose(v3.pos, XYZ)
    np.testing.assert_allclose(v2.pos, np.c_[XYZ[:, :2], np.zeros(5)])
    with pytest.raises(AttributeError, match="unfreeze"):
        v3.some_new_attribute = 1   # frozen again
    log.make_vs3d()
    assert log.vs3d["viewer"] is not v3 and len(log.vs3d) == 1


def test_unknown_dimension_is_logged_and_raised(log, caplog):
    with caplog.at_level(logging.ERROR, logger="tavra"):
        with pytest.raises(ValueError, match="Unknown dimension"):
            log.make_text_visual(dim=4)
    assert caplog.messages == ["Unknown dimension"]
    with pytest.raises(AttributeError):
        Label("empty").make_text_visual()   # no vertices


def test_style_update_restyles_every_visual_and_setters_touch_none(log):
    log.make_vs2d()
    log.make_vs3d()
    visuals = [log.vs2d["viewer"], log.vs3d["viewer"]]
    log.set_text_style(style(color=(255, 51, 0), font_size=30))   # update_plots false
    log.set_labels(["v"] * 5)
    log.set_font(QFont("Serif", 40))
    for vis in visuals:
        assert vis.color.rgba.tolist() == [[0.0, 0.0, 0.0, 1.0]] and vis.font_size == 12
        assert vis.text == TEXTS
    log.set_text_style(style(color=(255, 51, 0), font_size=30, angle=90, anchor=[0, 1]),
                       update_plots=True)
    for vis in visuals:
        np.testing.assert_allclose(vis.color.rgba, [[1.0, 0.2, 0.0, 1.0]])
        assert vis.font_size == 30 and vis.rotation == pytest.approx(90)
        assert vis.anchors == ("left", "top") and vis.text == TEXTS
    bare = Label("bare")   # no visual: nothing to restyle
    bare.set_text_style()
    bare.update_style_vs()


def test_translation_moves_the_texts_of_both_visuals(log):
    log.make_vs2d()
    log.make_vs3d()
    log.translate_xyz(x=10, z=-1)
    moved = XYZ + [10, 0, -1]
    np.testing.assert_allclose(log.vs3d["viewer"].pos, moved)
    np.testing.assert_allclose(log.vs2d["viewer"].pos[:, :2], moved[:, :2])
    log.flip_depth()
    np.testing.assert_allclose(log.vs3d["viewer"].pos[:, 2], -moved[:, 2])
    assert log.vs3d["viewer"].text == TEXTS and log.vs3d["viewer"].font_size == 12


@pytest.mark.parametrize("as_array", [False, True])
@pytest.mark.parametrize("edit", ["fencekeep", "valuetrim"])
def test_crop_and_clip_keep_the_texts_of_the_kept_vertices(log, as_array, edit):
    if as_array:
        log.set_labels(np.array(TEXTS, dtype=object))
    log.init_property(["X", "Y", "Z"], XYZ)
    log.make_vs2d()
    log.make_vs3d()
    if edit == "fencekeep":
        # an L-shaped fence around (1, 1) and (3, 3), leaving (2, 2) out
        log.fencekeep([(0.5, 0.5), (3.5, 0.5), (3.5, 3.5), (2.5, 3.5), (2.5, 1.5), (0.5, 1.5)])
    else:
        log.add_property("A", array=np.array([0.0, 5, 0, 5, 0]))
        log.valuetrim("A", vmin=1)
    kept = log.vertexes["label"]
    assert list(kept) == ["b", "d"] and isinstance(kept, np.ndarray) == as_array
    v = log.vertexes
    assert v["labelLMT"] - v["labelLST"] == DELTA   # to be saved
    np.testing.assert_array_equal(v["xyz"], XYZ[[1, 3]])
    assert list(log.vs3d["viewer"].text) == ["b", "d"]
    assert list(log.vs2d["viewer"].text) == ["b", "d"]
    np.testing.assert_allclose(log.vs3d["viewer"].pos, XYZ[[1, 3]])


def test_crop_to_nothing_leaves_visuals_without_texts(log):
    log.make_vs3d()
    log.fencekeep([(100, 100), (101, 100), (101, 101)])
    assert log.n_vertexes == 0 and list(log.vertexes["label"]) == []
    assert len(log.vs3d["viewer"].text) == 0
    log.make_vs2d()
    assert len(log.vs2d["viewer"].text) == 0


def test_texts_that_cannot_follow_a_crop_stop_it_before_anything_is_trimmed(log):
    log.set_labels(["a", "b"])   # fewer texts than vertices
    with pytest.raises(IndexError):
        log.fencekeep([(-1, -1), (5, -1), (5, 5), (-1, 5)])
    assert log.n_vertexes == 5 and log.vertexes["label"] == ["a", "b"]


def test_marker_updates_reach_texts_as_positions_only(log):
    log.make_vs3d()
    log.init_property(["X", "Y", "Z"], XYZ)
    log.set_current_property(prop_name="Z")
    log.update_plots_by_prop()   # marker colours: nothing to draw on texts
    assert log.vs3d["viewer"].color.rgba.tolist() == [[0.0, 0.0, 0.0, 1.0]]
    log.update_vs3d(pos=XYZ[:2], size=3)
    assert log.vs3d["viewer"].text == TEXTS and len(log.vs3d["viewer"].pos) == 2
    with pytest.raises(TypeError, match="width"):
        log.update_vs3d(pos=XYZ, width=2)
    assert len(log.vs3d["viewer"].pos) == 2


RENDER = """
import numpy as np
from qtpy.QtWidgets import QApplication
from vispy import app, scene
app.use_app("pyqt5")
qapp = QApplication([])
from plugins.golabel.label import Label
from tavra.utils.plotting import TEXT_STYLE
lab = Label("L")
lab.set_vertexes(np.array([[1.0, 1, 0], [3, 3, 0]]))
lab.set_labels(["W", "W"])
lab.set_text_style(dict(TEXT_STYLE, color=[255, 0, 0, 255], font_size=40))
lab.set_font()
lab.make_vs2d()
canvas = scene.SceneCanvas(size=(200, 200), bgcolor="white", show=False)
view = canvas.central_widget.add_view()
view.camera = scene.PanZoomCamera(rect=(0, 0, 4, 4))
view.add(lab.vs2d["viewer"])

def red():
    img = canvas.render()
    return int(np.sum((img[..., 0] > 200) & (img[..., 1] < 80) & (img[..., 2] < 80)))
drawn = red()
lab.translate_xyz(x=100)           # out of sight
moved = red()
lab.translate_xyz(x=-100)
lab.set_text_style(dict(lab.text_style, color=[255, 0, 0, 0]), update_plots=True)
print(drawn, moved, red())
"""


def test_texts_are_drawn_move_and_follow_the_style(glrun):
    out = glrun(RENDER).stdout.split()
    drawn, moved, transparent = map(int, out[-3:])
    assert drawn > 50 and moved == 0 and transparent == 0


# ------------------------------------------------------------------ persistence

TABLES = ["ct_geometry_type", "ct_point_vertexes", "ct_text_labels", "ct_text_style"]


def test_create_tables(recording_db):
    lab, db = Label("L"), recording_db()
    lab.set_database(db, "f")
    lab.create_sqlite_tables()
    assert db.calls == [(t, (), {}) for t in TABLES]


@pytest.mark.parametrize("flags", [{}, {"to_project": False, "to_object": True}])
def test_save_writes_four_components_in_order(log, caplog, flags, recording_db):
    own, given = recording_db(), recording_db()
    log.set_database(own, "f")
    with caplog.at_level(logging.INFO, logger="tavra"):
        log.save_to_sqlite(given, **flags) if flags else log.save_to_sqlite()
    target, other = (given, own) if flags else (own, given)
    assert other.calls == [] and log.db_sqlite is own and log.db_sqlite_file == "f"
    assert caplog.messages == ["Start save object: L", "Done save object: L"]
    kw = {"to_project": flags.get("to_project", True), "to_object": flags.get("to_object", False)}
    assert target.calls == [
        ("save_geom", ("L", "Label"), {}), ("save_vtx", ("L", log.vertexes), kw),
        ("save_lbl", ("L", log.vertexes), kw), ("save_tsty", ("L", log.text_style), {})]
    assert target.calls[2][1][1] is log.vertexes and target.calls[3][1][1] is log.text_style


@pytest.mark.parametrize("save", [False, True])
def test_load_order_stamps_and_database_link(qapp, caplog, save, recording_db):
    xyz, texts, stored = np.ones((2, 3)), ["p", "q"], style(QFont="Serif,9", font_size=11)
    db = recording_db(load_vtx=xyz, load_lbl=texts, load_tsty=stored)
    lab = Label("L")
    lab.set_database("old", "file.db")
    with caplog.at_level(logging.INFO, logger="tavra"):
        lab.load_from_sqlite(db, save=save)
    assert caplog.messages == ["Start load L", "Complete load L"]
    assert lab.db_sqlite is db and lab.db_sqlite_file is None
    assert db.calls == [("load_vtx", ("L",), {}), ("load_lbl", ("L",), {}),
                        ("load_tsty", ("L",), {})]
    v = lab.vertexes
    assert v["xyz"] is xyz and v["label"] is texts and lab.text_style is stored
    offset = DELTA if save else -DELTA
    assert v["xyzLMT"] - v["xyzLST"] == offset and v["labelLMT"] - v["labelLST"] == offset
    assert isinstance(stored["QFont"], QFont) and stored["QFont"].pointSize() == 11
    assert lab.prop == {} and lab.current_property is None and lab.atom_style == gpm.ATOM_STYLE


def test_load_with_no_stored_style_and_a_failing_reader(qapp, caplog, recording_db):
    db = recording_db(load_vtx=np.ones((1, 3)), load_lbl=["p"], load_tsty=None)
    lab = Label("L")
    lab.set_database(db, "F")
    lab.load_from_sqlite()
    assert lab.db_sqlite_file == "F"
    assert {k: v for k, v in lab.text_style.items() if k != "QFont"} == \
        {k: v for k, v in plotting.TEXT_STYLE.items() if k != "QFont"}
    assert lab.text_style["QFont"].pointSize() == plotting.TEXT_STYLE["font_size"]

    class Broken(recording_db):
        def load_lbl(self, name):
            raise OSError("disk")
    lab = Label("M")
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="tavra"):
        with pytest.raises(OSError):
            lab.load_from_sqlite(Broken(load_vtx=np.ones((1, 3))))
    assert caplog.messages == ["Start load M"] and lab.text_style is None


@pytest.mark.parametrize("save", [False, True])
def test_round_trip_through_a_database_file(qapp, tmp_path, save):
    name = "wells'); DROP TABLE text_labels; --"
    lab = Label(name)
    lab.set_vertexes(XYZ.astype(np.float32))
    texts = np.array(["Ölfeld 1", 'say "hi"', "it's", "井", ""], dtype=object)  # as pandas gives
    lab.set_labels(texts)
    lab.set_text_style(style(color=(10, 20, 30, 40), opacity=40, angle=12.5, anchor=[0.1, 0.9],
                             font_size=17, QColor=QColor(10, 20, 30, 40)))
    lab.set_font(QFont("DejaVu Serif", 9))
    lab.init_property(["X", "Y", "Z"], XYZ)
    fn = str(tmp_path / "project.db")
    lab.set_database(DBSQLite(file=fn), fn)
    lab.create_sqlite_tables()
    lab.save_to_sqlite()
    lab.commit_sqlite()
    lab.close_sqlite()

    back = Label(name)
    back.load_from_sqlite(DBSQLite(file=fn), save=save)
    v = back.vertexes
    assert v["xyz"].dtype == np.float32 and np.array_equal(v["xyz"], lab.vertexes["xyz"])
    assert list(v["label"]) == list(texts)
    offset = DELTA if save else -DELTA
    assert v["labelLMT"] - v["labelLST"] == offset and v["xyzLMT"] - v["xyzLST"] == offset
    got = dict(back.text_style)
    font = got.pop("QFont")
    want = dict(lab.text_style)
    want.pop("QFont")
    assert got == want and got["color"] == (10, 20, 30, 40)
    assert isinstance(got["QColor"], QColor)
    assert (font.family(), font.pointSize()) == ("DejaVu Serif", 17)
    assert back.prop == {} and back.current_property is None
    back.make_vs3d()
    assert back.vs3d["viewer"].font_size == 17


def texts_back(texts, fn):
    """The texts of a label of as many vertices, saved to the database file fn
    and loaded into a new label."""
    lab = Label("L")
    lab.set_vertexes(XYZ[:len(texts)].copy())
    lab.set_labels(texts)
    lab.set_text_style()
    saved(lab, fn).close()
    back = Label("L")
    back.load_from_sqlite(DBSQLite(file=fn))
    return back.vertexes["label"]


def test_texts_that_hold_dates_come_back_with_their_unit(qapp, tmp_path):
    # a text per vertex as a table column may give it: dates and time spans of any unit
    texts = ["a", np.datetime64("2020-01-02T03:04:05.123456789", "ns"), np.datetime64("NaT", "ps"),
             np.timedelta64(7, "fs"), np.timedelta64(5, "D")]
    column = np.array(["2020-01-02T03:04:05.000000001", "NaT", "1970-01-01", "2020-01-01", "2000-02-29"], "M8[ns]")
    fn = str(tmp_path / "project.db")
    for given in (texts, column):
        got = texts_back(given, fn)
        assert [type(t) for t in got] == [type(t) for t in given]
        assert all(a == b if isinstance(a, str) else a.dtype == b.dtype and a.view("i8") == b.view("i8")
                   for a, b in zip(got, given))


def same_text(a, b):
    """Of one type (a NumPy value of one dtype) and one value, bit for bit
    where it is a NumPy value (-0.0 is no 0.0), NaN as NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, np.generic):
        return a.dtype == b.dtype and a.tobytes() == b.tobytes()
    return a == b


# Texts given as an array come back as its elements, NumPy values of its dtype
# (as a list of them does): never as other numbers or texts. What the database
# keeps no form of is refused naming the text.
@pytest.mark.parametrize("texts", [
    np.array([0.1, -0.0, np.nan], "f4"),
    np.array([0.1, 1e300, -0.0], "f8"),
    np.array([0.1, 65504, -0.0], "f2"),
    np.array([-128, 0, 127], "i1"),
    np.array([0, 2 ** 64 - 1, 7], "u8"),
    np.array([True, False, True]),
    np.array(["Ölfeld", "", "井 1"]),
    np.array(["a", 1.5, None], dtype=object),
    np.array(["2020-01-02T03:04:05.000000001", "NaT", "1970-01-01"], "M8[ns]"),
    np.array([5, -1, 0], "m8[D]"),
    pd.Series([0.1, 2.5, -0.0], dtype="f4"),
    pd.Series(np.array(["2020-01-02", "NaT", "1970-01-01"], "M8[ns]")),
], ids=["f4", "f8", "f2", "i1", "u8", "bool", "unicode", "object", "datetime64", "timedelta64", "series-f4",
        "series-datetime64"])
def test_texts_given_as_an_array_come_back_as_its_elements(qapp, tmp_path, texts):
    got = texts_back(texts, str(tmp_path / "project.db"))
    want = list(np.asarray(texts))    # (iterating a Series gives Python's floats, and Timestamps)
    assert len(got) == 3 and all(same_text(a, b) for a, b in zip(got, want)), (got, want)
    assert [str(t) for t in got] == [str(t) for t in want]


@pytest.mark.parametrize("texts, shown", [
    (np.array([b"x", b"", b"yz"], "S2"), r"b'x' \(bytes_ of dtype \|S1\)"),
    (np.array([1j, 2, 3], "c8"), r"1j \(complex64 of dtype complex64\)"),
    (np.array([0.5, 1, 2], np.longdouble), r"0\.5 \(float128 of dtype float128\)"),
], ids=["bytes", "complex", "float128"])
def test_texts_of_an_array_the_database_cannot_keep_are_refused_naming_where(qapp, tmp_path, texts, shown):
    fn = str(tmp_path / "project.db")
    lab = Label("L")
    lab.set_vertexes(XYZ[:3].copy())
    lab.set_labels(["a", "b", "c"])
    lab.set_text_style()
    db = saved(lab, fn)
    lab.set_labels(texts)
    with pytest.raises(TypeError, match=r"^Label 'L': label not saved: {} at \[0\] ".format(shown)):
        lab.save_to_sqlite()
    db.commit()
    back = Label("L")
    back.load_from_sqlite(DBSQLite(file=fn))
    assert back.vertexes["label"] == ["a", "b", "c"]


def test_label_records_of_the_database():
    db = DBSQLite()
    db.ct_text_labels()
    db.ct_text_style()
    assert db.load_lbl("none") is None and db.load_tsty("none") is None
    db.save_lbl("L", {"label": ["a"]}, to_project=False)
    assert db.load_lbl("L") is None
    db.save_lbl("L", {"label": np.array(["x", "y"])}, to_project=False, to_object=True)
    db.save_lbl("L", {"label": ("u", "v", "w")})   # saved over
    assert db.load_lbl("L") == ["u", "v", "w"]
    with pytest.raises(ValueError):
        db.save_lbl(None, {"label": ["a"]})
    db.save_tsty("L", {"anchor": (0.5, 0.5)})
    assert db.load_tsty("L") == {"anchor": (0.5, 0.5)}


def test_module_binds_its_names():
    assert lm.TEXT_STYLE is plotting.TEXT_STYLE and lm.LMT_LST_DELTA is DELTA
    assert lm.Text is Text and lm.QFont is QFont and lm.Point is gpm.Point
    assert copy.deepcopy(plotting.TEXT_STYLE) == plotting.TEXT_STYLE
