"""The line plot visual (updates, picking by identifier colours) and the line
object's visuals; rendering checks run on an X display (xvfb)."""
import contextlib
import io
import json
import logging
import os
from types import SimpleNamespace

import numpy as np
import pytest
from vispy import scene

from plugins.goline.line import Line
from plugins.goline.visual import LinePlot
from tavra.utils import plotting

ZIGZAG = np.array([[0, 0, -1], [10, 5, -1], [20, 0, -1], [30, 5, -1], [40, 0, -1]], dtype=np.float64)


def make_line(xyz=ZIGZAG, flags=None, by_property=False):
    line = Line("L")
    xyz = np.array(xyz, dtype=np.float64)
    line.init_property(["X", "Y", "Z"], xyz.copy())
    line.set_vertexes(xyz)
    line.set_connect(np.ones(len(xyz)) if flags is None else np.array(flags, dtype=np.float64))
    if by_property:
        line.set_current_property(prop_name="X")
        line.set_atom_style(dict(line.atom_style, coloring=0))
    return line


def state(vis):
    """The nine settings as the visual holds them, comparable with ==."""
    data = vis._markers._data
    return dict(pos=vis._line.pos.tolist(), connect=np.asarray(vis._line.connect).tolist(),
                color=vis._line._color, width=vis._line._width, symbol=vis._markers.symbol,
                size=data["a_size"].tolist(), edge=data["a_fg_color"].tolist(),
                face=data["a_bg_color"].tolist(), edge_width=data["a_edgewidth"].tolist())


# ------------------------------------------------------------------ the visual


def test_new_visual_carries_the_picking_contract():
    vis = LinePlot(data=ZIGZAG, connect=np.array([[0, 1]]), color=[1, 0, 0, 1], width=2)
    assert isinstance(vis, scene.visuals.LinePlot) and LinePlot.__module__ == "plugins.goline.visual"
    assert vis.queryable_in_3d is True and vis.host_dob is None and vis.interactive is True
    assert vis._markers._vshare.gl_state["depth_test"] is True
    vis.queryable_in_3d, vis.host_dob = False, "dob"
    assert (vis._queryable_in_3d, vis._host_dob) == (False, "dob")
    with pytest.raises(AttributeError):
        vis.something_new = 1                          # frozen again after construction


def test_easy_update_changes_only_what_is_given():
    line = make_line()
    line.make_vs3d()
    vis = line.vs3d["viewer"]
    before = state(vis)
    vis.easy_update(color=[0.0, 1.0, 0.0, 1.0])
    after = state(vis)
    assert after.pop("color") == [0.0, 1.0, 0.0, 1.0] and before.pop("color") != [0.0, 1.0, 0.0, 1.0]
    assert after == before
    for bad in ({"foo": 1}, {"pos": ZIGZAG}):
        with pytest.raises(TypeError):
            vis.easy_update(**bad)
        assert state(vis)["color"] == [0.0, 1.0, 0.0, 1.0] and state(vis)["pos"] == before["pos"]


def test_easy_update_without_keywords_redraws_from_the_object():
    line = make_line(by_property=True)
    line.make_vs3d()
    vis = line.vs3d["viewer"]
    faces = state(vis)["face"]
    assert len({tuple(f) for f in faces}) == 5         # coloured by property
    vis.easy_update(width=3)
    got = state(vis)
    assert got["width"] == 3 and got["face"] == [faces[0]] * 5
    line.set_vertexes(ZIGZAG[:3] * 2)
    line.set_segment(np.array([[1, 2]], dtype=np.int32))
    vis.easy_update()
    got = state(vis)
    assert got["pos"] == (ZIGZAG[:3] * 2).tolist() and got["connect"] == [[1, 2]]
    assert got["width"] == 3 and got["face"] == [faces[0]] * 3 and got["symbol"] == "disc"
    with pytest.raises(AttributeError):
        LinePlot(data=ZIGZAG).easy_update()           # no data object


# ------------------------------------------------------------------ the line's visuals


def test_make_vs3d_derives_and_stores_the_segments():
    line = make_line()
    line.set_line_style(dict(plotting.LINE_STYLE, color=(255, 51, 0), width=4))
    line.make_vs3d()
    vis = line.vs3d["viewer"]
    assert list(line.vs3d) == ["viewer"] and line.vs2d == {}
    assert vis.queryable_in_3d is True and vis.host_dob is line
    assert state(vis)["pos"] == ZIGZAG.tolist()
    assert state(vis)["connect"] == [[0, 1], [1, 2], [2, 3], [3, 4]]
    assert vis._line._color == [1.0, 0.2, 0.0] and vis._line._width == 4
    v = line.vertexes
    assert v["segment"].tolist() == [[0, 1], [1, 2], [2, 3], [3, 4]] and v["segLMT"] - v["segLST"] > v["segLMT"] - v["segLMT"]
    assert vis._markers._data["a_size"][0] == line.atom_style["size"]
    first = vis
    line.make_vs3d()
    assert line.vs3d["viewer"] is not first and len(line.vs3d) == 1


def test_make_vs2d_keeps_two_columns_and_a_stale_segment():
    line = make_line()
    line.set_segment(np.array([[0, 1]], dtype=np.int32))
    line.set_vertexes(np.vstack([ZIGZAG, [[50, 5, -1]]]))   # grew after the segment was stored
    line.make_vs2d(parent="map")
    vis = line.vs2d["map"]
    assert vis.queryable_in_3d is False and vis.host_dob is line
    assert np.asarray(vis._line.pos).shape == (6, 2) and len(vis._markers._data) == 6
    assert state(vis)["connect"] == [[0, 1]]


def test_unknown_dimension_is_logged_and_refused(caplog):
    line = make_line()
    with caplog.at_level(logging.INFO, logger="tavra"):
        with pytest.raises(ValueError):
            line.make_line_visual(dim=4)
    assert [(r.levelname, r.message) for r in caplog.records] == [("ERROR", "Unknown dimension")]
    assert "segment" not in line.vertexes


class Spy:
    def __init__(self, name, log):
        self.name, self.log = name, log

    def easy_update(self, **kw):
        self.log.append((self.name, kw))


def test_updates_reach_their_kind_and_style_goes_to_both():
    line, log = make_line(), []
    line.vs2d["a"], line.vs3d["b"], line.vs3d["c"] = Spy("2d", log), Spy("3d-b", log), Spy("3d-c", log)
    line.update_vs3d(face_color="red")
    assert log == [("3d-b", {"face_color": "red"}), ("3d-c", {"face_color": "red"})]
    del log[:]
    line.set_line_style(dict(plotting.LINE_STYLE, width=3), update_plots=True)
    assert [name for name, _ in log] == ["2d", "3d-b", "3d-c"]
    symbol, size, face, edge_width = line.prepare_atom_style()
    assert log[0][1] == dict(color=[c / 255.0 for c in plotting.LINE_STYLE["color"]], width=3,
                             symbol=symbol, marker_size=size, edge_width=edge_width, face_color=face)
    del log[:]
    line.update_vs2d(pos=ZIGZAG[:, :2])               # a point edit's keyword becomes the data
    assert list(log[0][1]) == ["data"] and log[0][1]["data"].shape == (5, 2)
    Line("empty").update_vs2d()


@pytest.mark.parametrize("edit, n", [
    (lambda l: l.translate_xyz(x=100.0), 5),
    (lambda l: l.fencekeep([(-1, -1), (25, -1), (25, 10), (-1, 10)]), 3),
    (lambda l: l.flip_depth(), 5),
    (lambda l: l.update_plots_by_prop(), 5),
])
def test_point_edits_redraw_both_visuals(edit, n):
    line = make_line()
    line.set_current_property(prop_name="Y")
    line.make_vs2d()
    line.make_vs3d()
    edit(line)
    xyz = line.vertexes["xyz"]
    v2, v3 = line.vs2d["viewer"], line.vs3d["viewer"]
    assert np.asarray(v2._line.pos).tolist() == xyz[:, :2].tolist()
    assert np.asarray(v3._line.pos).tolist() == xyz.tolist()
    assert len(v3._markers._data) == n
    assert state(v3)["connect"] == line.vertexes["segment"].tolist()


# ------------------------------------------------------------------ picking, decided by the patch


class Canvas:
    """Answers the region render with a given patch of identifiers (5 x 5)."""

    def __init__(self, ids=None, fail=None):
        self.ids, self.fail, self.regions = ids, fail, []
        self.transforms = SimpleNamespace(canvas_transform=SimpleNamespace(map=lambda p: (p[0], p[1], 0, 1)))

    def render(self, region=None, bgcolor=None):
        if region is None:
            return None
        self.regions.append((region, bgcolor))
        if self.fail:
            raise self.fail
        ids = np.asarray(self.ids, dtype=np.uint32).reshape(5, 5)
        return ids.view(np.uint8).reshape(5, 5, 4)


def patch(centre, counts):
    cells = [v for v, k in counts for _ in range(k)]
    cells.insert(12, centre)
    return cells


def picked_line():
    line = make_line(by_property=True)
    line.make_vs3d()
    line.make_vs3d(parent="other")
    reported = []
    line.print_properties = lambda i: reported.append(i)
    return line, reported


@pytest.mark.parametrize("ids, report", [
    (patch(1, [(0, 24)]), [0]),
    (patch(5, [(3, 20), (0, 4)]), [4]),
    (patch(0, [(0, 11), (5, 12), (3, 1)]), [4]),          # a tie with the background
    (patch(0, [(0, 19), (5, 5)]), [4]),                   # the second most frequent decides
    (patch(0, [(0, 24)]), []),
    (patch(6, [(2, 24)]), []),                            # an opaque colour in the centre
    (patch(2 ** 24 + 1, [(0, 24)]), []),
])
def test_pick_decides_by_the_patch(capsys, ids, report):
    line, reported = picked_line()
    vis = line.vs3d["viewer"]
    canvas = Canvas(ids)
    vis.query_in_3d(canvas, SimpleNamespace(pos=(30, 40)))
    assert reported == report and canvas.regions == [((28, 38, 5, 5), (0, 0, 0, 0))]
    assert capsys.readouterr().out == ("" if report else "No vertex is clicked\n")


def looks(line):
    return [(state(v), v._line.visible) for v in line.vs3d.values()]


def gl_states(vis):
    out = [dict(vis._vshare.gl_state)]
    for sub in getattr(vis, "_subvisuals", []):
        out += gl_states(sub)
    return out


@pytest.mark.parametrize("fail", [None, MemoryError("no framebuffer")])
def test_pick_puts_everything_back(fail):
    line, reported = picked_line()
    vis = line.vs3d["viewer"]
    before, gl = looks(line), gl_states(vis)
    seen = []
    real_update = line.update_vs3d
    line.update_vs3d = lambda **kw: (seen.append((sorted(kw), [v._line.visible for v in line.vs3d.values()])),
                                     real_update(**kw))
    canvas = Canvas(patch(3, [(0, 24)]), fail=fail)
    with contextlib.suppress(MemoryError):
        vis.query_in_3d(canvas, SimpleNamespace(pos=(30, 40)))
    assert seen == [(["face_color"], [False, False])]   # identifiers drawn without the segments
    assert looks(line) == before and gl_states(vis) == gl
    assert reported == ([] if fail else [2])


def test_failing_restore_reaches_the_caller():
    line, _ = picked_line()
    vis = line.vs3d["viewer"]
    line.vs3d["other"].easy_update = None              # cannot be put back
    with pytest.raises(TypeError):
        vis.query_in_3d(Canvas(patch(3, [(0, 24)])), SimpleNamespace(pos=(30, 40)))
    assert vis._line.visible is True


# ------------------------------------------------------------------ rendered (X display)

TESTS = os.path.dirname(os.path.abspath(__file__))

_GL_SCRIPT = r"""
import contextlib, io, json, sys
import numpy as np
sys.path.insert(0, {tests!r})
from glscene import FailingRender
import vispy
vispy.use("pyqt5")
from vispy import scene
from plugins.goline.line import Line

def make(xyz, flags):
    line = Line("L")
    line.init_property(["X", "Y", "Z"], xyz.copy())
    line.set_vertexes(xyz)
    line.set_connect(np.array(flags, dtype=np.float64))
    line.set_atom_style(dict(line.atom_style, size=10, coloring=0))
    line.set_current_property(prop_name="X")
    return line

xyz = np.array({xyz!r}, dtype=np.float64)
line = make(xyz, [1, 1, 1, 1, 1])
reported = []
line.print_properties = lambda i: reported.append(int(i))
canvas = scene.SceneCanvas(size=(240, 200), bgcolor="white", show=True)
view = canvas.central_widget.add_view()
view.camera = scene.PanZoomCamera(rect=(-5, -10, 50, 25))
line.make_vs3d()
vis = line.vs3d["viewer"]
view.add(vis)
canvas.render()

def on_screen(i):
    p = vis.get_transform("visual", "canvas").map(list(xyz[i]) + [1])
    return (float(p[0] / p[3]), float(p[1] / p[3]))

def gl(v):
    out = [sorted(v._vshare.gl_state.items())]
    for s in getattr(v, "_subvisuals", []):
        out += gl(s)
    return out

def look():
    d = vis._markers._data
    return dict(face=d["a_bg_color"].tolist(), visible=bool(vis._line.visible), gl=str(gl(vis)),
                picture=canvas.render().tolist())

before = look()
out = dict(hits=[], after=[])
for i in (3, 0):
    del reported[:]
    vis.query_in_3d(canvas, type("E", (), dict(pos=on_screen(i)))())
    out["hits"].append([i, list(reported)])
out["after"].append(look() == before)
printed = io.StringIO()
del reported[:]
with contextlib.redirect_stdout(printed):
    vis.query_in_3d(canvas, type("E", (), dict(pos=(3.0, 3.0)))())
out["miss"] = [printed.getvalue(), list(reported)]
out["after"].append(look() == before)

try:
    vis.query_in_3d(FailingRender(canvas), type("E", (), dict(pos=on_screen(3)))())
except RuntimeError as exc:
    out["raised"] = str(exc)
out["after"].append(look() == before)

# lines whose segment list is empty: all flags zero, one vertex
for pts, flags in ((xyz, [0, 0, 0, 0, 0]), (xyz[:1], [1])):
    other = make(pts.copy(), flags)
    other.make_vs3d()
    other.make_vs2d()
    view.add(other.vs3d["viewer"])
    canvas.render()
    other.vs3d["viewer"].easy_update()
    canvas.render()
out["empty"] = "rendered"
print("RESULT", json.dumps(out))
"""


def test_pick_and_render_on_a_display(glrun):
    proc = glrun(_GL_SCRIPT.format(tests=TESTS, xyz=ZIGZAG.tolist()))
    line, = [ln for ln in proc.stdout.splitlines() if ln.startswith("RESULT ")]
    out = json.loads(line[len("RESULT "):])
    assert out["hits"] == [[3, [3]], [0, [0]]]
    assert out["miss"] == ["No vertex is clicked\n", []]
    assert out["raised"] == "render failed"
    assert out["after"] == [True, True, True]
    assert out["empty"] == "rendered"
