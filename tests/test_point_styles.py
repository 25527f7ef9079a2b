"""Point marker style and the visual protocol (made and updated visuals)."""
import logging

import numpy as np
import pytest

import plugins.gopoint.point as pm
from plugins.gopoint.point import Point
from tavra.utils.plotting import ATOM_STYLE


class Recorder:
    """Stands in for the marker visual: keeps its construction keywords and
    every easy_update call in one shared log."""
    log = None

    def __init__(self, **kwargs):
        self.made = kwargs
        self.log.append(("made", self, kwargs))

    def easy_update(self, **kwargs):
        self.log.append(("update", self, kwargs))


@pytest.fixture
def log(monkeypatch):
    calls = []
    monkeypatch.setattr(Recorder, "log", calls)
    monkeypatch.setattr(pm, "Markers", Recorder)
    return calls


class FakeMap:
    def __init__(self):
        self.calls = []

    def map(self, values, mode=None):
        self.calls.append(mode)
        return np.column_stack([values] * 4) / 10.0


def colored_point(coloring=1):
    p = Point("P")
    p.set_vertexes(np.array([[0, 1, -2], [3, 4, -5], [6, 7, -8.0]]))
    cmap = FakeMap()
    p.prop["V"] = {"array1d": np.array([1.0, 2.0, 3.0]), "colormap": cmap}
    p.current_property = "V"
    p.atom_style["coloring"] = coloring
    return p, cmap


# ------------------------------------------------------------------ style


def test_single_colour_takes_alpha_from_opacity():
    p = Point()
    p.atom_style.update(face_color=(255, 0, 51, 0), opacity=255, coloring=1, symbol="o",
                        size=3, edge_width=0.5)
    assert p.prepare_atom_style() == ("o", 3, [1.0, 0.0, 0.2, 1.0], 0.5)


def test_property_colours_ignore_face_colour_and_need_a_current_property():
    p, cmap = colored_point(coloring=0)
    symbol, size, color, width = p.prepare_atom_style()
    np.testing.assert_array_equal(color, np.column_stack([[1.0, 2, 3]] * 4) / 10)
    assert cmap.calls == ["float"]
    p.current_property = None
    with pytest.raises(KeyError):
        p.prepare_atom_style()
    p.atom_style["coloring"] = 1
    assert p.prepare_atom_style()[2] == [1.0, 0.0, 0.0, 1.0]


@pytest.mark.parametrize("op", ["prepare_atom_style", "make_vs2d", "make_vs3d", "update_style_vs"])
@pytest.mark.parametrize("change, error", [
    (lambda s: s.clear(), KeyError),
    (lambda s: s.pop("opacity"), KeyError),
    (lambda s: s.update(face_color=(1, 2, 3)), ValueError),
], ids=["empty", "no-opacity", "three-colour-parts"])
def test_bad_style_raises_before_any_visual_is_made(log, change, error, op):
    p, _ = colored_point()
    change(p.atom_style)
    with pytest.raises(error):
        getattr(p, op)()
    assert log == [] and p.vs2d == {} and p.vs3d == {}


def test_set_atom_style_stores_given_dict_and_defaults_to_fresh_copy(log):
    p, _ = colored_point()
    p.make_vs3d()
    style = dict(ATOM_STYLE, symbol="x")
    p.set_atom_style(style)
    assert p.atom_style is style and len(log) == 1       # no visual touched
    p.set_atom_style(style, update_plots=True)
    assert log[-1][0] == "update" and log[-1][2]["symbol"] == "x"
    p.set_atom_style()
    assert p.atom_style == ATOM_STYLE and p.atom_style is not ATOM_STYLE
    assert p.atom_style["face_color"] is not ATOM_STYLE["face_color"]
    p.set_atom_style({})
    assert p.atom_style == {}


def test_get_tuple_atom_hands_out_stored_values():
    style = dict(ATOM_STYLE, colorRGB=(10, 20, 30), opacity=128, size=7, symbol="s", coloring=0)
    assert Point.get_tuple_atom(style) == (7, "s", 0, 10, 20, 30, 128)
    assert Point().get_tuple_atom(style) == (7, "s", 0, 10, 20, 30, 128)
    with pytest.raises(ValueError):
        Point.get_tuple_atom(dict(style, colorRGB=(1, 2)))


# ------------------------------------------------------------------ visuals


def test_make_visuals_2d_and_3d(log):
    p, _ = colored_point()
    p.make_vs2d()
    p.make_vs3d("other")
    v2, v3 = p.vs2d["viewer"], p.vs3d["other"]
    assert sorted(v2.made) == ["edge_width", "face_color", "pos", "size", "symbol"]
    xyz = p.vertexes["xyz"]
    assert v3.made["pos"] is xyz
    assert v2.made["pos"].shape == (3, 2) and np.shares_memory(v2.made["pos"], xyz)
    np.testing.assert_array_equal(v2.made["pos"], xyz[:, :2])
    assert (v2.queryable_in_3d, v3.queryable_in_3d) == (False, True)
    assert v2.host_dob is p and v3.host_dob is p
    assert v2.made["face_color"] == [1.0, 0.0, 0.0, 1.0]
    first = p.vs3d["other"]
    p.make_vs3d("other")
    assert list(p.vs3d) == ["other"] and p.vs3d["other"] is not first
    p.update_vs3d(size=1)
    assert [c[1] for c in log if c[0] == "update"] == [p.vs3d["other"]]


def test_unknown_dimension_is_logged_and_raised(log, caplog):
    p, _ = colored_point()
    with caplog.at_level(logging.ERROR, logger="tavra"):
        with pytest.raises(ValueError):
            p.make_markers(4)
    assert caplog.messages == ["Unknown dimension"]
    assert log == [] and p.vs2d == {} and p.vs3d == {}


def test_visuals_need_coordinates(log):
    p = Point()
    with pytest.raises(TypeError):
        p.make_vs2d()
    with pytest.raises(TypeError):
        p.translate_plot()
    p.make_vs3d()
    assert p.vs3d["viewer"].made["pos"] is None


def test_update_forwarding_sends_exact_keywords_to_each_visual(log):
    p, cmap = colored_point()
    for name in ("a", "b"):
        p.make_vs2d(name)
        p.make_vs3d(name)
    del log[:]
    p.update_vs2d()
    assert [c[2] for c in log] == [{}, {}]
    del log[:]

    p.update_style_vs()
    assert [(c[1] in p.vs2d.values(), c[2]) for c in log] == [
        (True, {"symbol": "disc", "size": 6, "face_color": [1.0, 0.0, 0.0, 1.0], "edge_width": 0})
    ] * 2 + [(False, {"symbol": "disc", "size": 6, "face_color": [1.0, 0.0, 0.0, 1.0],
                      "edge_width": 0})] * 2
    assert len({id(c[2]["face_color"]) for c in log}) == 1
    del log[:]

    p.translate_plot()
    xyz = p.vertexes["xyz"]
    assert [c[2]["pos"].shape for c in log] == [(3, 2), (3, 2), (3, 3), (3, 3)]
    assert log[2][2]["pos"] is xyz and np.shares_memory(log[0][2]["pos"], xyz)


@pytest.mark.parametrize("flags, sent_to", [
    ({}, ["2d", "3d"]), ({"vs3d": False}, ["2d"]), ({"vs2d": False}, ["3d"]),
    ({"vs2d": False, "vs3d": False}, []),
])
def test_update_plots_by_prop_colours_faces_and_outlines(log, flags, sent_to):
    p, cmap = colored_point(coloring=1)     # the style's single colour is not consulted
    p.make_vs2d()
    p.make_vs3d()
    del log[:]
    p.update_plots_by_prop(**flags)
    assert cmap.calls == (["float"] if sent_to else [])
    got = ["2d" if c[1] is p.vs2d["viewer"] else "3d" for c in log]
    assert got == sent_to
    for c in log:
        assert sorted(c[2]) == ["edge_color", "face_color"]
        assert c[2]["edge_color"] is c[2]["face_color"] is log[0][2]["face_color"]
    p.current_property = None
    with pytest.raises(KeyError):
        p.update_plots_by_prop(vs2d=False, vs3d=False)


def test_empty_visual_dicts_still_check_style_and_property(log):
    p, _ = colored_point()
    p.update_style_vs()
    p.translate_plot()
    assert log == []
    p.current_property = "nope"
    with pytest.raises(KeyError):
        p.update_plots_by_prop()


def test_subclass_overrides_are_the_ones_called(log):
    sent = []

    class Line(Point):
        def update_vs2d(self, **kw):
            sent.append(("2d", sorted(kw)))

        def update_vs3d(self, **kw):
            sent.append(("3d", sorted(kw)))

        def prepare_atom_style(self):
            return ("line", 1, [0, 0, 0, 1], 2)

    line = Line("L")
    line.set_vertexes(np.zeros((2, 3)))
    line.translate_plot()
    line.update_style_vs()
    line.set_atom_style(update_plots=True)
    assert sent == [("2d", ["pos"]), ("3d", ["pos"])] + [
        ("2d", ["edge_width", "face_color", "size", "symbol"]),
        ("3d", ["edge_width", "face_color", "size", "symbol"])] * 2
    line.make_vs3d()
    assert line.vs3d["viewer"].made["symbol"] == "line"


def test_host_marker_visual_takes_every_update():
    p = Point("P")
    p.init_property(["X", "Y", "Z"], np.random.default_rng(0).random((6, 3)))
    p.set_axes()
    p.set_vertexes()
    p.make_vs2d()
    p.make_vs3d()
    p.set_current_property(prop_name="Z")
    p.update_plots_by_prop()
    p.atom_style["coloring"] = 0
    p.update_style_vs()
    p.translate_plot()
    assert p.vs3d["viewer"].queryable_in_3d is True and p.vs2d["viewer"].queryable_in_3d is False
    assert p.vs2d["viewer"].host_dob is p and p.vs3d["viewer"].host_dob is p
