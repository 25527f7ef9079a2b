"""The cut of a triangulated surface by a cube section, and a triangulated surface from points."""
from types import SimpleNamespace

import numpy as np
import pytest

import plugins.gotsurf.cut as cut
import plugins.gotsurf.new.new as tsnew
from plugins.goline.line import Line
from plugins.gopoint.point import Point
from plugins.gotsurf.surface import Tsurface

# survey: inline i, crossline j at X = 1000 + 10 j, Y = 2000 + 10 i
GEOMETRY = dict(P1_ILNO=0, P1_XLNO=0, P1_CRSX=1000.0, P1_CRSY=2000.0)
STEP = {"iline": (0.0, 10.0), "xline": (10.0, 0.0)}


def plane(x, y):
    return 0.3 * x - 0.2 * y + 7.0


def section_cube(il=(0, 14, 15), xl=(0, 16, 17), numbers=(5, 7)):
    vidx = dict(IL_FRST=il[0], IL_LAST=il[1], IL_AMNT=il[2], XL_FRST=xl[0], XL_LAST=xl[1],
                XL_AMNT=xl[2])
    return SimpleNamespace(dict_vidx=vidx, section_number={"iline": numbers[0], "xline": numbers[1]},
                           survey=SimpleNamespace(geometry=GEOMETRY, step=STEP))


def surface(z_of=plane, seed=26):
    """Triangulated over X 995..1105, Y 1995..2105: traces beyond lie outside it."""
    rng = np.random.default_rng(seed)
    corners = [(995, 1995), (1105, 1995), (995, 2105), (1105, 2105)]
    xy = np.vstack([corners, rng.uniform((1000, 2000), (1100, 2100), (40, 2)), [(1050, 2050)]])
    ts = Tsurface("surface", np.column_stack((xy, z_of(xy[:, 0], xy[:, 1]))))
    ts.set_triangles()
    return ts


def inside(xy):
    return (995 < xy[:, 0]) & (xy[:, 0] < 1105) & (1995 < xy[:, 1]) & (xy[:, 1] < 2105)


@pytest.mark.parametrize("section_type, along, fixed", [("iline", 1, 0), ("xline", 0, 1)])
def test_cut_of_a_plane_lies_on_it_and_is_nan_beyond(section_type, along, fixed):
    cube = section_cube()
    got = cut.calc_tsurf_cut_vertexes(surface(), cube, section_type)
    v = cube.dict_vidx
    n = v["XL_AMNT"] if section_type == "iline" else v["IL_AMNT"]
    assert got.shape == (n, 3)
    ln = np.empty((n, 2))
    ln[:, along] = np.arange(n)                     # first to last line, in order
    ln[:, fixed] = cube.section_number[section_type]
    want_xy = cut.ln2xy(ln, GEOMETRY, STEP)
    np.testing.assert_array_equal(got[:, :2], want_xy)
    ins = inside(want_xy)
    assert ins.any() and not ins.all()
    np.testing.assert_allclose(got[ins, 2], plane(got[ins, 0], got[ins, 1]), atol=1e-9, rtol=0)
    assert np.isnan(got[~ins, 2]).all()


def test_a_trace_on_a_vertex_gets_its_depth():
    # a rough surface: a trace at its vertex (1050, 2050) gets exactly that depth,
    # not the mean of a triangle
    ts = surface(z_of=lambda x, y: np.sin(x) * 30 - y / 100)
    z = ts.vertexes["xyz"][-1, 2]
    got = cut.calc_tsurf_cut_vertexes(ts, section_cube(numbers=(5, 5)), "iline")
    assert tuple(got[5, :2]) == (1050.0, 2050.0)
    assert abs(got[5, 2] - z) < 1e-9


def test_traces_follow_the_grid_and_ln2xy_gives_x_and_y(monkeypatch):
    calls = []

    def ln2xy(traces_ln, dict_sgmt, dict_step):
        calls.append((np.array(traces_ln), dict_sgmt, dict_step))
        return np.column_stack((np.arange(len(traces_ln)) * 0.1 + 1000.0, np.full(len(traces_ln), 2050.0)))

    monkeypatch.setattr(cut, "ln2xy", ln2xy)
    cube = section_cube(xl=(100, 200, 3), numbers=(7, 0))
    got = cut.calc_tsurf_cut_vertexes(tsurf=surface(), cube=cube, section_type="iline")
    (ln, geometry, step), = calls
    np.testing.assert_array_equal(ln, [[7, 100], [7, 150], [7, 200]])
    assert ln.dtype.kind == "f" and geometry is GEOMETRY and step is STEP
    np.testing.assert_array_equal(got[:, :2], [[1000.0, 2050.0], [1000.1, 2050.0], [1000.2, 2050.0]])

    one = cut.calc_tsurf_cut_vertexes(surface(), section_cube(xl=(3, 3, 1)), "iline")
    assert one.shape == (1, 3)
    np.testing.assert_array_equal(calls[-1][0], [[5, 3]])   # the one trace, at XL_FRST


class Untouchable:
    def __getattr__(self, name):
        raise AssertionError("read " + name)


def test_unknown_section_type_reads_nothing_and_leaves_the_line():
    line = Untouchable()
    for fn, last in ((cut.calc_tsurf_cut_vertexes, None), (cut.make_tsurf_cut, "name"),
                     (cut.update_tsurf_cut, line)):
        args = (Untouchable(), Untouchable(), "depth") + ((last,) if last is not None else ())
        with pytest.raises(ValueError, match="^Unknown value$"):
            fn(*args)


def test_make_tsurf_cut_returns_the_line_made_of_the_cut(monkeypatch):
    ts, cube = surface(), section_cube()
    line = cut.make_tsurf_cut(ts, cube, "xline", line_name="horizon cut")
    assert isinstance(line, Line) and line.name == "horizon cut"
    want = cut.calc_tsurf_cut_vertexes(ts, cube, "xline")
    np.testing.assert_array_equal(line.vertexes["xyz"], want)

    made = []
    monkeypatch.setattr(cut, "make_line_from_vertexes",
                        lambda *args, **kw: made.append((args, kw)) or "the line")
    assert cut.make_tsurf_cut(ts, cube, "xline", "cut 2") == "the line"
    (args, kw), = made
    assert kw == {} and args[0] == "cut 2"
    np.testing.assert_array_equal(args[1], want)


def test_update_tsurf_cut_hands_the_cut_over_by_pos():
    ts, cube = surface(), section_cube()
    line = cut.make_tsurf_cut(ts, cube, "iline", "cut")
    cube.section_number["iline"] = 9
    assert cut.update_tsurf_cut(ts, cube, "iline", line) is None
    np.testing.assert_array_equal(line.vertexes["xyz"], cut.calc_tsurf_cut_vertexes(ts, cube, "iline"))
    assert line.name == "cut"

    calls = []
    double = SimpleNamespace(set_pg3d_lines=lambda *args, **kw: calls.append((args, kw)))
    cut.update_tsurf_cut(ts, cube, "iline", double)
    (args, kw), = calls
    assert args == () and list(kw) == ["pos"]


@pytest.mark.parametrize("fn, args", [
    (cut.calc_tsurf_cut_vertexes, (None, None)),
    (cut.make_tsurf_cut, (None, None, "iline")),
    (cut.update_tsurf_cut, (None, None, "iline", None, None)),
    (tsnew.ofscatters, (None,)),
])
def test_arguments_have_no_defaults_and_no_extras(fn, args):
    with pytest.raises(TypeError):
        fn(*args)


# ---------------------------------------------------------------- surface from points

class RecordingSurface:
    log = []

    def __init__(self, *args, **kw):
        self.log.append(("new", args, kw))

    def __getattr__(self, name):
        return lambda *args, **kw: self.log.append((name, args, kw))


def points_with(props, current):
    pts = Point("scatter")
    pts.vertexes = {"xyz": np.arange(12.0).reshape(4, 3)}
    pts.prop = {name: {"array1d": arr, "colormap": "not passed"} for name, arr in props.items()}
    pts.current_property = current
    return pts


@pytest.mark.parametrize("props, current", [
    ({"amp": np.ones(4), "phase": np.zeros(4)}, "phase"),
    ({}, None),
])
def test_ofscatters_call_order(monkeypatch, props, current):
    monkeypatch.setattr(tsnew, "Tsurface", RecordingSurface)
    RecordingSurface.log = []
    pts = points_with(props, current)
    tsnew.ofscatters(pts, "surf")
    log = RecordingSurface.log
    assert log[0][0] == "new" and log[0][1] == () and list(log[0][2]) == ["name", "vertexes"]
    assert log[0][2]["name"] == "surf" and log[0][2]["vertexes"] is pts.vertexes["xyz"]
    assert log[1] == ("set_triangles", (), {})
    added = log[2:2 + len(props)]
    assert [(n, a) for n, a, kw in added] == [("add_property", (name,)) for name in props]
    assert all(kw["array"] is props[name] for (_, (name,), kw) in added)
    assert log[2 + len(props):] == [("set_current_property", (), {"prop_name": current}),
                                    ("set_xyz_range", (), {})]


def test_ofscatters_builds_a_triangulated_surface():
    rng = np.random.default_rng(3)
    pts = Point("scatter")
    pts.init_property(["X", "Y", "Z"], np.column_stack([rng.uniform(0, 10, (30, 2)), rng.normal(size=30)]))
    pts.add_property("amplitude", array=rng.normal(size=30))
    pts.set_axes()
    pts.set_vertexes()
    pts.set_current_property(prop_name="amplitude")
    surf = tsnew.ofscatters(name="tsurf", points=pts)
    assert isinstance(surf, Tsurface) and surf.name == "tsurf"
    assert surf.vertexes["xyz"] is pts.vertexes["xyz"]
    assert list(surf.prop) == list(pts.prop) and surf.current_property == "amplitude"
    assert surf.prop["amplitude"]["array1d"] is pts.prop["amplitude"]["array1d"]
    assert surf.delaunay.simplices.shape[1] == 3 and surf.xyz_range is not None
