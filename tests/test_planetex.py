"""Section images of a cube: placement, moves, texture refresh and the 3D pick."""
import json
import logging
import math
import os
from types import SimpleNamespace

import numpy as np
import pytest

from plugins.gocube.planetex import Planetex
from plugins.gocube.wirebox import Cage
from section_cube import grid_cube

TESTS = os.path.dirname(os.path.abspath(__file__))


def centre(cube, stype, n, r, c):
    """Where the centre of section pixel (r, c) belongs: on the cube's grid, in
    survey coordinates, depth downward."""
    v, p, o = cube.dict_vidx, cube.dict_parm, cube.dict_vxyz
    pnd = np.array([p["PNDX"], p["PNDY"], 0.0])
    trd = np.array([p["TRDX"], p["TRDY"], 0.0])
    il_step, xl_step = pnd, trd
    # a single line has no increment: nothing to step over
    steps = lambda n, ax: (n - v[ax + "_FRST"]) / v[ax + "_NCRT"] if v[ax + "_NCRT"] else 0.0  # noqa: E731
    origin = np.array([o["AXIS_ORX"], o["AXIS_ORY"], -o["AXIS_ORZ"]])
    down = np.array([0.0, 0.0, -v["DP_NCRT"]])
    if stype == "iline":
        return origin + il_step * steps(n, "IL") + c * xl_step + r * down
    if stype == "xline":
        return origin + xl_step * steps(n, "XL") + c * il_step + r * down
    return origin + c * il_step + r * xl_step + np.array([0.0, 0.0, -(n - o["AXIS_ORZ"])])


def mapped(visual, points):
    return visual.transform.map(np.asarray(points, float))[:, :3]


def pixel_centres(shape):
    rows, cols = np.indices(shape)
    return rows.ravel(), cols.ravel(), np.column_stack([cols.ravel() + 0.5, rows.ravel() + 0.5,
                                                        np.zeros(rows.size)])


@pytest.mark.parametrize("thumb", ["up", "down"])
@pytest.mark.parametrize("azimuth", [0.0, 30.0, 90.0])
@pytest.mark.parametrize("stype", ["iline", "xline", "depth"])
def test_pixel_centres_lie_on_the_grid(thumb, azimuth, stype):
    cube = grid_cube(thumb, azimuth)
    # off the first line, and a depth that is not the first one
    cube.section_number.update(iline=14, xline=2, depth=130.0)
    img = Planetex(cube, stype)
    n = cube.section_number[stype]
    rows, cols, local = pixel_centres(img._data.shape)
    want = np.array([centre(cube, stype, n, r, c) for r, c in zip(rows, cols)])
    np.testing.assert_allclose(mapped(img, local), want, atol=1e-6, rtol=0)


@pytest.mark.parametrize("thumb", ["up", "down"])
def test_sections_and_cage_agree(thumb):
    cube = grid_cube(thumb, 30.0)
    v = cube.dict_vidx
    cage = Cage()
    cage.transform_to_cube(cube)
    corner = lambda u, w, z: mapped(cage, [[u, w, z]])[0]  # noqa: E731  (xl, il, depth)
    top, bottom = corner(0, 0, 0)[2], corner(0, 0, 1)[2]
    for n, z in ((v["DP_FRST"], top), (v["DP_LAST"], bottom)):
        cube.section_number["depth"] = n
        img = Planetex(cube, "depth")
        rows, cols, local = pixel_centres(img._data.shape)
        np.testing.assert_allclose(mapped(img, local)[:, 2], z, atol=1e-6)
        # the last pixel, last inline and last crossline, is the cage's far corner
        np.testing.assert_allclose(mapped(img, local[-1:])[0], corner(1, 1, n != v["DP_FRST"]),
                                   atol=1e-6)
    cube.section_number["iline"] = v["IL_LAST"]
    img = Planetex(cube, "iline")
    _, _, local = pixel_centres(img._data.shape)
    np.testing.assert_allclose(mapped(img, local[-1:])[0], corner(1, 1, 1), atol=1e-6)
    cube.section_number["xline"] = v["XL_FRST"]
    img = Planetex(cube, "xline")
    np.testing.assert_allclose(mapped(img, [[0.5, 0.5, 0]])[0], corner(0, 0, 0), atol=1e-6)


def test_construction_state_and_prepare_data():
    cube = grid_cube()
    img = Planetex(cube=cube, section_type="xline")
    assert img.interactive and img.queryable_in_3d
    assert img.host_dob is cube and img.section_type == "xline"
    data, cmap, clim = Planetex.prepare_data(cube, "xline")
    np.testing.assert_array_equal(data, cube.get_section("amp", "xline", cube.section_number["xline"]))
    assert cmap is cube.prop["amp"]["colormap_vs"] and clim == cube.prop["amp"]["colorClip"]
    np.testing.assert_array_equal(img._data, data)
    assert img.clim == tuple(clim)
    with pytest.raises(TypeError):
        Planetex(cube)


@pytest.mark.parametrize("stype, start, to, shift", [
    ("iline", 10, 14, lambda p: 2 * np.array([p["PNDX"], p["PNDY"], 0])),
    ("xline", 1, 3, lambda p: 2 * np.array([p["TRDX"], p["TRDY"], 0])),
    ("depth", 100.0, 120.0, lambda p: np.array([0, 0, -20.0])),
    ("depth", 110.0, 110.0, lambda p: np.zeros(3)),
])
def test_move_section_shifts_by_the_difference(stype, start, to, shift):
    cube = grid_cube("up", 30.0)
    cube.section_number[stype] = start
    img = Planetex(cube, stype)
    before = mapped(img, [[0.5, 0.5, 0], [2.5, 1.5, 0]])
    img.move_section(start, to)
    np.testing.assert_allclose(mapped(img, [[0.5, 0.5, 0], [2.5, 1.5, 0]]) - before,
                               [shift(cube.dict_parm)] * 2, atol=1e-9)


def test_update_texture_follows_the_cube_not_the_placement():
    cube = grid_cube()
    cube.add_property("other", array=-np.ones((4, 3, 5), np.float32))
    cube.init_colormap()
    img = Planetex(cube, "iline")
    placed = img.transform.matrix.copy()
    cube.set_current_property("other")
    cube.section_number["iline"] = 16
    img.update_texture()
    np.testing.assert_array_equal(img._data, cube.get_section("other", "iline", 16))
    assert img.cmap is cube.prop["other"]["colormap_vs"]
    assert img.clim == tuple(cube.prop["other"]["colorClip"])
    np.testing.assert_array_equal(img.transform.matrix, placed)


class _AnyTypeCube:
    """A cube that serves its inline section for any section type."""

    def __init__(self, cube):
        self.__dict__.update(vars(cube))
        self._cube = cube

    def get_section(self, prop_name, section_type, section_number):
        return self._cube.get_section(prop_name, "iline", self._cube.section_number["iline"])


def test_unknown_section_type_is_logged_and_the_cube_decides(caplog):
    cube = grid_cube()
    with caplog.at_level(logging.ERROR, logger="tavra"):
        with pytest.raises(KeyError):
            Planetex(cube, "Depth")      # the stand-in cube has no such section
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.ERROR, "Unknown section type")]

    odd = _AnyTypeCube(cube)
    odd.section_number = dict(cube.section_number, Depth=130.0)
    img = Planetex(odd, "Depth")           # no turn, mirror, step scale or offset
    t = img.transform
    o = cube.dict_vxyz
    np.testing.assert_allclose(mapped(img, [[0.5, 0.5, 0]])[0],
                               [o["AXIS_ORX"], o["AXIS_ORY"], -o["AXIS_ORZ"]], atol=1e-9)
    before = t.matrix.copy()
    img.move_section(1, 5)
    np.testing.assert_array_equal(t.matrix, before)


@pytest.mark.parametrize("single", ["il", "xl", "dp"])
def test_single_line_cube_builds_its_images_and_cage(single):
    axes = {"il": (10, 2, 4), "xl": (1, 1, 3), "dp": (100.0, 10.0, 5)}
    first = axes[single][0]
    axes[single] = (first, 0, 1)
    cube = grid_cube("up", 30.0, **axes)
    for stype in ("iline", "xline", "depth"):
        img = Planetex(cube, stype)
        n = cube.section_number[stype]
        rows, cols, local = pixel_centres(img._data.shape)
        want = [centre(cube, stype, n, r, c) for r, c in zip(rows, cols)]
        np.testing.assert_allclose(mapped(img, local), want, atol=1e-6)
        before = img.transform.matrix.copy()
        img.move_section(n, n)
        np.testing.assert_allclose(img.transform.matrix, before)
    Cage().transform_to_cube(cube)


# ---------------------------------------------------------------- 3D pick without GL

class _Canvas:
    """Canvas double: returns a given patch for a region render."""

    def __init__(self, patch, fail=None):
        self.patch, self.fail, self.regions = patch, fail, []
        self.transforms = SimpleNamespace(canvas_transform=SimpleNamespace(
            map=lambda pos: np.array([pos[0], pos[1], 0.0, 1.0])))

    def render(self, region=None, bgcolor=None):
        if region is None:
            return np.zeros((4, 4, 4), np.uint8)
        self.regions.append((region, bgcolor))
        if self.fail:
            raise self.fail
        return self.patch


def _patch(centre_id):
    ids = np.zeros(25, "<u4")
    ids[12] = centre_id
    return ids.view(np.uint8).reshape(5, 5, 4)


@pytest.fixture
def picked():
    cube = grid_cube()
    calls = []
    cube.print_section_val = lambda *args: calls.append(args)
    img = Planetex(cube, "depth")
    img.update_gl_state(blend=False)
    return img, calls


def _assert_restored(img, data, cmap, clim):
    assert img._data is data and img.cmap is cmap and img.clim == clim
    assert img._vshare.gl_state["blend"] is True


def test_pick_reports_row_then_column_and_restores(picked, capsys):
    img, calls = picked
    data, cmap, clim = img._data, img.cmap, img.clim
    nrow, ncol = data.shape
    img.query_in_3d(_Canvas(_patch(2 * ncol + 3 + 1)), SimpleNamespace(pos=(30, 40)))
    assert [(t, tuple(int(i) for i in ix)) for t, ix in calls] == [("depth", (2, 3))]
    _assert_restored(img, data, cmap, clim)
    img.query_in_3d(_Canvas(_patch(nrow * ncol + 1)), SimpleNamespace(pos=(30, 40)))
    assert len(calls) == 1 and capsys.readouterr().out == "No vertex is clicked\n"


def test_pick_restores_the_image_when_the_render_fails(picked):
    img, calls = picked
    data, cmap, clim = img._data, img.cmap, img.clim
    canvas = _Canvas(None, fail=MemoryError("no framebuffer"))
    with pytest.raises(MemoryError):
        img.query_in_3d(canvas=canvas, event=SimpleNamespace(pos=(30, 40)))
    assert canvas.regions == [((28, 38, 5, 5), (0, 0, 0, 0))]
    _assert_restored(img, data, cmap, clim)
    assert calls == []


def test_pick_refuses_data_that_is_not_two_dimensional(picked):
    img, _ = picked
    img.set_data(np.zeros((2, 3, 4), np.float32))
    with pytest.raises(ValueError):
        img.query_in_3d(_Canvas(_patch(1)), SimpleNamespace(pos=(0, 0)))
    assert img._vshare.gl_state["blend"] is False   # untouched


# ---------------------------------------------------------------- 3D pick rendered (OpenGL)

_GL_SCRIPT = r"""
import contextlib, io, json, sys
import numpy as np
sys.path.insert(0, {tests!r})
import vispy
vispy.use("pyqt5")
from vispy import scene
from plugins.gocube.planetex import Planetex
from section_cube import grid_cube
from glscene import FailingRender

# a 3 x 4 depth image: 3 crosslines (rows) by 4 inlines (columns)
cube = grid_cube("up", 0.0, il=(10, 1, 4), xl=(1, 1, 3), dp=(0.0, 10.0, 2), steps=(10.0, 10.0),
                 origin=(0.0, 0.0))
calls = []
cube.print_section_val = lambda t, ix: calls.append([t, [int(i) for i in ix]])
canvas = scene.SceneCanvas(size=(240, 200), bgcolor="white", show=True)
view = canvas.central_widget.add_view()
img = Planetex(cube, "depth")
view.add(img)
# seen from above: rows run along map X, columns along map Y (10 m pixels)
view.camera = scene.PanZoomCamera(rect=(-10, -10, 45, 55))
canvas.render()

def on_screen(r, c):
    p = img.get_transform("visual", "canvas").map([c + 0.5, r + 0.5, 0, 1])
    return (float(p[0] / p[3]), float(p[1] / p[3]))

def state():
    return dict(same_data=img._data is data, same_cmap=img.cmap is cmap,
                clim=[float(v) for v in img.clim],
                blend=img._vshare.gl_state["blend"], bgcolor=[float(v) for v in canvas.bgcolor.rgba],
                same_picture=bool((canvas.render() == picture).all()))

data, cmap, clim, picture = img._data, img.cmap, img.clim, canvas.render()
bg = [float(v) for v in canvas.bgcolor.rgba]
out = dict(clim=[float(v) for v in clim], bgcolor=bg, hits=[], after=[])
for r, c in ((2, 3), (0, 0), (1, 2)):
    del calls[:]
    img.query_in_3d(canvas, type("E", (), dict(pos=on_screen(r, c)))())
    out["hits"].append([r, c, list(calls)])
out["after"].append(state())

printed = io.StringIO()
del calls[:]
with contextlib.redirect_stdout(printed):
    img.query_in_3d(canvas, type("E", (), dict(pos=(3.0, 3.0)))())
out["miss"] = [printed.getvalue(), list(calls)]
out["after"].append(state())

try:
    img.query_in_3d(FailingRender(canvas), type("E", (), dict(pos=on_screen(2, 3)))())
    out["raised"] = None
except RuntimeError as exc:
    out["raised"] = str(exc)
out["after"].append(state())
print("RESULT", json.dumps(out))
"""


def test_pick_rendered_under_x(glrun):
    proc = glrun(_GL_SCRIPT.format(tests=TESTS))
    line, = [ln for ln in proc.stdout.splitlines() if ln.startswith("RESULT ")]
    out = json.loads(line[len("RESULT "):])
    assert out["hits"] == [[r, c, [["depth", [r, c]]]] for r, c in ((2, 3), (0, 0), (1, 2))]
    assert out["miss"] == ["No vertex is clicked\n", []]
    assert out["raised"] == "render failed"
    for after in out["after"]:
        assert after == dict(same_data=True, same_cmap=True, clim=out["clim"], blend=True,
                             bgcolor=out["bgcolor"], same_picture=True)
